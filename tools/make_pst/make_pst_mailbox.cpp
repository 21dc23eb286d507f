/*
 * Writes a synthetic mailbox to a PST file, with content computed from the seed and the options. A
 * plan first lays out the folders and gives each a consecutive range of message numbers. The
 * messages are then written one by one, after them the folders with their tables, then the store,
 * and finish() closes the file with the next free node indexes. No message is kept in memory:
 * draft_of computes the same header again from seed, number and folder role whenever a table needs
 * it. The order and number of random draws is therefore part of the output, and one more draw
 * changes what follows it in its stream.
 */
#include "make_pst/make_pst_mailbox.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>

#include "file_format/pst/utf8/messaging/property_tags.hpp"

namespace velmor::bench {

namespace {

namespace tags = file_format::pst::utf8::tags;

// ---- randomness that depends on nothing but the seed ------------------------------------------------------

std::uint64_t mix(std::uint64_t z) {
  // The SplitMix64 finalizer. Each step can be undone, so different inputs give different outputs,
  // but 0 maps to 0; Rng adds offsets to its arguments so that a zero argument still contributes.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A generator named by seed and two numbers, usually a message number and a Stream. Building it
// again with the same three values replays the same draws, which is what lets tables repeat a
// message's header. The two offsets differ, so swapping a and b gives another stream.
struct Rng {
  std::uint64_t state;
  Rng(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0) : state(mix(seed ^ mix(a + 0x51) ^ mix(b + 0x9E37))) {}
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    return mix(state);
  }
  // The top 53 bits fill a double's precision exactly, so the result lies in [0, 1) and never
  // reaches 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // With n = 0 the result is 0 and no draw is used up, which also avoids a division by zero.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  bool chance(double p) { return unit() < p; }
  // Rank r in [0, n) with probability about 1/(r+1): the shape of word and correspondent frequencies.
  std::size_t zipf(std::size_t n) {
    // Raises n + 1 to a uniform power and subtracts 1: for n = 160 a draw of 0.5 gives 12.69 - 1,
    // so rank 11, and rank 0 comes up in about 14% of draws. The min catches rounding up to n. n
    // must be at least 1, as n - 1 would wrap.
    const auto r = static_cast<std::size_t>(std::exp(unit() * std::log(static_cast<double>(n) + 1.0)) - 1.0);
    return std::min(r, n - 1);
  }
  double normal() {
    // Box-Muller, two draws per value. The floor keeps the logarithm finite and limits results to
    // about 7.4 either way.
    const double u1 = std::max(unit(), 1e-12);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * unit());
  }
};

// Streams of one message: its header fields, its body and its attachments are drawn apart, so that the
// contents table can draw the header again without the rest.
enum Stream : std::uint64_t { kHeader = 1, kBody = 2, kAttachments = 3, kAttachmentBytes = 4, kShared = 5 };

// ---- the words and people ----------------------------------------------------------------------------------

// By falling frequency, as in office mail.
constexpr std::array<std::string_view, 160> kWords = {
    "the", "to", "and", "of", "for", "a", "in", "on", "is", "we", "meeting", "please", "you", "with", "this",
    "be", "report", "update", "project", "will", "review", "are", "call", "from", "new", "at", "by", "our",
    "team", "it", "budget", "schedule", "plan", "can", "have", "draft", "contract", "agenda", "next", "week",
    "status", "notes", "client", "question", "proposal", "today", "q3", "follow", "up", "invoice", "deal",
    "market", "price", "gas", "power", "trading", "data", "access", "approval", "request", "issue", "change",
    "deadline", "monday", "friday", "office", "travel", "policy", "training", "feedback", "summary", "final",
    "version", "document", "sales", "forecast", "quarter", "results", "presentation", "slides", "lunch",
    "conference", "room", "booking", "hr", "benefits", "holiday", "party", "server", "outage", "release",
    "customer", "support", "ticket", "order", "shipment", "delivery", "payment", "account", "risk", "legal",
    "compliance", "audit", "pipeline", "capacity", "storage", "west", "east", "north", "south", "desk",
    "analysis", "model", "curve", "volume", "position", "margin", "hedge", "exposure", "counterparty",
    "credit", "limit", "confirm", "settlement", "nomination", "transport", "tariff", "rate", "filing",
    "regulatory", "hearing", "comments", "minutes", "board", "strategy", "offsite", "hiring", "candidate",
    "interview", "offer", "onboarding", "laptop", "password", "reset", "newsletter", "digest", "weekly",
    "monthly", "annual", "kickoff", "workshop", "demo", "prototype", "launch", "retrospective", "roadmap"};

// Words that put non-ASCII text into some subjects and bodies (never first in a subject).
constexpr std::array<std::string_view, 12> kForeignWords = {
    "café", "Überprüfung", "naïve", "Zürich", "résumé", "Ångström", "São Paulo", "Kraków", "東京", "Привет",
    "señal", "Ærø"};

// person() takes the index modulo the size of this array and of the next one, so adding or
// reordering a name changes who the person numbers stand for and with that the generated mail.
constexpr std::array<std::string_view, 64> kFirstNames = {
    "James", "Mary", "Robert", "Patricia", "John", "Jennifer", "Michael", "Linda", "David", "Elizabeth",
    "William", "Barbara", "Richard", "Susan", "Joseph", "Jessica", "Thomas", "Sarah", "Charles", "Karen",
    "Daniel", "Lisa", "Matthew", "Nancy", "Anthony", "Betty", "Mark", "Sandra", "Steven", "Ashley", "Paul",
    "Emily", "Andrew", "Donna", "Joshua", "Michelle", "Kevin", "Carol", "Brian", "Amanda", "George", "Melissa",
    "Timothy", "Deborah", "Ronald", "Stephanie", "Jason", "Rebecca", "Edward", "Sharon", "José", "Zoë",
    "Łukasz", "Søren", "Ana", "François", "Jürgen", "Chloé", "Hiroshi", "Mei", "Olga", "Ahmed", "Priya", "Sven"};

constexpr std::array<std::string_view, 56> kLastNames = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis", "Rodriguez", "Martinez",
    "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson", "Thomas", "Taylor", "Moore", "Jackson", "Martin",
    "Lee", "Perez", "Thompson", "White", "Harris", "Sanchez", "Clark", "Ramirez", "Lewis", "Robinson", "Walker",
    "Young", "Allen", "King", "Wright", "Scott", "Torres", "Nguyen", "Hill", "Flores", "Green", "Adams",
    "Nelson", "Baker", "Hall", "Rivera", "Müller", "Kowalski", "Nørgaard", "Dubois", "Schröder", "Tanaka",
    "Ivanova", "Haddad", "Sharma", "Lindqvist"};

// Each entry lies under a name reserved for documentation, so generated mail cannot address a real
// mailbox.
constexpr std::array<std::string_view, 24> kDomains = {
    "example.com", "example.org", "example.net", "mail.example.com", "corp.example.com", "energy.example",
    "trading.example", "partners.example", "legal.example", "consult.example", "bank.example", "gas.example",
    "power.example", "news.example", "shop.example", "travel.example", "hr.example", "it.example",
    "univ.example", "gov.example", "media.example", "retail.example", "logistics.example", "cloud.example"};

// Person 0 is the mailbox's owner; correspondents are 1 to 2999, the low numbers by far the most
// frequent.
constexpr std::size_t kPeople = 3000;

struct Person {
  std::string name;
  std::string email;
};

// Keeps the ASCII letters only, so "Zoë" becomes "zo". The "x" keeps an address part from being
// empty when no letter is left. The cast to unsigned char is needed because std::isalpha is
// undefined for negative values.
std::string ascii_lower(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u)) out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out.empty() ? "x" : out;
}

// Computes a person from the number alone, so no table of people is needed and each call gives the
// same answer. Person 65 has first name 65 % 64 = 1 and last name (1 + 455) % 56 = 8: Mary
// Rodriguez.
Person person(std::size_t p) {
  if (p == 0) return {"Alex Morgan", "alex.morgan@example.com"};
  const auto first = kFirstNames[p % kFirstNames.size()];
  const auto last = kLastNames[(p / kFirstNames.size() + p * 7) % kLastNames.size()];
  std::string email = ascii_lower(first) + "." + ascii_lower(last);
  // From person 1792 on (64 * 56 / 2) a number goes behind the name to tell people with equal
  // names apart; person 1792 gets 46.
  if (p >= kFirstNames.size() * kLastNames.size() / 2) email += std::to_string(p % 97);
  email += "@" + std::string(kDomains[mix(p) % kDomains.size()]);
  return {std::string(first) + " " + std::string(last), email};
}

// ---- the folder tree ---------------------------------------------------------------------------------------

struct FolderPlan {
  std::string_view name;
  int parent;  // index in kFolders; -1 for the root folder
  double share;  // of all messages
};

constexpr int kIpmSubtree = 1;
// Parents are given as positions in this array and have to stand before their children. Inserting
// a row shifts those positions and the constants below, which must be changed along with it. The
// shares add up to 1; if they came to more, mailbox_plan could run out of messages.
constexpr std::array<FolderPlan, 15> kFolders = {{
    {"", -1, 0},
    {"Top of Personal Folders", 0, 0},
    {"Inbox", 1, 0.51},
    {"Projects", 2, 0.05},
    {"Zürich – Angebote", 3, 0.01},
    {"Newsletters", 2, 0.05},
    {"Receipts", 2, 0.02},
    {"Sent Items", 1, 0.15},
    {"Drafts", 1, 0.005},
    {"Deleted Items", 1, 0.06},
    {"Archive", 1, 0.01},
    {"2019", 10, 0.04},
    {"2020", 10, 0.04},
    {"2021", 10, 0.04},
    {"Junk E-mail", 1, 0.015},
}};
// Positions in kFolders.
constexpr int kInbox = 2, kNewsletters = 5, kSent = 7, kDrafts = 8, kDeleted = 9;

// What a folder's messages look like: newsletters are HTML and never replies, sent items and drafts are
// from the mailbox's owner.
enum class FolderRole : std::uint8_t { Plain, Newsletters, Sent, Drafts };

struct PlannedFolder {
  std::string name;
  std::size_t parent = 0;  // index in the plan; the root folder is its own parent
  FolderRole role = FolderRole::Plain;
  std::uint64_t first = 0;  // its messages are first .. first + count - 1
  std::uint64_t count = 0;
};

// The folders to write: the root folder first, every parent before its children.
struct Plan {
  std::vector<PlannedFolder> folders;
  std::vector<std::vector<std::size_t>> children;  // per folder, in the plan's order
  std::size_t deleted_items = 0;
  std::uint64_t messages = 0;

  // Appends a folder and gives it the next `count` message numbers, so the ranges follow each
  // other without gaps: counts 51 and 5 after two empty folders start at 0 and 51. The parent must
  // already be in the plan. The size test keeps the root folder, its own parent, out of its own
  // list of children.
  void add(std::string name, std::size_t parent, FolderRole role, std::uint64_t count) {
    folders.push_back({std::move(name), parent, role, messages, count});
    children.emplace_back();
    if (folders.size() > 1) children[parent].push_back(folders.size() - 1);
    messages += count;
  }
};

// Node indexes of folders start at 0x400 and of messages at 0x10000; both must fit the 27 bits of an index.
constexpr std::uint64_t kMaxIndex = 0x7FFFFFF;

// The mailbox folder tree, its messages spread by each folder's share (at least one each while there are
// enough), the rest in the Inbox.
MakeResult<Plan> mailbox_plan(const MailboxOptions& options) {
  // Message i gets index 0x10000 + i, which has to stay within 27 bits because the node id adds
  // five type bits to fill 32.
  if (options.messages > kMaxIndex - 0x10000) return std::unexpected("too many messages");
  std::vector<std::uint64_t> count(kFolders.size(), 0);
  std::uint64_t given = 0;
  for (std::size_t f = 0; f < kFolders.size(); ++f) {
    if (kFolders[f].share <= 0) continue;
    // Truncates, so the counts do not exceed the shares; the remainder is dealt with below.
    count[f] = static_cast<std::uint64_t>(static_cast<double>(options.messages) * kFolders[f].share);
    // From 30 messages on, twice the number of folders, no folder with a share stays empty. With
    // 100 messages, Drafts comes to 0.5, is cut to 0 and raised to 1.
    if (count[f] == 0 && options.messages >= 2 * kFolders.size()) count[f] = 1;
    given += count[f];
  }
  // Keeps the unsigned subtraction in the next line from wrapping.
  if (given > options.messages) return std::unexpected("too few messages for the folder tree");
  count[kInbox] += options.messages - given;
  Plan plan;
  for (std::size_t f = 0; f < kFolders.size(); ++f) {
    const int i = static_cast<int>(f);
    const FolderRole role = i == kNewsletters ? FolderRole::Newsletters
                            : i == kSent      ? FolderRole::Sent
                            : i == kDrafts    ? FolderRole::Drafts
                                              : FolderRole::Plain;
    // Folders are added in the order of kFolders, so plan indexes equal table positions.
    // kIpmSubtree and kDeleted rely on that. The root's -1 becomes 0, its own index.
    plan.add(std::string(kFolders[f].name), kFolders[f].parent < 0 ? 0 : static_cast<std::size_t>(kFolders[f].parent),
             role, count[f]);
  }
  plan.deleted_items = kDeleted;
  return plan;
}

// A bare store (the IPM subtree and an empty Deleted Items, which the store names as its wastebasket) whose
// IPM subtree holds `shape_folders` folders of one message each: nested one in the next ("Level 1" to
// "Level N", the deepest at depth N + 1), or side by side ("Folder 1" to "Folder N", numbers zero-padded to
// one width so that names sort as numbers).
MakeResult<Plan> shape_plan(const MailboxOptions& options) {
  // Each folder holds one message, so the message indexes, which start higher than the folder
  // indexes, reach the limit first.
  if (options.shape_folders > kMaxIndex - 0x10000) return std::unexpected("too many folders");
  Plan plan;
  // These two have to come first, so that the IPM subtree lands at index kIpmSubtree.
  plan.add("", 0, FolderRole::Plain, 0);
  plan.add("Top of Personal Folders", 0, FolderRole::Plain, 0);
  // The size before the add is the index the next folder receives.
  plan.deleted_items = plan.folders.size();
  plan.add("Deleted Items", kIpmSubtree, FolderRole::Plain, 0);
  plan.folders.reserve(plan.folders.size() + options.shape_folders);
  const std::size_t width = std::to_string(options.shape_folders).size();
  for (std::uint64_t k = 1; k <= options.shape_folders; ++k) {
    if (options.shape == FolderShape::Chain) {
      // The first level hangs below the IPM subtree; the folder added last at that point is
      // Deleted Items. Each later level goes below the one just added.
      const std::size_t parent = k == 1 ? std::size_t{kIpmSubtree} : plan.folders.size() - 1;
      plan.add("Level " + std::to_string(k), parent, FolderRole::Plain, 1);
    } else {
      std::string number = std::to_string(k);
      // With 120 folders the width is 3, so folder 7 is named "Folder 007".
      plan.add("Folder " + std::string(width - number.size(), '0') + number, kIpmSubtree, FolderRole::Plain, 1);
    }
  }
  return plan;
}

// A node id is an index with a five-bit type below it. Folder 2 gets (0x402 << 5) | 0x02 = 0x8042;
// the root folder has the fixed id 0x122, which read-back code starts from.
std::uint32_t folder_nid(std::size_t f) { return f == 0 ? 0x122 : ((0x400u + static_cast<std::uint32_t>(f)) << 5) | 0x02; }
// Message 0 gets 0x200004. The ids rise with the message number.
std::uint32_t message_nid(std::uint64_t i) { return ((0x10000u + static_cast<std::uint32_t>(i)) << 5) | 0x04; }
// A folder's tables share its index and differ in the type bits: folder 0x8042 has its contents
// table (type 0x0E) at 0x804E.
std::uint32_t table_nid(std::uint32_t folder, std::uint32_t type) { return (folder & ~0x1Fu) | type; }

// "Inbox/Projects": the names below the IPM subtree; "" for the IPM subtree and the root folder.
std::string folder_path(const Plan& plan, std::size_t f) {
  std::vector<std::size_t> chain;
  // Climbs to the IPM subtree, collecting the deepest folder first, which is why the names are
  // joined in reverse. The loop ends because a parent's index is lower than its child's.
  for (; f > static_cast<std::size_t>(kIpmSubtree); f = plan.folders[f].parent) chain.push_back(f);
  std::string out;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    if (!out.empty()) out += '/';
    out += plan.folders[*at].name;
  }
  return out;
}

// ---- one message -------------------------------------------------------------------------------------------

struct AttachmentPlan {
  std::string name;
  std::uint64_t size = 0;
  int shared = -1;  // index of the shared file, or -1 for a file of this message alone
};

// All that is decided about a message before its text is made. The contents table and the unread
// counts need nothing more, so they can work from a fresh Draft without building the body.
struct Draft {
  std::string subject;
  // The subject without its "RE: " or "FW: ", stored as the conversation topic.
  std::string topic;
  // Number for person(); 0 is the owner. The same goes for `to` and `cc`.
  std::size_t sender = 0;
  std::vector<std::size_t> to, cc;
  std::uint64_t delivery = 0;  // FILETIME
  std::uint32_t flags = 0;
  std::int32_t importance = 1;
  bool html = false;
  double body_chars = 0;  // the plain body's length, about
  std::vector<AttachmentPlan> attachments;
};

// One index serves this array, kMimeTypes and the magic bytes in attachment_bytes, so the three
// have to be changed together.
constexpr std::array<std::string_view, 8> kExtensions = {".pdf", ".docx", ".xlsx", ".jpg", ".png", ".zip", ".txt", ".pptx"};
constexpr std::array<std::string_view, 8> kMimeTypes = {
    "application/pdf", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "image/jpeg", "image/png",
    "application/zip", "text/plain", "application/vnd.openxmlformats-officedocument.presentationml.presentation"};
constexpr int kSharedFiles = 48;

std::size_t extension_of(std::string_view name) {
  for (std::size_t i = 0; i < kExtensions.size(); ++i) {
    if (name.ends_with(kExtensions[i])) return i;
  }
  // Names that match no extension are treated as ".txt", which is index 6.
  return 6;
}

std::uint64_t attachment_size(Rng& rng, double mean_kb) {
  // Log-normal with sigma 1.2: most files small, a long tail of large ones; the mean is mean_kb.
  constexpr double kSigma = 1.2;
  // The mean of a log-normal distribution is its median times exp(sigma^2 / 2), here about 2.05,
  // so the wanted mean is divided by that: 100 KB gives a median of about 48.7 KB.
  const double median = mean_kb * 1024.0 / std::exp(kSigma * kSigma / 2);
  const double size = median * std::exp(kSigma * rng.normal());
  // Between 64 bytes and 8 MiB, so no attachment is empty and each has room for its magic bytes.
  return static_cast<std::uint64_t>(std::clamp(size, 64.0, 8.0 * 1024 * 1024));
}

// Depends on seed, number and mean size alone, so each message that carries file k shows the same
// name and size. File 9 is named "company_logo_9.docx".
AttachmentPlan shared_file(std::uint64_t seed, int k, double mean_kb) {
  Rng rng(seed, kShared, static_cast<std::uint64_t>(k));
  static constexpr std::array<std::string_view, 8> kNames = {"Travel_Policy", "company_logo", "Org_Chart",
                                                             "Expense_Form", "banner", "Q3_Results",
                                                             "Handbook", "Price_List"};
  AttachmentPlan plan;
  plan.name = std::string(kNames[static_cast<std::size_t>(k) % kNames.size()]) + "_" + std::to_string(k) +
              std::string(kExtensions[static_cast<std::size_t>(k) % kExtensions.size()]);
  plan.size = attachment_size(rng, mean_kb);
  plan.shared = k;
  return plan;
}

std::string capitalized(std::string_view w) {
  std::string s(w);
  // ASCII letters only. A word that starts with a multi-byte UTF-8 character stays as it is, since
  // changing a single byte would break it.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Returns the same Draft for the same options, number and role. write_message, the contents table
// and the unread count each call it and have to agree, so each must pass the role of the message's
// own folder: the role decides which draws are made.
Draft draft_of(const MailboxOptions& options, std::uint64_t i, FolderRole role) {
  Rng rng(options.seed, i, kHeader);
  Draft d;
  std::string prefix;
  if (role != FolderRole::Newsletters) {
    const double u = rng.unit();
    // 22% replies, 7% forwards, the rest without a prefix.
    if (u < 0.22) prefix = "RE: ";
    else if (u < 0.29) prefix = "FW: ";
  }
  // Skips the first ten words, "the" to "we", so that a topic opens with a content word such as
  // "Meeting".
  std::string topic = capitalized(kWords[10 + rng.zipf(kWords.size() - 10)]);
  const std::size_t words = 1 + rng.below(6);
  const bool foreign = rng.chance(0.05);
  // Drawn whether or not a foreign word is used. Positions start at 1, so the first word stays
  // ASCII.
  const std::size_t foreign_at = 1 + rng.below(words);
  for (std::size_t w = 1; w <= words; ++w) {
    topic += " ";
    if (foreign && w == foreign_at) topic += kForeignWords[rng.below(kForeignWords.size())];
    else topic += kWords[rng.zipf(kWords.size())];
  }
  if (rng.chance(0.15)) topic += " #" + std::to_string(1000 + rng.below(9000));
  d.topic = topic;
  d.subject = prefix + topic;

  const bool sent = role == FolderRole::Sent || role == FolderRole::Drafts;
  auto correspondent = [&rng] { return 1 + rng.zipf(kPeople - 1); };
  d.sender = sent ? 0 : correspondent();
  // One recipient in most cases; in 30% of messages one to five.
  const std::size_t to_count = 1 + (rng.chance(0.3) ? rng.below(5) : 0);
  // Received mail has the owner as first recipient, and the loop below fills up to to_count. `to`
  // is thus never empty, which body_of needs for its greeting.
  if (!sent) d.to.push_back(0);
  while (d.to.size() < to_count) d.to.push_back(correspondent());
  if (rng.chance(0.3)) {
    const std::size_t cc_count = 1 + rng.below(3);
    for (std::size_t c = 0; c < cc_count; ++c) d.cc.push_back(correspondent());
  }
  // 2015-01-01 to the end of 2025, with 100 ns precision.
  constexpr std::uint64_t kStart = (1420070400ull + 11644473600ull) * 10000000ull;
  // 4018 days, eleven years including three leap days. The 11644473600 above is the number of
  // seconds from 1601, where FILETIME begins, to 1970; the factor 10000000 turns seconds into 100
  // ns units.
  constexpr std::uint64_t kSpan = 347155200ull * 10000000ull;
  d.delivery = kStart + rng.below(kSpan);
  // The draw stands before `sent` so that it is made for each role and the draws after it stay in
  // step.
  d.flags = (rng.chance(0.85) || sent) ? 0x01 : 0x00;  // MSGFLAG_READ
  if (sent) d.flags |= 0x20;                           // MSGFLAG_FROMME
  // Replaces the flags set so far, so a draft does not carry the from-me bit.
  if (role == FolderRole::Drafts) d.flags = 0x08 | 0x01;  // MSGFLAG_UNSENT
  const double imp = rng.unit();
  // 5% high (2), 3% low (0), the rest normal (1).
  d.importance = imp < 0.05 ? 2 : (imp < 0.08 ? 0 : 1);
  // Newsletters skip this draw, one more reason why the role must be the same in each call.
  d.html = role == FolderRole::Newsletters || rng.chance(0.4);
  // Log-normal around a median of 500 characters, kept between 40 and 60000.
  d.body_chars = std::clamp(500.0 * std::exp(1.0 * rng.normal()), 40.0, 60000.0);

  // A stream of its own: changing the attachment options leaves subjects, people and dates as they
  // were.
  Rng arng(options.seed, i, kAttachments);
  if (arng.chance(options.attachment_share)) {
    const double u = arng.unit();
    // One attachment in 70% of cases, two in 20%, three in 10%.
    const std::size_t count = u < 0.7 ? 1 : (u < 0.9 ? 2 : 3);
    for (std::size_t k = 0; k < count; ++k) {
      if (arng.chance(0.2)) {
        const int s = static_cast<int>(arng.below(kSharedFiles));
        // A message carries a shared file at most once. If the same one is drawn again, the code
        // goes on to make a file of the message's own instead.
        const bool again = std::any_of(d.attachments.begin(), d.attachments.end(),
                                       [s](const AttachmentPlan& a) { return a.shared == s; });
        if (!again) {
          d.attachments.push_back(shared_file(options.seed, s, options.attachment_mean_kb));
          continue;
        }
      }
      AttachmentPlan a;
      // The position at the end keeps names within a message distinct, as in "Budget_report_1.pdf"
      // and "Budget_report_2.pdf".
      a.name = capitalized(kWords[10 + arng.zipf(kWords.size() - 10)]) + "_" +
               std::string(kWords[10 + arng.zipf(kWords.size() - 10)]) + "_" + std::to_string(k + 1) +
               std::string(kExtensions[arng.below(kExtensions.size())]);
      a.size = attachment_size(arng, options.attachment_mean_kb);
      d.attachments.push_back(std::move(a));
    }
    d.flags |= 0x10;  // MSGFLAG_HASATTACH
  }
  return d;
}

// Draws from the body stream, so the text can be left out without changing the header. Expects at
// least one recipient in `to`, whose first name goes into the greeting.
std::string body_of(const MailboxOptions& options, std::uint64_t i, const Draft& d) {
  Rng rng(options.seed, i, kBody);
  const double target = d.body_chars;
  std::string body = "Hi " + std::string(person(d.to.front()).name.substr(0, person(d.to.front()).name.find(' '))) +
                     ",\r\n\r\n";
  // The length is tested between paragraphs only, so the text runs past the target by up to a
  // paragraph plus the closing. Sizes are UTF-8 bytes, not characters.
  while (body.size() < static_cast<std::size_t>(target)) {
    const std::size_t sentences = 1 + rng.below(5);
    for (std::size_t s = 0; s < sentences; ++s) {
      const std::size_t words = 4 + rng.below(14);
      for (std::size_t w = 0; w < words; ++w) {
        std::string word = rng.chance(0.01) ? std::string(kForeignWords[rng.below(kForeignWords.size())])
                                            : std::string(kWords[rng.zipf(kWords.size())]);
        body += w == 0 ? capitalized(word) : " " + word;
      }
      body += ". ";
    }
    body += "\r\n\r\n";
  }
  body += "Regards,\r\n" + person(d.sender).name + "\r\n";
  return body;
}

// Turns the plain body into HTML: a blank line becomes a new paragraph, a single line break a
// <br>.
std::string html_of(const std::string& body, const std::string& subject) {
  std::string html = "<html><head><meta charset=\"utf-8\"><title>";
  html += subject;
  html += "</title><style>p{font-family:Calibri,sans-serif}</style></head><body>\r\n<p>";
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r') continue;
    if (c == '\n') {
      // The '\r' before this '\n' has been skipped already, so a blank line shows as "\n\r\n"
      // here. The two extra characters are stepped over, otherwise the second '\n' would add a
      // <br>.
      if (i + 2 < body.size() && body[i + 1] == '\r' && body[i + 2] == '\n') {
        html += "</p>\r\n<p>";
        i += 2;
      } else {
        html += "<br>";
      }
    } else if (c == '<') {
      html += "&lt;";
    } else if (c == '&') {
      html += "&amp;";
    } else {
      html += c;
    }
  }
  html += "</p>\r\n</body></html>\r\n";
  return html;
}

// The content follows from seed, key and size, so equal keys give equal files and nothing has to
// be stored to produce one again.
Bytes attachment_bytes(std::uint64_t seed, std::uint64_t key, const AttachmentPlan& a) {
  Rng rng(seed, key, kAttachmentBytes);
  Bytes bytes(a.size);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t v = rng.next();
    // Takes the bytes out by shifting, lowest first, so the file is the same on machines of either
    // byte order. The inner test handles sizes that are not a multiple of eight.
    for (std::size_t k = 0; k < 8 && i + k < bytes.size(); ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  static constexpr std::array<std::string_view, 8> kMagic = {"%PDF-1.5\n", "PK\x03\x04", "PK\x03\x04", "\xFF\xD8\xFF\xE0",
                                                             "\x89PNG\r\n\x1A\n", "PK\x03\x04", "Plain text.\n", "PK\x03\x04"};
  const auto magic = kMagic[extension_of(a.name)];
  // Overwrites the start of the random bytes, so the size stays exactly a.size and the file type
  // still matches the name.
  std::copy_n(magic.begin(), std::min(magic.size(), bytes.size()), bytes.begin());
  return bytes;
}

Property str(tags::PropertyId id, std::string_view s) { return {id.value, kPtypString, utf16le(s), std::nullopt}; }
Property i32(tags::PropertyId id, std::int32_t v) { return {id.value, kPtypInteger32, le32(static_cast<std::uint32_t>(v)), std::nullopt}; }
Property boolean(tags::PropertyId id, bool v) { return {id.value, kPtypBoolean, le32(v ? 1 : 0), std::nullopt}; }
Property filetime(tags::PropertyId id, std::uint64_t ft) { return {id.value, kPtypTime, le64(ft), std::nullopt}; }
Property bin(tags::PropertyId id, Bytes b) { return {id.value, kPtypBinary, std::move(b), std::nullopt}; }

std::string join_names(const std::vector<std::size_t>& people) {
  std::string out;
  for (const auto p : people) {
    if (!out.empty()) out += "; ";
    out += person(p).name;
  }
  return out;
}

// Table cells hold at most 255 characters of a string, as mail stores keep them.
Bytes table_string(std::string_view s) {
  // The cut comes after the conversion because the limit counts UTF-16 units: 255 units are 510
  // bytes. Only table cells are cut; the property made by str() keeps the whole string.
  Bytes b = utf16le(s);
  if (b.size() > 510) b.resize(510);
  return b;
}

// Rows carry their cells by position, so the code that builds a row must list them in the order of
// its column list. A column added here or in the lists below needs a cell at the same place in its
// row builder.
const std::vector<Column> kRecipientColumns = {
    {tags::kLtpRowId.value, kPtypInteger32}, {tags::kLtpRowVer.value, kPtypInteger32}, {tags::kRecipientType.value, kPtypInteger32}, {tags::kResponsibility.value, kPtypBoolean},
    {tags::kRowId.value, kPtypInteger32}, {tags::kDisplayName.value, kPtypString},    {tags::kAddressType.value, kPtypString},    {tags::kEmailAddress.value, kPtypString},
    {tags::kDisplayType.value, kPtypInteger32}, {tags::kSmtpAddress.value, kPtypString},    {tags::kRecipientDisplayName.value, kPtypString}};
const std::vector<Column> kAttachmentColumns = {
    {tags::kLtpRowId.value, kPtypInteger32}, {tags::kLtpRowVer.value, kPtypInteger32}, {tags::kAttachSize.value, kPtypInteger32},
    {tags::kAttachFilename.value, kPtypString},    {tags::kAttachMethod.value, kPtypInteger32}, {tags::kRenderingPosition.value, kPtypInteger32}};
const std::vector<Column> kHierarchyColumns = {
    {tags::kLtpRowId.value, kPtypInteger32}, {tags::kLtpRowVer.value, kPtypInteger32}, {tags::kDisplayName.value, kPtypString},   {tags::kContentCount.value, kPtypInteger32},
    {tags::kContentUnreadCount.value, kPtypInteger32}, {tags::kSubfolders.value, kPtypBoolean},   {tags::kContainerClass.value, kPtypString}};
// Repeats what write_message stores as properties of the message, so a value changed there has to
// change in write_folder's contents row as well.
const std::vector<Column> kContentsColumns = {
    {tags::kLtpRowId.value, kPtypInteger32}, {tags::kLtpRowVer.value, kPtypInteger32}, {tags::kImportance.value, kPtypInteger32}, {tags::kMessageClass.value, kPtypString},
    {tags::kSensitivity.value, kPtypInteger32}, {tags::kSubject.value, kPtypString},    {tags::kClientSubmitTime.value, kPtypTime},      {tags::kSentRepresentingName.value, kPtypString},
    {tags::kDisplayCc.value, kPtypString},    {tags::kDisplayTo.value, kPtypString},    {tags::kMessageDeliveryTime.value, kPtypTime},      {tags::kMessageFlags.value, kPtypInteger32},
    {tags::kMessageSize.value, kPtypInteger32}, {tags::kConversationTopic.value, kPtypString}};
// Used for tables without rows only.
const std::vector<Column> kAssociatedColumns = {
    {tags::kLtpRowId.value, kPtypInteger32}, {tags::kLtpRowVer.value, kPtypInteger32}, {tags::kMessageClass.value, kPtypString}, {tags::kMessageFlags.value, kPtypInteger32}};

// Ids of the two tables among a message's subnodes. write_store uses the same numbers for the
// empty template tables, which are nodes of their own.
constexpr std::uint32_t kRecipientTableNid = 0x692;
constexpr std::uint32_t kAttachmentTableNid = 0x671;

// Estimates the size from the Draft without making the body, so that the message and its contents
// row state the same number. Characters count twice for UTF-16 and once more for HTML: 500 plain
// characters and one attachment of 1000 bytes give 1024 + 1000 + 1300 = 3324. The cap keeps the
// value within a signed 32-bit property.
std::uint32_t message_size(const Draft& d) {
  std::uint64_t size = 1024 + static_cast<std::uint64_t>(d.body_chars) * (d.html ? 3 : 2);
  for (const auto& a : d.attachments) size += a.size + 300;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0x7FFFFFFF));
}

// The byte stream of a shared file: the same in every message that carries it.
std::uint64_t shared_key(const AttachmentPlan& a) { return ~std::uint64_t{0} - static_cast<std::uint64_t>(a.shared); }

// Writes the nodes of one PST through a PstFileWriter. It keeps references to writer, options and
// plan, so these must outlive it, and the plan must not change between messages and folders.
class MailboxWriter {
 public:
  MailboxWriter(PstFileWriter& writer, const MailboxOptions& options, const Plan& plan)
      : w_(writer), o_(options), p_(plan) {}

  // Builds from the inside out, because an entry needs the block ids of what it points to: first
  // the recipient table and the attachments as subnodes, then the message's properties, last the
  // node that ties them together. The first step that fails ends the call.
  MakeResult<void> write_message(std::uint64_t i, std::size_t folder, MailboxSummary& summary,
                                 const std::function<void(const MessageFacts&)>& on_message) {
    const Draft d = draft_of(o_, i, p_.folders[folder].role);
    const std::string body = body_of(o_, i, d);
    SubnodeIds value_ids;
    std::vector<ndb::SubnodeLeafEntry> subnodes;

    // Recipients.
    std::vector<Row> recipients;
    auto add_recipients = [&](const std::vector<std::size_t>& people, std::int32_t type) {
      for (const auto p : people) {
        const Person who = person(p);
        // Counts on through To and Cc, since both lists go into one table and its row ids have to
        // be distinct.
        const auto row = static_cast<std::uint32_t>(recipients.size());
        recipients.push_back({row,
                              {le32(row), le32(1), le32(static_cast<std::uint32_t>(type)), le32(1), le32(row),
                               table_string(who.name), table_string("SMTP"), table_string(who.email), le32(0),
                               table_string(who.email), table_string(who.name)}});
      }
    };
    // Recipient type 1 is To, 2 is Cc.
    add_recipients(d.to, 1);
    add_recipients(d.cc, 2);
    VELMOR_TRY(recipient_table, build_table_context(w_, kRecipientColumns, recipients, value_ids));
    VELMOR_TRY(recipient_trees, write_built_node(w_, std::move(recipient_table)));
    subnodes.push_back({ndb::NodeId{kRecipientTableNid}, recipient_trees.first, recipient_trees.second});

    // Attachments: each its own property context in a subnode, listed by the attachment table.
    // The path only for a caller that takes the facts: on a deep chain it is long.
    MessageFacts facts{message_nid(i), on_message ? folder_path(p_, folder) : std::string(), d.subject, {}};
    if (!d.attachments.empty()) {
      std::vector<Row> rows;
      for (std::size_t k = 0; k < d.attachments.size(); ++k) {
        const AttachmentPlan& a = d.attachments[k];
        // The same index and type scheme as for nodes, with type 0x05: the first attachment is
        // 0x8025. These ids need to be unique within their message only.
        const ndb::NodeId nid{((0x400u + static_cast<std::uint32_t>(k) + 1) << 5) | 0x05};
        const auto ext = extension_of(a.name);
        const auto attach_size = static_cast<std::int32_t>(std::min<std::uint64_t>(a.size + 240, 0x7FFFFFFF));
        Property data = bin(tags::kAttachDataBinary, {});
        // A large shared file is written once and later messages point to its tree. A small one is
        // stored in each message that carries it, like a file of the message's own.
        if (a.shared >= 0 && a.size > kMaxHeapItem) {
          VELMOR_TRY(tree, shared_tree(a));
          data.stored_tree = tree;
        } else {
          // A message has at most three attachments, so i * 4 + k is different for each: message
          // 5, second attachment, gives 21. The keys of shared files count down from the top of
          // the 64-bit range and do not meet these.
          data.value = attachment_bytes(o_.seed, a.shared >= 0 ? shared_key(a) : i * 4 + k, a);
        }
        SubnodeIds attachment_value_ids;
        VELMOR_TRY(pc, build_property_context(
                           w_,
                           {i32(tags::kAttachSize, attach_size), str(tags::kDisplayName, a.name), std::move(data),
                            str(tags::kAttachExtension, kExtensions[ext]), str(tags::kAttachFilename, a.name), i32(tags::kAttachMethod, 1), str(tags::kAttachLongFilename, a.name),
                            i32(tags::kRenderingPosition, -1), str(tags::kAttachMimeTag, kMimeTypes[ext]), i32(tags::kAttachmentFlags, 0)},
                           attachment_value_ids));
        VELMOR_TRY(trees, write_built_node(w_, std::move(pc)));
        subnodes.push_back({nid, trees.first, trees.second});
        // The row id is the attachment's subnode id, which leads from the table to the attachment.
        // 0xFFFFFFFF is the rendering position -1 from the properties above.
        rows.push_back({nid.value,
                        {le32(nid.value), le32(1), le32(static_cast<std::uint32_t>(attach_size)), table_string(a.name),
                         le32(1), le32(0xFFFFFFFF)}});
        // The bare data size, without the 240 added for the size property, because a reader's
        // result is compared by the length of the data.
        facts.attachment_sizes.push_back(a.size);
        summary.attachments += 1;
        summary.attachment_bytes += a.size;
      }
      VELMOR_TRY(attachment_table, build_table_context(w_, kAttachmentColumns, rows, value_ids));
      VELMOR_TRY(attachment_trees, write_built_node(w_, std::move(attachment_table)));
      subnodes.push_back({ndb::NodeId{kAttachmentTableNid}, attachment_trees.first, attachment_trees.second});
    }

    const Person sender = person(d.sender);
    // 5 to 304 seconds before delivery, computed from the delivery time instead of drawn.
    // write_folder repeats this formula for the contents table, so change both together.
    const std::uint64_t submit = d.delivery - 10000000ull * (5 + (d.delivery / 7) % 300);
    // The message id ends in the message number, so it is unique within the mailbox even if two
    // hashes are equal.
    std::vector<Property> properties = {
        i32(tags::kImportance, d.importance), str(tags::kMessageClass, "IPM.Note"), i32(tags::kPriority, 0), i32(tags::kSensitivity, 0), str(tags::kSubject, d.subject),
        filetime(tags::kClientSubmitTime, submit), str(tags::kSentRepresentingName, sender.name), str(tags::kSentRepresentingAddressType, "SMTP"), str(tags::kSentRepresentingEmailAddress, sender.email),
        str(tags::kConversationTopic, d.topic), str(tags::kSenderName, sender.name), str(tags::kSenderAddressType, "SMTP"), str(tags::kSenderEmailAddress, sender.email),
        str(tags::kDisplayCc, join_names(d.cc)), str(tags::kDisplayTo, join_names(d.to)), filetime(tags::kMessageDeliveryTime, d.delivery),
        i32(tags::kMessageFlags, static_cast<std::int32_t>(d.flags)), i32(tags::kMessageSize, static_cast<std::int32_t>(message_size(d))),
        boolean(tags::kHasAttachments, !d.attachments.empty()), str(tags::kBody, body),
        str(tags::kInternetMessageId, "<" + std::to_string(mix(o_.seed ^ i) % 100000000000ull) + "." + std::to_string(i) +
                        "@mail.example.com>"),
        filetime(tags::kCreationTime, d.delivery), filetime(tags::kLastModificationTime, d.delivery + 10000000ull * 60)};
    if (d.html) {
      const std::string html = html_of(body, d.subject);
      properties.push_back(bin(tags::kBodyHtml, Bytes(html.begin(), html.end())));
      // 65001 is the code page of UTF-8, the encoding of the HTML bytes.
      properties.push_back(i32(tags::kInternetCodepage, 65001));
    }
    VELMOR_TRY(pc, build_property_context(w_, std::move(properties), value_ids));
    VELMOR_TRY(trees, write_built_node(w_, std::move(pc), std::move(subnodes)));
    VELMOR_TRY_VOID(w_.add_node({ndb::NodeId{message_nid(i)}, trees.first, trees.second, ndb::NodeId{folder_nid(folder)}}));
    summary.messages += 1;
    // Called after the node has been added, so a caller's manifest does not list a message whose
    // writing failed.
    if (on_message) on_message(facts);
    return {};
  }

  // The folder's own properties and its three tables; `first` and `count` name its messages.
  MakeResult<void> write_folder(std::size_t f) {
    const PlannedFolder& folder = p_.folders[f];
    const std::vector<std::size_t>& children = p_.children[f];
    // Draws the header of each message in the folder and counts those without the read flag. A
    // folder is counted twice this way, for its own properties and for its row in the parent's
    // table, and both give the same number.
    auto unread_of = [&](std::size_t g) {
      const PlannedFolder& of = p_.folders[g];
      std::int32_t unread = 0;
      for (std::uint64_t i = of.first; i < of.first + of.count; ++i) {
        if (!(draft_of(o_, i, of.role).flags & 0x01)) ++unread;
      }
      return unread;
    };
    const std::uint32_t nid = folder_nid(f);
    SubnodeIds ids;
    std::vector<Property> properties = {str(tags::kDisplayName, folder.name), i32(tags::kContentCount, static_cast<std::int32_t>(folder.count)),
                                        i32(tags::kContentUnreadCount, unread_of(f)), boolean(tags::kSubfolders, !children.empty())};
    if (f > static_cast<std::size_t>(kIpmSubtree)) properties.push_back(str(tags::kContainerClass, "IPF.Note"));
    VELMOR_TRY(pc, build_property_context(w_, std::move(properties), ids));
    VELMOR_TRY(pc_trees, write_built_node(w_, std::move(pc)));
    // The root folder is its own parent in the plan, so its node names itself as parent.
    VELMOR_TRY_VOID(w_.add_node({ndb::NodeId{nid}, pc_trees.first, pc_trees.second, ndb::NodeId{folder_nid(folder.parent)}}));

    // Rows made one at a time: a folder may hold a hundred thousand sub-folders.
    const auto hierarchy = [&](std::size_t k) -> Row {
      // Direct children only; deeper folders are listed by their own parent's table.
      const std::size_t c = children[k];
      return {folder_nid(c),
              {le32(folder_nid(c)), le32(1), table_string(p_.folders[c].name),
               le32(static_cast<std::uint32_t>(p_.folders[c].count)), le32(static_cast<std::uint32_t>(unread_of(c))),
               Bytes{p_.children[c].empty() ? std::uint8_t{0} : std::uint8_t{1}}, table_string("IPF.Note")}};
    };
    VELMOR_TRY_VOID(write_table(table_nid(nid, 0x0D), kHierarchyColumns, children.size(), hierarchy));

    // The contents table draws each message's header again instead of keeping it.
    const auto contents = [&](std::size_t k) -> Row {
      // Row k is the k-th message of the folder's range, so the row ids rise from row to row.
      const std::uint64_t i = folder.first + k;
      const Draft d = draft_of(o_, i, folder.role);
      const std::uint64_t submit = d.delivery - 10000000ull * (5 + (d.delivery / 7) % 300);
      const std::uint32_t m = message_nid(i);
      return {m,
              {le32(m), le32(1), le32(static_cast<std::uint32_t>(d.importance)), table_string("IPM.Note"), le32(0),
               table_string(d.subject), le64(submit), table_string(person(d.sender).name),
               table_string(join_names(d.cc)), table_string(join_names(d.to)), le64(d.delivery), le32(d.flags),
               le32(message_size(d)), table_string(d.topic)}};
    };
    VELMOR_TRY_VOID(write_table(table_nid(nid, 0x0E), kContentsColumns, folder.count, contents));
    // Each folder gets this table too, even though it has no rows.
    return write_table(table_nid(nid, 0x0F), kAssociatedColumns, {});
  }

  // For tables whose rows are in memory already. The lambda refers to `rows`, which is fine
  // because the table is complete when the call returns.
  MakeResult<void> write_table(std::uint32_t nid, const std::vector<Column>& columns, const std::vector<Row>& rows) {
    return write_table(nid, columns, rows.size(), [&rows](std::size_t i) { return rows[i]; });
  }

  // Builds a table of its own node, without a parent. Rows are asked for through row_at, so a long
  // table never has to exist as a list here.
  MakeResult<void> write_table(std::uint32_t nid, const std::vector<Column>& columns, std::size_t row_count,
                               const RowSource& row_at) {
    SubnodeIds ids;
    VELMOR_TRY(table, build_table_context(w_, columns, row_count, row_at, ids));
    VELMOR_TRY(trees, write_built_node(w_, std::move(table)));
    VELMOR_TRY_VOID(w_.add_node({ndb::NodeId{nid}, trees.first, trees.second, std::nullopt}));
    return {};
  }

  MakeResult<void> write_store(const std::string& display_name) {
    // The message store: its record key names this store in every entry id.
    Bytes uid(16);
    Rng rng(o_.seed, 0, kShared);
    // One draw per byte, from the seed: the same seed gives the same store id and therefore the
    // same entry ids.
    for (auto& b : uid) b = static_cast<std::uint8_t>(rng.next());
    auto entry_id = [&uid](std::uint32_t nid) {
      // rgbFlags (4 zero bytes), the store's uid, the node id.
      Bytes id(24, 0);
      std::copy(uid.begin(), uid.end(), id.begin() + 4);
      // The node id fills the last four of the 24 bytes, lowest byte first: the IPM subtree,
      // 0x8022, is stored as 22 80 00 00.
      for (int k = 0; k < 4; ++k) id[20 + k] = static_cast<std::uint8_t>(nid >> (8 * k));
      return id;
    };
    SubnodeIds ids;
    VELMOR_TRY(store, build_property_context(
                          w_,
                          {bin(tags::kRecordKey, uid), str(tags::kDisplayName, display_name), i32(tags::kValidFolderMask, 0x9),
                           bin(tags::kIpmSubtreeEntryId, entry_id(folder_nid(kIpmSubtree))), bin(tags::kIpmWastebasketEntryId, entry_id(folder_nid(p_.deleted_items))),
                           i32(tags::kPstLrNoRestrictions, 1)},
                          ids));
    VELMOR_TRY(store_trees, write_built_node(w_, std::move(store)));
    VELMOR_TRY_VOID(w_.add_node({ndb::NodeId{0x21}, store_trees.first, store_trees.second, std::nullopt}));

    // The name-to-id map: one numeric named property (PSETID_Common 0x8554) and one named by a string
    // (PS_PUBLIC_STRINGS "Keywords"), as properties 0x8000 and 0x8001.
    const Bytes common = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    // The length in bytes of the string that follows: eight characters in UTF-16. It has to change
    // if the string does.
    Bytes strings = le32(16);
    const Bytes keywords = utf16le("Keywords");
    strings.insert(strings.end(), keywords.begin(), keywords.end());
    // An eight-byte entry: name id or string offset, GUID field, property index, each with its
    // lowest byte first. The lowest bit of the GUID field marks a string name. The index counts
    // from 0x8000, so entry 1 is property 0x8001.
    auto nameid = [](std::uint32_t property, std::uint16_t guid, std::uint16_t index) {
      Bytes e = le32(property);
      e.push_back(static_cast<std::uint8_t>(guid));
      e.push_back(static_cast<std::uint8_t>(guid >> 8));
      e.push_back(static_cast<std::uint8_t>(index));
      e.push_back(static_cast<std::uint8_t>(index >> 8));
      return e;
    };
    const Bytes numeric = nameid(0x8554, 3 << 1, 0);  // the first GUID of the stream, numeric name
    const Bytes named = nameid(0, (2 << 1) | 1, 1);   // PS_PUBLIC_STRINGS, the string at offset 0
    Bytes entries = numeric;
    entries.insert(entries.end(), named.begin(), named.end());
    // The numeric name is also filed in a hash bucket, found from its id and its GUID field 3 << 1
    // = 6: (0x8554 ^ 6) % 251 = 245. The divisor has to equal the bucket count stored beside it.
    VELMOR_TRY(names, build_property_context(w_,
                                             {i32(tags::kNameidBucketCount, 251), bin(tags::kNameidStreamGuid, common), bin(tags::kNameidStreamEntry, entries),
                                              bin(tags::kNameidStreamString, strings), bin(tags::PropertyId{static_cast<std::uint16_t>(tags::kNameidBucketBase.value + (0x8554 ^ 6) % 251)}, numeric)},
                                             ids));
    VELMOR_TRY(name_trees, write_built_node(w_, std::move(names)));
    VELMOR_TRY_VOID(w_.add_node({ndb::NodeId{0x61}, name_trees.first, name_trees.second, std::nullopt}));

    // The templates of new folders' and messages' tables.
    VELMOR_TRY_VOID(write_table(0x60D, kHierarchyColumns, {}));
    VELMOR_TRY_VOID(write_table(0x60E, kContentsColumns, {}));
    VELMOR_TRY_VOID(write_table(0x60F, kAssociatedColumns, {}));
    VELMOR_TRY_VOID(write_table(0x671, kAttachmentColumns, {}));
    return write_table(0x692, kRecipientColumns, {});
  }

 private:
  // A shared file's data tree, written the first time a message carries it.
  MakeResult<ndb::BlockBid> shared_tree(const AttachmentPlan& a) {
    // A file written before is answered with its block id, so the data of each large shared file
    // is in the PST once.
    if (const auto it = shared_.find(a.shared); it != shared_.end()) return it->second;
    VELMOR_TRY(tree, w_.write_bytes(attachment_bytes(o_.seed, shared_key(a), a)));
    // write_bytes may return no tree. With sizes of at least 64 bytes this is a guard and not an
    // expected case.
    if (!tree) return std::unexpected("empty shared file");
    shared_.emplace(a.shared, *tree);
    return *tree;
  }

  PstFileWriter& w_;
  const MailboxOptions& o_;
  const Plan& p_;
  // Shared file number to the root of its data tree. The ids belong to the file of w_ and mean
  // nothing for another one.
  std::map<int, ndb::BlockBid> shared_;
};

}  // namespace

// Order of the output: messages, folders, store, then finish(). on_message may be empty; otherwise
// it gets each message in the order of rising node ids. An error leaves the function at once,
// without a summary.
MakeResult<MailboxSummary> make_mailbox_pst(const std::filesystem::path& path, const MailboxOptions& options,
                                            const std::function<void(const MessageFacts&)>& on_message) {
  auto planned = options.shape == FolderShape::Mailbox ? mailbox_plan(options) : shape_plan(options);
  // Checked before the writer is created, so options that cannot be planned do not touch the file
  // at `path`.
  if (!planned) return std::unexpected(planned.error());
  const Plan& plan = *planned;

  VELMOR_TRY(writer, PstFileWriter::create(path));
  MailboxWriter mailbox(writer, options, plan);
  MailboxSummary summary;
  for (std::size_t f = 0; f < plan.folders.size(); ++f) {
    const PlannedFolder& folder = plan.folders[f];
    for (std::uint64_t i = folder.first; i < folder.first + folder.count; ++i) {
      VELMOR_TRY_VOID(mailbox.write_message(i, f, summary, on_message));
    }
  }
  summary.folders.reserve(plan.folders.size());
  for (std::size_t f = 0; f < plan.folders.size(); ++f) {
    VELMOR_TRY_VOID(mailbox.write_folder(f));
    const PlannedFolder& folder = plan.folders[f];
    summary.folders.push_back({folder_nid(f), folder.name, folder.parent, folder.count});
  }
  VELMOR_TRY_VOID(mailbox.write_store("Personal Folders"));

  // The next free index per node type, with the five type bits as position. Types not listed below
  // stay at the start value 0x400.
  std::array<std::uint32_t, 32> rgnid{};
  rgnid.fill(0x400);
  // Folder f uses 0x400 + f, so the first free index is 0x400 plus the number of folders: 0x40F
  // for the 15 of the mailbox tree.
  const std::uint32_t next_folder = 0x400u + static_cast<std::uint32_t>(plan.folders.size());
  // A folder's three tables use the folder's own index, so their types move on together with it.
  for (const std::uint32_t type : {0x02u, 0x0Du, 0x0Eu, 0x0Fu}) rgnid[type] = next_folder;
  rgnid[0x04] = 0x10000u + static_cast<std::uint32_t>(plan.messages);
  VELMOR_TRY_VOID(writer.finish(rgnid));
  summary.file_bytes = std::filesystem::file_size(path);
  return summary;
}

}  // namespace velmor::bench
