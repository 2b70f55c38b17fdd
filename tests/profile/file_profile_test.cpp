/*
 * Tests fetch_file_profile, which answers a path with a JSON reply: file_type Directory, File or
 * Other, or code 101 with a message. One test runs it over real entries and links in a temporary
 * folder. Another swaps in a scripted MetaReader to show that of its two readings the second
 * decides. The rest cover relative paths against the current folder and a parent folder that
 * cannot be read.
 */
#include "profile/file_profile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tallowby {
namespace {

constexpr const char* kDirectory = R"({"code":0,"data":{"file_type":"Directory"},"msg":""})";
constexpr const char* kFile = R"({"code":0,"data":{"file_type":"File"},"msg":""})";
constexpr const char* kMissing = R"({"code":101,"data":null,"msg":"file not existing"})";

TEST(FileProfile, DescribesWhatIsOnTheFileSystem) {
  test::TempDir dir;
  const auto folder = dir.mkdirs("folder");
  const auto file = dir.write("file.txt");
  // Quotes, a backslash and non-ASCII letters in the name must not change the answer, since the
  // reply never echoes the path.
  const auto odd = dir.write("say \"hi\" 'ü' 文件 \\ .txt");
  std::filesystem::create_directory_symlink(folder, dir / "to-folder");
  std::filesystem::create_symlink(file, dir / "to-file");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  // A link to a link, and two links pointing at each other, test following chains and giving up on
  // a loop.
  std::filesystem::create_symlink(dir / "to-folder", dir / "to-link-to-folder");
  std::filesystem::create_symlink(dir / "loop-b", dir / "loop-a");
  std::filesystem::create_symlink(dir / "loop-a", dir / "loop-b");

  struct Case {
    std::string what, path;
    const char* reply;
  };
  // Links are followed to their target. Dangling links, loops, empty paths and paths with a NUL
  // are reported missing. A file named with a trailing slash is missing too, and a character
  // device counts as File.
  const std::vector<Case> cases = {
      {"folder", folder.string(), kDirectory},
      {"file", file.string(), kFile},
      {"folder with trailing slash", folder.string() + "/", kDirectory},
      {"file with trailing slash", file.string() + "/", kMissing},
      {"link to folder", (dir / "to-folder").string(), kDirectory},
      {"link to file", (dir / "to-file").string(), kFile},
      {"link to a link to a folder", (dir / "to-link-to-folder").string(), kDirectory},
      {"dangling link", (dir / "dangling").string(), kMissing},
      {"link loop", (dir / "loop-a").string(), kMissing},
      {"missing", (dir / "nothing").string(), kMissing},
      {"empty", "", kMissing},
      // Cut at the NUL this would name the folder and wrongly answer "Directory".
      {"NUL inside", folder.string() + std::string(1, '\0') + "x", kMissing},
      {"NUL at the end", folder.string() + std::string(1, '\0'), kMissing},
      {"root", "/", kDirectory},
      {"quotes and non-ASCII letters", odd.string(), kFile},
      {"character device", "/dev/null", kFile},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_file_profile(c.path), c.reply) << c.what;
}

// The second reading decides, over a scripted reader: the entry may change between the two.
TEST(FileProfile, AnswersFromTheSecondReading) {
  using Meta = std::optional<FileMeta>;
  // As the names here use them, the first FileMeta field marks a folder and the second a link.
  const Meta folder = FileMeta{true, false}, file = FileMeta{false, false}, link = FileMeta{false, true},
             link_to_folder = FileMeta{true, true};
  struct Case {
    const char* what;
    Meta first, second;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"gone before the second reading", folder, std::nullopt, R"({"code":101,"data":null,"msg":"read meta failed"})"},
      {"never there", std::nullopt, folder, kMissing},
      {"a file replaced by a folder", file, folder, kDirectory},
      {"a folder replaced by a file", folder, file, kFile},
      {"a link itself", file, link, R"({"code":0,"data":{"file_type":"Other"},"msg":""})"},
      {"a link itself, marked as a folder", folder, link_to_folder, R"({"code":0,"data":{"file_type":"Other"},"msg":""})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // The scripted reader logs each path asked for, then answers the first scenario value on the
    // first read and the second value on every later read.
    const MetaReader reader = [&](const std::string& path) {
      asked.push_back(path);
      return asked.size() == 1 ? c.first : c.second;
    };
    EXPECT_EQ(fetch_file_profile("/some/where", reader), c.reply) << c.what;
    // A first reading that finds nothing ends the lookup, so it is read once. Otherwise it is read
    // twice, both times for the same path.
    const std::size_t expected_reads = c.first ? 2 : 1;
    EXPECT_EQ(asked, std::vector<std::string>(expected_reads, "/some/where")) << c.what;
  }
}

TEST(FileProfile, ResolvesRelativePathsAgainstTheCurrentFolder) {
  test::TempDir dir;
  dir.mkdirs("sub");
  dir.write("sub/f");
  // The current folder is process-wide, so the results are stored and the folder restored before
  // any check, leaving later tests unaffected.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto sub = fetch_file_profile("sub");
  const auto f = fetch_file_profile("sub/../sub/f");
  const auto dot = fetch_file_profile(".");
  std::filesystem::current_path(before);
  EXPECT_EQ(sub, kDirectory);
  EXPECT_EQ(f, kFile);
  EXPECT_EQ(dot, kDirectory);
}

TEST(FileProfile, UnreadableParentIsNotExisting) {
  // The permission check would not stop root, so the test cannot hold there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  test::TempDir dir;
  dir.mkdirs("locked/inner");
  // With no permissions on locked, inner cannot be looked up, and that counts as missing.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  EXPECT_EQ(fetch_file_profile((dir / "locked/inner").string()), kMissing);
}

}  // namespace
}  // namespace tallowby
