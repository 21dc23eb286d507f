#include "util/uuid_ledger.hpp"

#include <algorithm>

namespace velmor::util {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    out.push_back("/");
    i = 1;
  }
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    const bool leading_dot = part == "." && i == 0;  // "./a" keeps its "."; "a/./b" is "a/b"
    if (!part.empty() && (part != "." || leading_dot)) out.push_back(part);
    i = end + 1;
  }
  return out;
}

bool UuidLedgerPstAddress::operator==(const UuidLedgerPstAddress& other) const {
  return path_components(path.native()) == path_components(other.path.native());
}

Uuid UuidLedger::get_pst_uuid(UuidLedgerPstAddress address) const {
  {
    std::shared_lock lock(pst_uuids_lock_);
    if (auto it = pst_uuids_.find(address); it != pst_uuids_.end()) return it->second;
  }
  std::unique_lock lock(pst_uuids_lock_);
  if (auto it = pst_uuids_.find(address); it != pst_uuids_.end()) return it->second;
  const Uuid uuid = Uuid::new_v4();
  pst_uuids_.emplace(std::move(address), uuid);
  return uuid;
}

void UuidLedger::remove_pst_uuid(const Uuid& pst_uuid) const {
  {
    std::unique_lock lock(pst_uuids_lock_);
    std::erase_if(pst_uuids_, [&](const auto& entry) { return entry.second == pst_uuid; });
  }
  folder_ledger.remove_pst(pst_uuid);
  message_ledger.remove_pst(pst_uuid);
  attachment_ledger.remove_pst(pst_uuid);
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
