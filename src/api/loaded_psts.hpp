// The loaded PST files, by the uuid the ledger gave each: the root's `psts`, an input that the sources panel
// writes (a load stores its opened file, a removal drops it) and that sub-states read through their places.
#pragma once

#include <unordered_map>

#include "api/root_context.hpp"
#include "api/uuid_ledger.hpp"
#include "file_format/pst/pst.hpp"
#include "util/uuid.hpp"

namespace velmor::api {

using LoadedPsts = std::unordered_map<util::Uuid, file_format::pst::Pst>;

// The place (api/place.hpp) of work that reads the loaded PSTs and the ledger only: a PST's tree built on its
// own, an attachment opened.
struct LoadedPstsPlace {
  const UuidLedger& uuid_ledger;
  const LoadedPsts& psts;
  static LoadedPstsPlace of(RootServerState& state);
};

}  // namespace velmor::api
