/*
 * Checks that the window title is "Velmor v" followed by a product version that is not empty.
 */
#include <gtest/gtest.h>

#include "main/window_title.hpp"
#include "util/product.hpp"

namespace velmor {
namespace {

TEST(WindowTitle, ProductAndVersion) {
  EXPECT_EQ(window_title(), "Velmor v" + std::string(util::product_version));
  EXPECT_FALSE(util::product_version.empty());
}

}  // namespace
}  // namespace velmor
