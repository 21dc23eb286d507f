// Shared steps of the inbox and forest tests: loading samples through the headless back end and reading
// the inbox state.
#pragma once

#include <filesystem>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "api/root.hpp"
#include "headless_harness.hpp"
#include "samples.hpp"

namespace velmor::test {

// Drops one file on the page and waits until its events are handled (one file per drop, so that every
// event is delivered by this thread before the dispatch returns).
inline void drop_file(HeadlessHarness& h, const std::filesystem::path& path) {
  const auto done = h.dispatch(nlohmann::json{{"t", "loadPstFilesFromDragAndDrop"},
                                              {"c", {{"filePaths", {path.string()}}}}}
                                   .dump());
  (void)done;
}

inline void remove_file(HeadlessHarness& h, const std::filesystem::path& path) {
  (void)h.dispatch(nlohmann::json{{"t", "removePstFile"}, {"c", {{"path", path.string()}}}}.dump());
}

inline void select_folder(HeadlessHarness& h, const util::Uuid& folder) {
  (void)h.dispatch(nlohmann::json{{"t", "inboxSelectFolder"}, {"c", {{"folderUuid", folder.to_string()}}}}.dump());
}

inline void select_message(HeadlessHarness& h, const util::Uuid& message) {
  (void)h.dispatch(nlohmann::json{{"t", "inboxSelectMessage"}, {"c", {{"messageUuid", message.to_string()}}}}.dump());
}

// The facts of a sample as the independent reader gives them; for the file whose header references libpff
// refuses, its reading of the mended copy.
inline nlohmann::json facts_of(const std::string& sample) {
  if (sample == "aspose-bref-mismatch.pst") return expected_facts("aspose-bref-mismatch.brefs-fixed.json");
  return expected_facts(sample);
}

// The node id of a folder uuid.
inline std::uint32_t folder_nid(HeadlessHarness& h, const util::Uuid& uuid) {
  const auto address = h.root()->state.uuid_ledger.folder_ledger.get_address(uuid);
  return address ? address->nid.value : 0;
}

}  // namespace velmor::test
