// pst_search FILE.pst... --query JSON: runs one filter query the way the program does. Each PST is opened and
// ingested (its uuid tree, message summaries and search index, in one pass) and searched through the same
// back-end handlers that run when a file is added, with the query stored first (so it is the query each PST's result is computed for). Prints one line
// per matching message: PST path, node id, score; a PST the query does not filter prints "PATH all". Timings
// go to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/filter_query.hpp"
#include "api/pst_ingest/pst_ingest.hpp"
#include "api/root.hpp"
#include "api/search_engine/search_engine.hpp"
#include "api/server_event.hpp"
#include "util/memory.hpp"
#include "api/uuid_forest/uuid_forest.hpp"
#include "file_format/pst/pst.hpp"

using namespace velmor;

int main(int argc, char** argv) {
  // As the program sets it at start-up.
  util::fix_allocator_thresholds();
  std::vector<std::filesystem::path> paths;
  std::string query_text;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--query" && i + 1 < argc) {
      query_text = argv[++i];
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty() || query_text.empty()) {
    std::fprintf(stderr, "usage: pst_search FILE.pst... --query JSON (the Filters panel's query)\n");
    return 2;
  }
  const auto json = nlohmann::json::parse(query_text, nullptr, false);
  if (json.is_discarded()) {
    std::fprintf(stderr, "the query is not JSON\n");
    return 2;
  }
  const auto page_query = api::read_filter_query(json);
  if (!page_query) {
    std::fprintf(stderr, "the query does not read: %s\n", page_query.error().c_str());
    return 2;
  }
  // The root reads its language from the vault: keep it away from the user's own.
  ::setenv("XDG_CONFIG_HOME", std::filesystem::temp_directory_path().c_str(), 1);
  api::RootContext context;
  context.root = api::make_shared_root();
  context.root->state.sidepanel.filter_query = api::RootServerStateFilterQuery::from_page(*page_query);
  ++context.root->state.filter_query_stamp;

  using Clock = std::chrono::steady_clock;
  int status = 0;
  for (const auto& path : paths) {
    const auto start = Clock::now();
    auto pst = file_format::pst::Pst::open(path);
    if (!pst) {
      std::fprintf(stderr, "%s: cannot be opened\n", path.c_str());
      status = 1;
      continue;
    }
    const auto pst_uuid = context.root->state.uuid_ledger.get_pst_uuid({path});
    context.root->state.psts.insert_or_assign(pst_uuid, std::move(*pst));
    const api::ServerEvent added{api::ServerEvent::PstFileHasBeenAdded{pst_uuid, path}};
    const auto opened = Clock::now();
    api::pst_ingest::PstIngest::on_server_event(context, added);
    const auto ingest_done = Clock::now();
    api::search_engine::SearchEngine::on_server_event(context, added);
    const auto& state = context.root->state;
    const auto& engine = *state.search_engine.message_uuid_search_engines.at(pst_uuid);
    const auto& messages = state.unfiltered_uuid_forest.trees.at(pst_uuid)->messages;
    // The search once more, timed alone.
    const auto search_start = Clock::now();
    const auto again = engine.search(state.sidepanel.filter_query);
    const auto search_done = Clock::now();
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::fprintf(stderr,
                 "%s: %zu messages; open %.1f ms, ingest (tree, summaries, index) %.1f ms (%.0f index bytes per "
                 "message), search %.2f ms\n",
                 path.c_str(), messages.size(), ms(opened - start), ms(ingest_done - opened),
                 messages.empty() ? 0.0 : static_cast<double>(engine.index_memory_bytes()) / messages.size(),
                 ms(search_done - search_start));
    (void)again;
    // A query that filters nothing leaves the PST without a result, or with one that says so.
    const auto result = state.search_engine.search_results.find(pst_uuid);
    if (result == state.search_engine.search_results.end() || !result->second) {
      std::printf("%s all\n", path.c_str());
      continue;
    }
    for (const auto& [message_uuid, score] : *result->second) {
      std::printf("%s %u %g\n", path.c_str(), messages.at(message_uuid).nid.value, static_cast<double>(score));
    }
  }
  return status;
}
