// The uuid ledger: the two-way registry between the random uuids the page holds and the addresses of what
// they name inside the loaded PST files (a PST file, a folder, a message, an attachment). A uuid is minted on
// first use, stays valid until its PST is removed or the process ends, and is never saved.
//
// Every map has its own reader-writer lock and every operation is const, so callers reach the ledger through
// a shared, unchangeable reference while they hold only the root state's read lock. Lock order inside a
// kind's ledger: uuid_by_address, then addresses_by_pst_uuid or address_by_uuid, then uuids_by_pst_uuid.
//
// The ledger knows nothing of the PST reader: the node id is a template parameter (a type with a `value` of at
// most 32 bits and ==); api names the ledger over the reader's NodeId.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/flat_hash_map.hpp"
#include "util/reserve.hpp"
#include "util/uuid.hpp"

namespace velmor::util {

// A PST file, named by its path. Two addresses are equal when their paths have the same components
// (util/path.hpp's path_components).
struct UuidLedgerPstAddress {
  std::filesystem::path path;
  bool operator==(const UuidLedgerPstAddress& other) const;
};

template <class NodeId>
struct UuidLedgerFolderAddress {
  Uuid pst_uuid;
  NodeId nid;
  bool operator==(const UuidLedgerFolderAddress&) const = default;
};

template <class NodeId>
struct UuidLedgerMessageAddress {
  Uuid pst_uuid;
  NodeId nid;
  bool operator==(const UuidLedgerMessageAddress&) const = default;
};

template <class NodeId>
struct UuidLedgerAttachmentAddress {
  Uuid pst_uuid;
  NodeId message_nid;
  std::uint32_t attachment_id = 0;  // the node id of the attachment's subnode inside the message node
  bool operator==(const UuidLedgerAttachmentAddress&) const = default;
};

}  // namespace velmor::util

template <>
struct std::hash<velmor::util::UuidLedgerPstAddress> {
  std::size_t operator()(const velmor::util::UuidLedgerPstAddress& a) const noexcept;
};
template <class NodeId>
struct std::hash<velmor::util::UuidLedgerFolderAddress<NodeId>> {
  std::size_t operator()(const velmor::util::UuidLedgerFolderAddress<NodeId>& a) const noexcept {
    return std::hash<velmor::util::Uuid>{}(a.pst_uuid) ^ (std::size_t{a.nid.value} * 0x9E3779B97F4A7C15ULL);
  }
};
template <class NodeId>
struct std::hash<velmor::util::UuidLedgerMessageAddress<NodeId>> {
  std::size_t operator()(const velmor::util::UuidLedgerMessageAddress<NodeId>& a) const noexcept {
    return std::hash<velmor::util::Uuid>{}(a.pst_uuid) ^ (std::size_t{a.nid.value} * 0x9E3779B97F4A7C15ULL);
  }
};
template <class NodeId>
struct std::hash<velmor::util::UuidLedgerAttachmentAddress<NodeId>> {
  std::size_t operator()(const velmor::util::UuidLedgerAttachmentAddress<NodeId>& a) const noexcept {
    const std::uint64_t both = (std::uint64_t{a.message_nid.value} << 32) | a.attachment_id;
    return std::hash<velmor::util::Uuid>{}(a.pst_uuid) ^ (both * 0x9E3779B97F4A7C15ULL);
  }
};

namespace velmor::util {

// The registry of one address kind. Address has a `pst_uuid` member and a std::hash.
template <class Address>
class GenericUuidLedger {
 public:
  // The address's uuid, minted if new. One address gets one uuid, also when several threads ask for the same
  // new address at once.
  Uuid get_uuid(const Address& address) const;
  // The uuids of many addresses at once, in their order, the new ones minted under one hold of the locks
  // (a folder's messages): the same uuids as get_uuid would give, one per address.
  std::vector<Uuid> get_uuids(std::span<const Address> addresses) const;

  // A copy of the address a uuid names, or none when the uuid is not recorded.
  std::optional<Address> get_address(const Uuid& uuid) const;

  // What is recorded for one PST, in minting order.
  std::vector<Address> addresses_of_pst(const Uuid& pst_uuid) const;
  std::vector<Uuid> uuids_of_pst(const Uuid& pst_uuid) const;

  // Forgets every address of one PST and its uuid.
  void remove_pst(const Uuid& pst_uuid) const;

  // Room for `more` new addresses, when about that many are about to be minted (a PST's messages).
  void reserve_for_more(std::size_t more) const;

 private:
  mutable std::shared_mutex uuid_by_address_lock_;
  mutable FlatHashMap<Address, Uuid> uuid_by_address_;
  mutable std::shared_mutex address_by_uuid_lock_;
  mutable FlatHashMap<Uuid, Address> address_by_uuid_;
  mutable std::shared_mutex addresses_by_pst_uuid_lock_;
  mutable std::unordered_map<Uuid, std::vector<Address>> addresses_by_pst_uuid_;
  mutable std::shared_mutex uuids_by_pst_uuid_lock_;
  mutable std::unordered_map<Uuid, std::vector<Uuid>> uuids_by_pst_uuid_;
};

// The ledgers of every kind, for node ids of type NodeId.
template <class NodeId>
class BasicUuidLedger {
 public:
  GenericUuidLedger<UuidLedgerFolderAddress<NodeId>> folder_ledger;
  GenericUuidLedger<UuidLedgerMessageAddress<NodeId>> message_ledger;
  GenericUuidLedger<UuidLedgerAttachmentAddress<NodeId>> attachment_ledger;

  // The PST's uuid, minted if new; the same path (component by component) keeps its uuid while loaded.
  Uuid get_pst_uuid(UuidLedgerPstAddress address) const;

  // Forgets the PST's uuid and every folder, message and attachment uuid minted for it. Other PSTs keep
  // theirs; an unknown uuid changes nothing.
  void remove_pst_uuid(const Uuid& pst_uuid) const;

 private:
  mutable std::shared_mutex pst_uuids_lock_;
  mutable std::unordered_map<UuidLedgerPstAddress, Uuid> pst_uuids_;
};

// --- BasicUuidLedger ---

template <class NodeId>
Uuid BasicUuidLedger<NodeId>::get_pst_uuid(UuidLedgerPstAddress address) const {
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

template <class NodeId>
void BasicUuidLedger<NodeId>::remove_pst_uuid(const Uuid& pst_uuid) const {
  {
    std::unique_lock lock(pst_uuids_lock_);
    std::erase_if(pst_uuids_, [&](const auto& entry) { return entry.second == pst_uuid; });
  }
  folder_ledger.remove_pst(pst_uuid);
  message_ledger.remove_pst(pst_uuid);
  attachment_ledger.remove_pst(pst_uuid);
}

// --- GenericUuidLedger ---

template <class Address>
Uuid GenericUuidLedger<Address>::get_uuid(const Address& address) const {
  return get_uuids(std::span<const Address>(&address, 1)).front();
}

template <class Address>
std::vector<Uuid> GenericUuidLedger<Address>::get_uuids(std::span<const Address> addresses) const {
  std::vector<Uuid> out(addresses.size());
  std::vector<std::size_t> missing;
  {
    std::shared_lock lock(uuid_by_address_lock_);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      if (auto it = uuid_by_address_.find(addresses[i]); it != uuid_by_address_.end()) {
        out[i] = it->second;
      } else {
        missing.push_back(i);
      }
    }
  }
  if (missing.empty()) return out;
  // The whole recording happens under the write lock of uuid_by_address: a second caller for the same
  // address finds the first one's uuid, and a concurrent remove_pst (which holds the same lock) sees either
  // none or all four entries of a new address, never a part of them.
  std::unique_lock forward(uuid_by_address_lock_);
  util::reserve_for_more(uuid_by_address_, missing.size());
  std::vector<std::size_t> minted;
  minted.reserve(missing.size());
  for (const std::size_t i : missing) {
    const auto [it, inserted] = uuid_by_address_.try_emplace(addresses[i]);
    if (inserted) {
      it->second = Uuid::new_v4();
      minted.push_back(i);
    }
    out[i] = it->second;  // another caller's, or an address listed twice in `addresses`
  }
  {
    std::unique_lock lists(addresses_by_pst_uuid_lock_);
    for (const std::size_t i : minted) addresses_by_pst_uuid_[addresses[i].pst_uuid].push_back(addresses[i]);
  }
  {
    std::unique_lock backward(address_by_uuid_lock_);
    util::reserve_for_more(address_by_uuid_, minted.size());
    std::unique_lock lists(uuids_by_pst_uuid_lock_);
    for (const std::size_t i : minted) {
      address_by_uuid_.emplace(out[i], addresses[i]);
      uuids_by_pst_uuid_[addresses[i].pst_uuid].push_back(out[i]);
    }
  }
  return out;
}

template <class Address>
void GenericUuidLedger<Address>::reserve_for_more(std::size_t more) const {
  {
    std::unique_lock forward(uuid_by_address_lock_);
    util::reserve_for_more(uuid_by_address_, more);
  }
  std::unique_lock backward(address_by_uuid_lock_);
  util::reserve_for_more(address_by_uuid_, more);
}

template <class Address>
std::optional<Address> GenericUuidLedger<Address>::get_address(const Uuid& uuid) const {
  std::shared_lock lock(address_by_uuid_lock_);
  if (auto it = address_by_uuid_.find(uuid); it != address_by_uuid_.end()) return it->second;
  return std::nullopt;
}

template <class Address>
std::vector<Address> GenericUuidLedger<Address>::addresses_of_pst(const Uuid& pst_uuid) const {
  std::shared_lock lock(addresses_by_pst_uuid_lock_);
  if (auto it = addresses_by_pst_uuid_.find(pst_uuid); it != addresses_by_pst_uuid_.end()) return it->second;
  return {};
}

template <class Address>
std::vector<Uuid> GenericUuidLedger<Address>::uuids_of_pst(const Uuid& pst_uuid) const {
  std::shared_lock lock(uuids_by_pst_uuid_lock_);
  if (auto it = uuids_by_pst_uuid_.find(pst_uuid); it != uuids_by_pst_uuid_.end()) return it->second;
  return {};
}

template <class Address>
void GenericUuidLedger<Address>::remove_pst(const Uuid& pst_uuid) const {
  std::unique_lock forward(uuid_by_address_lock_);
  {
    std::unique_lock lists(addresses_by_pst_uuid_lock_);
    if (auto it = addresses_by_pst_uuid_.find(pst_uuid); it != addresses_by_pst_uuid_.end()) {
      for (const auto& address : it->second) uuid_by_address_.erase(address);
      addresses_by_pst_uuid_.erase(it);
    }
  }
  std::unique_lock backward(address_by_uuid_lock_);
  std::unique_lock lists(uuids_by_pst_uuid_lock_);
  if (auto it = uuids_by_pst_uuid_.find(pst_uuid); it != uuids_by_pst_uuid_.end()) {
    for (const auto& uuid : it->second) address_by_uuid_.erase(uuid);
    uuids_by_pst_uuid_.erase(it);
  }
}

}  // namespace velmor::util
