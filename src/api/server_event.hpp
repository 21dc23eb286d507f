// Back-end events: what one part of the back end announces for the others to react to. They travel over the
// in-process event bus as JSON text, externally tagged:
//   {"PstFileHasBeenAdded":{"pst_uuid":"<uuid>","file_path":"<path>"}}
//   {"PstFileHasBeenRemoved":{"pst_uuid":"<uuid>"}}
//   "SearchEngineHasBeenRun"
//   "FilteredUuidForestHasChanged"
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "util/uuid.hpp"

namespace velmor::api {

struct ServerEvent {
  // A PST file was opened and stored in the root's PST map under `pst_uuid`.
  struct PstFileHasBeenAdded {
    util::Uuid pst_uuid;
    std::filesystem::path file_path;
    bool operator==(const PstFileHasBeenAdded&) const = default;
  };
  // The PST was removed from the root's PST map and from the uuid ledger.
  struct PstFileHasBeenRemoved {
    util::Uuid pst_uuid;
    bool operator==(const PstFileHasBeenRemoved&) const = default;
  };
  // The search engine replaced its per-PST results after the filter query changed.
  struct SearchEngineHasBeenRun {
    bool operator==(const SearchEngineHasBeenRun&) const = default;
  };
  // The filtered uuid forest replaced one or all of its trees and increased its version.
  struct FilteredUuidForestHasChanged {
    bool operator==(const FilteredUuidForestHasChanged&) const = default;
  };

  using Variant = std::variant<PstFileHasBeenAdded, PstFileHasBeenRemoved, SearchEngineHasBeenRun,
                               FilteredUuidForestHasChanged>;
  Variant value;

  bool operator==(const ServerEvent&) const = default;
};

// The compact JSON text. A path that is not valid UTF-8 cannot be a JSON string; it is written as an array of
// its bytes (0 to 255) instead, which reading accepts, so the event still reaches its listener unchanged.
std::string to_json_text(const ServerEvent& event);

// Reads the JSON text back. Blanks between tokens are allowed and keys other than a variant's own fields are
// skipped; an unknown variant, a struct variant written as a bare string, a missing or repeated field and a
// uuid or path that does not read are errors. The error text says what was expected.
std::expected<ServerEvent, std::string> server_event_from_json_text(std::string_view text);

// The text used in log records: PstFileHasBeenAdded { pst_uuid: <uuid>, file_path: "<path>" },
// PstFileHasBeenRemoved { pst_uuid: <uuid> }, SearchEngineHasBeenRun, FilteredUuidForestHasChanged.
std::string debug_text(const ServerEvent& event);

}  // namespace velmor::api
