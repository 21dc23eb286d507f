#include "util/uuid_ledger.hpp"

#include "util/path.hpp"

namespace velmor::util {

bool UuidLedgerPstAddress::operator==(const UuidLedgerPstAddress& other) const {
  return path_components(path.native()) == path_components(other.path.native());
}

}  // namespace velmor::util

std::size_t std::hash<velmor::util::UuidLedgerPstAddress>::operator()(
    const velmor::util::UuidLedgerPstAddress& a) const noexcept {
  // Agrees with the component-wise equality: hash the components, not the spelling.
  std::size_t h = 0;
  for (std::string_view part : velmor::util::path_components(a.path.native()))
    h = (h ^ std::hash<std::string_view>{}(part)) * 0x100000001B3ULL;
  return h;
}
