// The model-based test of the inotify watcher: random sequences of file operations, then the
// invariant once all is quiet. Every folder in the tree has exactly one watch, filed under its
// current path; every entry that exists was reported under a path it had when reported;
// nothing outside the tree was named.
//
// TALLOWBY_MODEL_SEQUENCES sets how many sequences run (fewer under the sanitizers),
// TALLOWBY_MODEL_SEED the first seed; a failure prints its seed, to be kept in kFixedSeeds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include "platform/watcher/inotify_watcher.hpp"
#include "watch/watch_model.hpp"
#include "watch/watch_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultSequences = 15;
#else
constexpr int kDefaultSequences = 80;
#endif

// Seeds that once failed and pass now; they run first, every time.
constexpr std::uint64_t kFixedSeeds[] = {2, 5, 25, 26, 55, 61, 238, 562, 1222, 1645, 2861, 150015};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Runs one sequence; returns what went wrong, or nothing.
// Report lines relative to `top` with the first component dropped: the folder above "w", which
// the sequence renames, goes by several names over a sequence.
std::vector<std::string> lines_below_base(const std::vector<ChangeItem>& items, const fs::path& top) {
  auto lines = test::describe_items(items, top);
  for (auto& line : lines) {
    const auto space = line.find(' ');
    if (space == std::string::npos || line.compare(0, space, "error") == 0) continue;
    const auto slash = line.find('/', space);
    if (slash != std::string::npos) line.erase(space + 1, slash - space);
  }
  return lines;
}

std::string run_sequence(std::uint64_t seed) {
  TempDir top;
  // Every other sequence runs in a folder that it renames now and then, above the watched one.
  const bool ancestor_moves = seed % 2 == 1;
  const fs::path base = top / "top0";
  fs::create_directories(base / "w/a/b");
  fs::create_directories(base / "w/c");
  test::touch(base / "w/a/f");
  fs::create_directories(base / "out");
  test::model::make_move_in_pool(base);
  const auto before = test::model::real_tree(base, "w");
  // Whatever changes from here on reads a later time than this.
  test::wait_for_clock_tick();
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &start);

  // Each sequence is run free, with the watcher held back, or with the consumer held back.
  const int mode = static_cast<int>(seed % 3);
  std::atomic<bool> hold_reader{false};
  std::promise<void> reader_released;
  std::shared_future<void> reader_gate = reader_released.get_future().share();
  InotifyOptions options;
  options.before_read = [&] {
    if (hold_reader.exchange(false)) reader_gate.wait();
  };
  options.max_buffered_bytes = 64u << 10;  // small, so a held consumer makes the watcher stop reading
  auto [sink, changes] = make_change_channel();
  test::model::HeldLog log(std::move(changes));
  auto watcher = std::move(std::get<std::unique_ptr<Watcher>>(make_inotify_watcher(std::move(sink), std::move(options))));
  if (!watcher->watch(base / "w", RecursiveMode::Recursive)) return "watch failed";
  if (mode == 1) hold_reader = true;
  if (mode == 2) log.hold();

  test::model::Operations allowed;
  allowed.ancestor_moves = ancestor_moves;
  test::model::Generator generator(base, seed, allowed);
  const fs::path& dir = generator.base();
  std::ostringstream ops;
  std::mt19937_64 length(seed);
  const int count = 15 + static_cast<int>(length() % 25);
  for (int i = 0; i < count; ++i) ops << "  " << generator.step() << "\n";
  reader_released.set_value();
  log.release();

  test::touch(dir / "w/zz-fence");
  std::ostringstream problems;
  if (!log.wait_for_line("create w/zz-fence", dir)) problems << "the fence never arrived\n";
  if (!inotify_wait_settled(*watcher, std::chrono::seconds(5))) problems << "never settled\n";
  // What settling reported may still be on its way to the log: a second fence comes after it.
  test::touch(dir / "w/zz-fence2");
  if (!log.wait_for_line("create w/zz-fence2", dir)) problems << "the second fence never arrived\n";
  if (!inotify_wait_settled(*watcher, std::chrono::seconds(5))) problems << "never settled after the second fence\n";

  test::model::Coverage coverage(before);
  const auto lines = lines_below_base(log.items(), top.path());
  coverage.add(lines);
  const auto now = test::model::real_tree(dir, "w", start);
  for (const auto& [rel, entry] : now) {
    if (!coverage.reported(rel, entry.old, generator.names())) problems << "never reported: " << rel << "\n";
  }
  for (const auto& path : coverage.outside("w")) problems << "reported outside the tree: " << path << "\n";

  std::set<std::string> real_folders{"w"};
  for (const auto& [rel, entry] : now) {
    if (entry.dir) real_folders.insert(rel);
  }
  const auto snapshot = inotify_snapshot(*watcher);
  std::multiset<std::string> watched;
  if (snapshot && snapshot->trees.size() == 1) {
    for (const auto& folder : snapshot->trees[0].folders) watched.insert(fs::relative(folder, dir).native());
    if (snapshot->watches != real_folders.size()) problems << "kernel watches: " << snapshot->watches << "\n";
  } else {
    problems << "no single tree in the snapshot\n";
  }
  if (std::multiset<std::string>(real_folders.begin(), real_folders.end()) != watched) {
    for (const auto& f : real_folders) {
      if (!watched.contains(f)) problems << "folder without a watch: " << f << "\n";
    }
    for (const auto& f : watched) {
      if (!real_folders.contains(f) || watched.count(f) > 1) problems << "watch filed under a wrong path: " << f << "\n";
    }
  }
  watcher.reset();
  if (problems.str().empty()) return {};
  std::ostringstream report;
  report << "mode " << mode << ", operations:\n" << ops.str() << problems.str() << "reports:\n";
  for (const auto& line : lines) report << "  " << line << "\n";
  return report.str();
}

TEST(InotifyModel, RandomSequencesKeepEveryFolderWatchedAndEveryEntryReported) {
  std::vector<std::uint64_t> seeds(std::begin(kFixedSeeds), std::end(kFixedSeeds));
  const std::uint64_t first = env_number("TALLOWBY_MODEL_SEED", 1);
  const auto sequences = env_number("TALLOWBY_MODEL_SEQUENCES", kDefaultSequences);
  for (std::uint64_t i = 0; i < sequences; ++i) seeds.push_back(first + i);
  int failures = 0;
  for (const std::uint64_t seed : seeds) {
    const std::string failure = run_sequence(seed);
    if (failure.empty()) continue;
    ADD_FAILURE() << "seed " << seed << " failed (TALLOWBY_MODEL_SEED=" << seed << " TALLOWBY_MODEL_SEQUENCES=1)\n" << failure;
    if (++failures >= 3) break;
  }
}

}  // namespace
}  // namespace tallowby
