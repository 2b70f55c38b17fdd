// The model-based test of the Windows watcher: random sequences of file operations on a watched
// tree, then, once a fence has come through: every entry that exists was reported under a true
// path, and nothing outside the tree was named. One subscription keeps its records in order, so
// the fence's arrival means everything before it has arrived.
//
// TALLOWBY_MODEL_SEQUENCES sets how many sequences run, TALLOWBY_MODEL_SEED the first seed; a
// failure prints its seed, to be kept in kFixedSeeds.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>
#include <sstream>

#include "platform/watcher/read_directory_changes_watcher.hpp"
#include "watch/watch_model.hpp"
#include "windows/windows_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::model::Moment;

// Every run starts an emulated process, and each sequence costs a second or so under Wine.
constexpr int kDefaultSequences = 12;

// Seeds that once failed and pass now; they run first, every time.
const std::vector<std::uint64_t> kFixedSeeds = {};

// Wine watches a subfolder only once it has seen it made while the watch was open.
constexpr const char* kWineMovedInFolders =
    "folders moved in from outside: Wine does not report changes inside a folder that arrived by a move";
constexpr const char* kWineRenamedFolders =
    "folders renamed within the tree: Wine goes on naming what changes inside by the folder's old name";
constexpr const char* kWineHeldModes =
    "the held watcher and the held consumer: Wine misses what goes into a folder before it has seen the folder "
    "made, so each new folder waits for its report, and held reports never come";

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// A birth time later than every entry below `base` so far, read off the file system's own clock:
// what is made from here on is born no earlier. Zero (no entry old) when the clock will not move.
Moment moment_after_everything(const fs::path& base) {
  Moment newest = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    newest = std::max(newest, test::model::look(it->path()).born);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
    // A fresh name each time: a name just deleted may hand its birth time on to the next file.
    const fs::path probe = base / "out" / ("clock-" + std::to_string(i));
    test::touch(probe);
    const Moment born = test::model::look(probe).born;
    fs::remove(probe, ec);
    if (born > newest) return born;
  }
  return 0;
}

// The first word or words of an operation, without the paths it named.
std::string operation_kind(const std::string& description) {
  std::size_t at = std::string::npos;
  for (const char* cut : {" w", " out/"}) at = std::min(at, description.find(cut));
  return description.substr(0, at);
}

struct Outcome {
  std::string failure;           // empty when the invariant held
  std::vector<std::string> ops;  // what the generator did
  bool overflowed = false;       // the watcher said changes were lost
};

Outcome run_sequence(std::uint64_t seed, bool wine) {
  Outcome outcome;
  TempDir dir;
  dir.mkdirs("w");
  dir.write("w/f0");
  dir.mkdirs("out");
  test::model::make_move_in_pool(dir.path());
  // Subfolders that exist when the watch starts; under Wine they are made once it runs instead.
  const std::vector<std::string> first_folders = {"w/a", "w/a/b", "w/c"};
  if (!wine) {
    for (const auto& rel : first_folders) dir.mkdirs(rel);
    dir.write("w/a/f");
  }

  // Each sequence is run free, with the watcher's next read held back, or with the consumer held.
  const int mode = wine ? 0 : static_cast<int>(seed % 3);
  std::atomic<bool> hold_reader{false};
  std::promise<void> reader_released;
  std::shared_future<void> reader_gate = reader_released.get_future().share();
  ReadDirectoryChangesOptions options;
  options.before_next_read = [&] {
    if (hold_reader.exchange(false)) reader_gate.wait();
  };
  auto [sink, changes] = make_change_channel();
  test::model::HeldLog log(std::move(changes));
  auto made = make_read_directory_changes_watcher(std::move(sink), std::move(options));
  if (!std::holds_alternative<std::unique_ptr<Watcher>>(made)) {
    outcome.failure = "no watcher: " + describe(std::get<WatchError>(made));
    return outcome;
  }
  auto watcher = std::move(std::get<std::unique_ptr<Watcher>>(made));
  // Released on every way out, so the watcher's thread is never left waiting.
  struct Release {
    std::promise<void>& gate;
    bool done = false;
    void operator()() {
      if (!done) gate.set_value();
      done = true;
    }
    ~Release() { (*this)(); }
  } release{reader_released};
  if (!watcher->watch(dir / "w", RecursiveMode::Recursive)) {
    outcome.failure = "watch failed";
    return outcome;
  }
  if (wine) {
    // One level at a time, each once the watch has seen it.
    for (const auto& rel : first_folders) {
      dir.mkdirs(rel);
      if (!log.wait_for_line("create " + rel, dir.path())) {
        outcome.failure = "the first folder never arrived: " + rel;
        return outcome;
      }
    }
    dir.write("w/a/f");
  }
  const auto before = test::model::real_tree(dir.path(), "w");
  const Moment start = moment_after_everything(dir.path());
  std::size_t seen = log.size();  // a folder made again is waited for anew

  if (mode == 1) hold_reader = true;
  if (mode == 2) log.hold();
  test::model::Operations allowed;
  allowed.folders_moved_in = !wine;
  allowed.folders_renamed = !wine;
  std::string lost_folder;
  if (wine) {
    allowed.made_folder = [&](const std::string& rel) {
      if (lost_folder.empty() && !log.wait_for_line("create " + rel, dir.path(), seen)) lost_folder = rel;
      seen = log.size();
    };
  }
  test::model::Generator generator(dir.path(), seed, allowed);
  std::mt19937_64 length(seed);
  const int count = 15 + static_cast<int>(length() % 25);
  for (int i = 0; i < count; ++i) outcome.ops.push_back(generator.step());
  release();
  log.release();

  std::ostringstream problems;
  if (!lost_folder.empty()) problems << "a new folder never arrived: " << lost_folder << "\n";
  test::touch(dir / "w/zz-fence");
  if (!log.wait_for_line("create w/zz-fence", dir.path())) problems << "the fence never arrived\n";

  const auto lines = test::describe_items(log.items(), dir.path());
  test::model::Coverage coverage(before);
  coverage.add(lines);
  for (const auto& line : lines) {
    if (line.starts_with("error ")) {
      // A lost batch is announced, never silent: what it held need not be covered.
      if (line.find("overflowed") != std::string::npos) {
        outcome.overflowed = true;
      } else {
        problems << "unexpected " << line << "\n";
      }
    }
  }
  const auto now = test::model::real_tree(dir.path(), "w", start);
  if (!outcome.overflowed) {
    for (const auto& [rel, entry] : now) {
      if (!coverage.reported(rel, entry.old, generator.names())) problems << "never reported: " << rel << "\n";
    }
  }
  for (const auto& path : coverage.outside("w")) problems << "reported outside the tree: " << path << "\n";

  watcher.reset();
  if (problems.str().empty()) return outcome;
  std::ostringstream report;
  report << "mode " << mode << ", operations:\n";
  for (const auto& op : outcome.ops) report << "  " << op << "\n";
  report << problems.str() << "reports:\n";
  for (const auto& line : lines) report << "  " << line << "\n";
  outcome.failure = report.str();
  return outcome;
}

TEST(ReadDirectoryChangesModel, RandomSequencesReportEveryEntry) {
  const bool wine = test::running_under_wine();
  if (wine) {
    for (const char* reason : {kWineMovedInFolders, kWineRenamedFolders, kWineHeldModes}) {
      std::cout << "left out under Wine: " << reason << "\n";
    }
  }
  std::vector<std::uint64_t> seeds = kFixedSeeds;
  const std::uint64_t first = env_number("TALLOWBY_MODEL_SEED", 1);
  const auto sequences = env_number("TALLOWBY_MODEL_SEQUENCES", kDefaultSequences);
  for (std::uint64_t i = 0; i < sequences; ++i) seeds.push_back(first + i);
  std::map<std::string, int> ran;
  int failures = 0, overflows = 0;
  for (const std::uint64_t seed : seeds) {
    const Outcome outcome = run_sequence(seed, wine);
    for (const auto& op : outcome.ops) ++ran[operation_kind(op)];
    overflows += outcome.overflowed ? 1 : 0;
    if (outcome.failure.empty()) continue;
    ADD_FAILURE() << "seed " << seed << " failed (TALLOWBY_MODEL_SEED=" << seed << " TALLOWBY_MODEL_SEQUENCES=1)\n"
                  << outcome.failure;
    if (++failures >= 3) break;
  }
  std::cout << "sequences: " << seeds.size() << ", with an announced overflow: " << overflows << "\n";
  for (const auto& [kind, n] : ran) std::cout << "  ran " << n << " x " << kind << "\n";
}

}  // namespace
}  // namespace tallowby
