/*
 * Checks that parse_window_geometry reads back what format_window_geometry writes and gives
 * nothing for damaged text. Each side must lie from 200 to 16384 inclusive, as the 199 and 16385
 * cases show. Text for a size, a number past int, a missing height, a group other than [window] or
 * bytes that are not a key file also give nothing.
 */
#include "platform/shell/window_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallowby::shell {
namespace {

struct Case {
  const char* what;
  std::string text;
  std::optional<WindowGeometry> want;
};

TEST(WindowGeometry, ReadsWhatItWritesAndRefusesDamage) {
  const Case cases[] = {
      {"a written file", format_window_geometry({1024, 700, false}), WindowGeometry{1024, 700, false}},
      {"maximised", format_window_geometry({900, 600, true}), WindowGeometry{900, 600, true}},
      {"no flag: not maximised", "[window]\nwidth=800\nheight=500\n", WindowGeometry{800, 500, false}},
      {"the smallest and largest sides", "[window]\nwidth=200\nheight=16384\n", WindowGeometry{200, 16384, false}},
      {"empty", "", std::nullopt},
      {"no height", "[window]\nwidth=800\n", std::nullopt},
      {"text for a size", "[window]\nwidth=wide\nheight=500\n", std::nullopt},
      {"too small", "[window]\nwidth=199\nheight=500\n", std::nullopt},
      {"negative", "[window]\nwidth=-800\nheight=500\n", std::nullopt},
      {"too large", "[window]\nwidth=800\nheight=16385\n", std::nullopt},
      {"past int", "[window]\nwidth=99999999999\nheight=500\n", std::nullopt},
      {"not a key file", "\x01\x02garbage", std::nullopt},
      {"another group", "[other]\nwidth=800\nheight=500\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_geometry(c.text), c.want) << c.what;
  }
}

TEST(WindowGeometry, KeepsABadFlagFromLosingTheSize) {
  // A flag that is not a boolean reads as false, while the width and height are still kept.
  EXPECT_EQ(parse_window_geometry("[window]\nwidth=800\nheight=500\nmaximized=maybe\n"), (WindowGeometry{800, 500, false}));
}

}  // namespace
}  // namespace tallowby::shell
