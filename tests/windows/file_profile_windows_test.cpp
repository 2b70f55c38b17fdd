// fetch_file_profile on Windows: wide, long and odd paths, through links where they can be made.
#include <gtest/gtest.h>

#include "platform/win32/win32_handle.hpp"
#include "profile/file_profile.hpp"
#include "watch/path_text.hpp"
#include "windows/windows_support.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;

// Replies are compared as whole strings, so spacing and key order must match; any path that names
// nothing, malformed ones included, gets the code 101 reply.
constexpr const char* kDirectory = R"({"code":0,"data":{"file_type":"Directory"},"msg":""})";
constexpr const char* kFile = R"({"code":0,"data":{"file_type":"File"},"msg":""})";
constexpr const char* kMissing = R"({"code":101,"data":null,"msg":"file not existing"})";

TEST(WindowsFileProfile, DescribesWhatIsOnTheFileSystem) {
  test::TempDir dir;
  const auto folder = dir.mkdirs("文件夹 Grüße");
  const auto file = dir.write("say 'hi' ü 文件 😀.txt");
  const auto locked = dir.write("locked.txt");
  // Another program holding a file without sharing anything does not hide what it is.
  const win32::Handle hold(::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(static_cast<bool>(hold));
  const std::string text = path_to_text(dir.path());

  struct Case {
    std::string what, path;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"folder with non-ASCII letters", path_to_text(folder), kDirectory},
      {"file with quotes and non-ASCII letters", path_to_text(file), kFile},
      {"the same, with a quote Windows never allows in a name", path_to_text(dir / "say \"hi\".txt"), kMissing},
      {"forward slashes", path_to_text(fs::path(folder.generic_wstring())), kDirectory},
      {"folder with trailing separator", path_to_text(folder) + "\\", kDirectory},
      {"file held without sharing", path_to_text(locked), kFile},
      {"missing", text + "\\nothing", kMissing},
      {"empty", "", kMissing},
      {"NUL inside", path_to_text(folder) + std::string(1, '\0') + "x", kMissing},
      {"drive root", "C:\\", kDirectory},
      {"root of the current drive", "\\", kDirectory},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_file_profile(c.path), c.reply) << c.what;
}

TEST(WindowsFileProfile, LongPathsAreDescribedWithoutThePrefix) {
  test::TempDir dir;
  std::wstring long_form = LR"(\\?\)" + dir.path().native();
  fs::path plain = dir.path();
  for (int i = 0; i < 6; ++i) {
    const std::wstring part(50, static_cast<wchar_t>(L'a' + i));
    long_form += L"\\" + part;
    plain /= part;
    ASSERT_TRUE(::CreateDirectoryW(long_form.c_str(), nullptr)) << ::GetLastError();
  }
  ASSERT_GT(plain.native().size(), static_cast<std::size_t>(MAX_PATH));
  EXPECT_EQ(fetch_file_profile(path_to_text(plain)), kDirectory);
  EXPECT_EQ(fetch_file_profile(path_to_text(plain / "missing")), kMissing);
}

TEST(WindowsFileProfile, ResolvesRelativePathsAgainstTheCurrentFolder) {
  test::TempDir dir;
  dir.mkdirs("sub");
  dir.write("sub/f");
  // The current folder is shared by the whole process, so the three replies are taken first and
  // checked only after it is restored.
  const auto before = fs::current_path();
  fs::current_path(dir.path());
  const auto sub = fetch_file_profile("sub");
  // The .. steps out of sub and back in, so this names sub/f.
  const auto f = fetch_file_profile("sub/../sub/f");
  const auto dot = fetch_file_profile(".");
  fs::current_path(before);
  EXPECT_EQ(sub, kDirectory);
  EXPECT_EQ(f, kFile);
  EXPECT_EQ(dot, kDirectory);
}

TEST(WindowsFileProfile, LinksAreFollowed) {
  test::TempDir dir;
  const auto folder = dir.mkdirs("folder");
  const auto file = dir.write("file.txt");
  if (!test::make_dir_link(dir / "to-folder", folder)) GTEST_SKIP() << "symbolic links that lead somewhere cannot be made here";
  // This flag lets the link be made without administrator rights where the system permits it.
  ASSERT_TRUE(::CreateSymbolicLinkW((dir / "to-file").c_str(), file.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  ASSERT_TRUE(::CreateSymbolicLinkW((dir / "dangling").c_str(), (dir / "gone").c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  EXPECT_EQ(fetch_file_profile(path_to_text(dir / "to-folder")), kDirectory);
  EXPECT_EQ(fetch_file_profile(path_to_text(dir / "to-file")), kFile);
  // The link is followed to a target that is gone, so the reply is missing rather than File.
  EXPECT_EQ(fetch_file_profile(path_to_text(dir / "dangling")), kMissing);
}

}  // namespace
}  // namespace tallowby
