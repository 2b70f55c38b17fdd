// Drops: URIs from the desktop to paths the page can carry back unchanged.
#include <glib.h>
#include <gtest/gtest.h>

#include "platform/shell/drop_paths.hpp"

namespace tallowby::shell {
namespace {

TEST(DropPaths, DecodesLocalFileUrisAndRefusesTheRest) {
  const std::string host = g_get_host_name();
  const std::vector<std::string> uris = {
      "file:///tmp/My%20Folder%20%E6%96%87%E4%BB%B6%E5%A4%B9%20%231",  // spaces, CJK, "#"
      "file://localhost/srv/data",
      "file://" + host + "/home/x",
      "file:///tmp/bad%FFname",           // not UTF-8: would come back as another name
      "file:///tmp/a%2Fb",                // an escaped separator
      "file:///tmp/nul%00x",              // an escaped NUL
      "file://elsewhere.example/tmp/x",   // another machine's file
      "https://example.com/x",            // not a file at all
      "file:relative",
  };
  const DropPaths got = drop_paths(uris);
  EXPECT_EQ(got.paths, (std::vector<std::string>{"/tmp/My Folder 文件夹 #1", "/srv/data", "/home/x"}));
  EXPECT_EQ(got.rejected, (std::vector<std::string>(uris.begin() + 3, uris.end())));
}

TEST(DropPaths, AnEmptyListGivesNothing) {
  const DropPaths got = drop_paths({});
  EXPECT_TRUE(got.paths.empty());
  EXPECT_TRUE(got.rejected.empty());
}

}  // namespace
}  // namespace tallowby::shell
