// make_pst: writes a synthetic Unicode PST of a given size from a seed, and checks generated files against
// independent readers.
//
//   make_pst --out FILE.pst [--seed N] [--messages N | --chain N | --siblings N] [--attachment-kb KB]
//            [--attachment-share P] [--manifest FILE.jsonl]
//   make_pst --check FILE.pst --manifest FILE.jsonl [--work DIR] [--readers pffexport,readpst,velmor]
//
// The manifest holds one JSON line per message: its folder below the IPM subtree, subject and attachment
// sizes. --check reads the PST with each reader and compares what it finds with the manifest.
//
// --chain N: instead of the mailbox's folders, N folders nested one in the next below the IPM subtree
// ("Level 1" to "Level N"), one message each. --siblings N: N folders side by side below the IPM subtree
// ("Folder 1" to "Folder N", zero-padded), one message each. Either way the store also has its empty
// Deleted Items, and --messages is not used. A manifest of a chain names every folder of each message's
// path: about N * N / 2 names.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "make_pst/make_pst_check.hpp"
#include "make_pst/make_pst_mailbox.hpp"

namespace {

int usage(const char* program) {
  fmt::print(stderr,
             "usage: {0} --out FILE.pst [--seed N] [--messages N | --chain N | --siblings N] [--attachment-kb KB] "
             "[--attachment-share P] [--manifest FILE.jsonl]\n"
             "       {0} --check FILE.pst --manifest FILE.jsonl [--work DIR] [--readers pffexport,readpst,velmor]\n",
             program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmor::bench;
  MailboxOptions options;
  std::string out, manifest, check, work = "/tmp", readers = "pffexport,readpst,velmor";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    const std::string value = argv[++i];
    try {
      if (arg == "--out") out = value;
      else if (arg == "--seed") options.seed = std::stoull(value);
      else if (arg == "--messages") options.messages = std::stoull(value);
      else if (arg == "--chain" || arg == "--siblings") {
        if (options.shape != FolderShape::Mailbox) return usage(argv[0]);
        options.shape = arg == "--chain" ? FolderShape::Chain : FolderShape::Siblings;
        options.shape_folders = std::stoull(value);
      }
      else if (arg == "--attachment-kb") options.attachment_mean_kb = std::stod(value);
      else if (arg == "--attachment-share") options.attachment_share = std::stod(value);
      else if (arg == "--manifest") manifest = value;
      else if (arg == "--check") check = value;
      else if (arg == "--work") work = value;
      else if (arg == "--readers") readers = value;
      else return usage(argv[0]);
    } catch (const std::exception&) {
      return usage(argv[0]);
    }
  }

  if (!check.empty()) {
    if (manifest.empty()) return usage(argv[0]);
    auto expected = facts_from_manifest(manifest);
    if (!expected) {
      fmt::print(stderr, "{}\n", expected.error());
      return 1;
    }
    int failures = 0;
    for (const std::string reader : {"pffexport", "readpst", "velmor"}) {
      if (readers.find(reader) == std::string::npos) continue;
      const auto start = std::chrono::steady_clock::now();
      auto actual = read_facts(reader, check, work);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!actual) {
        fmt::print("{}: failed: {}\n", reader, actual.error());
        ++failures;
        continue;
      }
      const auto differences = compare_facts(*expected, *actual);
      fmt::print("{}: {} folders, {} messages, {} attachments, {:.1f} s: {}\n", reader, actual->folders.size(),
                 actual->message_count(), actual->attachment_count(), seconds,
                 differences.empty() ? "same as written" : "DIFFERENT");
      for (const auto& line : differences) fmt::print("  {}\n", line);
      if (!differences.empty()) ++failures;
    }
    return failures == 0 ? 0 : 1;
  }

  if (out.empty()) return usage(argv[0]);
  std::ofstream manifest_file;
  if (!manifest.empty()) {
    manifest_file.open(manifest, std::ios::binary | std::ios::trunc);
    if (!manifest_file) {
      fmt::print(stderr, "cannot write {}\n", manifest);
      return 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  std::function<void(const MessageFacts&)> on_message;
  if (manifest_file.is_open()) on_message = [&](const MessageFacts& m) { manifest_file << manifest_line(m) << '\n'; };
  auto summary = make_mailbox_pst(out, options, on_message);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!summary) {
    fmt::print(stderr, "make_pst: {}\n", summary.error());
    return 1;
  }
  fmt::print("{}: {} bytes, {} folders, {} messages, {} attachments ({} bytes), {:.1f} s\n", out,
             summary->file_bytes, summary->folders.size(), summary->messages, summary->attachments,
             summary->attachment_bytes, seconds);
  return 0;
}
