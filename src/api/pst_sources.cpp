#include "api/pst_sources.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>

#include <fmt/core.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/task_arena.h>

#include "api/common.hpp"
#include "api/platform.hpp"
#include "api/server_event.hpp"
#include "api/stamped_load.hpp"
#include "util/logging.hpp"

namespace velmor::api {

namespace {

using Source = RootServerStateSidepanelSource;
constexpr std::string_view kTarget = "velmor::api::pst_sources";

std::string path_list_debug_text(const std::vector<std::filesystem::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_debug_text(paths[i].native());
  }
  return out + "]";
}

}  // namespace

void load_pst_files(const RootContext& context, const std::vector<std::filesystem::path>& paths) {
  VELMOR_LOG_EVENT(util::LogLevel::Debug, kTarget, std::nullopt,
                   {{"function", "load_pst_files"}, {"file_paths", path_list_debug_text(paths)}});

  struct Job {
    std::filesystem::path path;
    std::uint64_t stamp;
  };
  std::vector<Job> jobs;
  jobs.reserve(paths.size());
  for (const auto& path : paths) {
    // The first step of each load (api/stamped_load.hpp): its stamp, and the source marked loading.
    std::unique_lock lock(context.root->lock);
    const std::uint64_t stamp = ++context.root->state.last_load_stamp;
    context.root->state.sidepanel.sources[path] = Source{Source::Status::Loading, std::nullopt, stamp, false};
    jobs.push_back({path, stamp});
  }
  context.refresh();

  // Isolated: while this thread waits for the loads it only runs tasks of this load, and each load isolates
  // its own nested work (below), so no thread that holds the root lock picks up a sibling that needs it.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for_each(jobs.begin(), jobs.end(), [&](const Job& job) {
      tbb::this_task_arena::isolate([&] { add_pst_file(context, job.path, job.stamp); });
    });
  });
}

void add_pst_file(const RootContext& context, const std::filesystem::path& path, std::uint64_t load_stamp) {
  VELMOR_LOG_EVENT(util::LogLevel::Debug, kTarget, std::nullopt,
                   {{"function", "add_pst_file"}, {"file_path", quoted_debug_text(path.native())}});

  // The source's stamp, while the source is still listed.
  const auto current = [&path](const RootPlace& place) -> const std::uint64_t* {
    const auto it = place.state.sidepanel.sources.find(path);
    const auto& state = place.state;
    return it == state.sidepanel.sources.end() ? nullptr : &it->second.load_stamp;
  };
  std::optional<util::Uuid> stored_uuid;
  // No lock while the file is read. The store is one section: the check that this load is still current, the
  // uuid and the insertion, so a removal or a newer load of the same path cannot slip in between and leave the
  // PST under a forgotten uuid.
  const bool stored = read_then_store_if_current<RootPlace>(
      *context.root, load_stamp, [&] { return file_format::pst::Pst::open(path); }, current,
      [&](RootPlace& place, auto opened) {
        RootServerState& state = place.state;
        auto& source = state.sidepanel.sources.find(path)->second;
        if (!opened) {
          source.status = Source::Status::FailedToLoad;
          source.error = opened.error();
          return;
        }
        const util::Uuid pst_uuid = state.uuid_ledger.get_pst_uuid(util::UuidLedgerPstAddress{path});
        state.psts.insert_or_assign(pst_uuid, std::move(*opened));
        source.pst_stored = true;
        stored_uuid = pst_uuid;
      });
  if (!stored) return;  // stale
  context.refresh();
  if (!stored_uuid) return;
  context.send(ServerEvent{ServerEvent::PstFileHasBeenAdded{*stored_uuid, path}});
  VELMOR_LOG_EVENT(util::LogLevel::Debug, kTarget, std::nullopt,
                   {{"function", "add_pst_file"}, {"statement", "send_server_event"}});
}

void load_pst_files_from_file_explorer(const RootContext& context) {
  if (!context.platform) return;
  VELMOR_LOG_EVENT(util::LogLevel::Debug, kTarget, std::nullopt,
                   {{"function", "load_pst_files_from_file_explorer"}});
  auto picked = context.platform->pick_files(true);
  if (!picked) return;
  std::vector<std::filesystem::path> paths;
  for (auto& path : *picked) {
    if (!path.empty()) paths.push_back(std::move(path));
  }
  load_pst_files(context, paths);
}

void pst_file_has_been_added(const RootContext& context, const std::filesystem::path& file_path,
                             const util::Uuid& pst_uuid) {
  const SharedRoot& root = context.root;
  {
    std::unique_lock lock(root->lock);
    auto it = root->state.sidepanel.sources.find(file_path);
    // Only the load whose PST is stored under this uuid turns loaded: a source removed meanwhile stays
    // removed, and a newer load of the same path is not marked loaded before its own PST is in.
    const auto pst = root->state.psts.find(pst_uuid);
    if (it != root->state.sidepanel.sources.end() && it->second.pst_stored && pst != root->state.psts.end() &&
        same_path(pst->second.path(), file_path)) {
      it->second.status = Source::Status::Loaded;
      it->second.error.reset();
    }
  }
  context.refresh();
}

void remove_pst_file(const RootContext& context, const std::filesystem::path& path) {
  const SharedRoot& root = context.root;
  // The page names a source by the text it was given for it: every source and PST listed under that text
  // goes (two paths that differ only in bytes that are not UTF-8 are listed, and removed, as one).
  std::vector<util::Uuid> removed;
  {
    // One section: the source, the PST and its uuids go together, so a load of the same path that ends now
    // either sees its source gone (and drops its result) or has stored its PST, which is removed here.
    std::unique_lock lock(root->lock);
    std::erase_if(root->state.sidepanel.sources, [&](const auto& entry) { return page_path_names(entry.first, path); });
    for (const auto& [uuid, pst] : root->state.psts) {
      if (page_path_names(pst.path(), path)) removed.push_back(uuid);
    }
    for (const auto& uuid : removed) {
      root->state.psts.erase(uuid);
      root->state.uuid_ledger.remove_pst_uuid(uuid);
    }
  }
  for (const auto& uuid : removed) context.send(ServerEvent{ServerEvent::PstFileHasBeenRemoved{uuid}});
  context.refresh();
}

}  // namespace velmor::api
