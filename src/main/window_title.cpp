/*
 * Joins the product's name and version, with " v" between them.
 */
#include "main/window_title.hpp"

#include <fmt/core.h>

#include "util/product.hpp"

namespace velmor {

std::string window_title() { return fmt::format("{} v{}", util::product_name, util::product_version); }

}  // namespace velmor
