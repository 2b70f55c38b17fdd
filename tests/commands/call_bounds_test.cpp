// The bounds a call from the page must keep, and the check that every text arrived whole.
#include "commands/call_bounds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tallowby::bounds {
namespace {

// check_sizes adds the record size and every detached size into one message size. At the first
// case 100 + 4 + (mib64 − 104) equals the bound exactly and passes, while one byte more is
// 67108865, that is 64 MiB + 1. Path commands and unknown names get a record bound of 65536. For
// watch_folder the detached sizes count against that bound: 20 + 8 + 65536 = 65564.
// set_ignore_patterns may take six times its pattern bound. 66 detached texts exceed the bound of
// 64.
TEST(CallBounds, SizesJustUnderAndOverEachBound) {
  const std::size_t mib64 = kMaxMessageBytes;
  // From the cases this is 65536, since one byte more is reported as 65537.
  const std::size_t small = record_bound("reveal_path");
  struct Case {
    const char* name;
    const char* command;
    std::size_t record;
    std::vector<std::size_t> detached;
    // Compared as a prefix, so the wrap-around case need not fix the reported number.
    const char* refusal;  // "" when allowed
  };
  const Case cases[] = {
      {"a save at the message bound", "save_text_file", 100, {4, mib64 - 104}, ""},
      {"a save one byte over", "save_text_file", 100, {4, mib64 - 103}, "the message is 67108865 bytes, over its bound of 64 MiB"},
      {"a record alone over", "save_text_file", mib64 + 1, {}, "the message is 67108865 bytes, over its bound of 64 MiB"},
      {"a path record at its bound", "reveal_path", small, {}, ""},
      {"a path record one over", "reveal_path", small + 1, {},
       "the argument record of `reveal_path` is 65537 bytes, over its bound of 64 KiB"},
      {"a long text beside a command that takes none", "watch_folder", 20, {8, small},
       "the argument record of `watch_folder` is 65564 bytes, over its bound of 64 KiB"},
      {"an unknown command is kept small", "no_such", small + 1, {},
       "the argument record of `no_such` is 65537 bytes, over its bound of 64 KiB"},
      {"patterns escaped may be six times their bound", "set_ignore_patterns", 6 * kMaxIgnorePatternBytes, {}, ""},
      {"too many texts beside", "save_text_file", 2, std::vector<std::size_t>(kMaxDetachedItems + 2, 1),
       "the message carries 66 texts beside its record, over the bound of 64"},
      {"sizes that would wrap around", "save_text_file", 1, {SIZE_MAX, 2}, "the message is "},
  };
  // Adding SIZE_MAX and 2 would wrap to a small number, yet the call must still refuse by message
  // size.
  for (const auto& c : cases) {
    const std::string got = check_sizes(c.command, c.record, c.detached);
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_TRUE(got.starts_with(c.refusal)) << c.name << ": " << got;
    }
  }
  // With the fourth argument true the same size is reported as "at least" that many bytes.
  EXPECT_EQ(check_sizes("save_text_file", mib64 + 1, {}, true), "the message is at least 67108865 bytes, over its bound of 64 MiB");
}

// scan_utf8 refuses encoded surrogates, overlong forms, code points past U+10FFFF, truncated
// sequences, stray continuation bytes and 0xFF. For valid text it counts UTF-16 units: one per
// character below U+10000 and two above, so "创建" plus U+1F600 counts 2 + 2 = 4.
TEST(CallBounds, Utf8IsReadStrictlyAndCountedInUtf16Units) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t units;
  };
  const Case cases[] = {
      {"", true, 0},
      {"plain", true, 5},
      {"创建", true, 2},
      {"\xF0\x9F\x98\x80", true, 2},            // U+1F600 is a surrogate pair
      {std::string("a\0b", 3), true, 3},        // NULs are text too
      {"\xED\xA0\x80", false, 0},               // U+D800 encoded: a lone surrogate
      {"\xED\xBF\xBF", false, 0},               // U+DFFF
      {"\xC0\xAF", false, 0},                   // overlong '/'
      {"\xE0\x80\xAF", false, 0},               // overlong, three bytes
      {"\xF4\x90\x80\x80", false, 0},           // past U+10FFFF
      {"\xE5\x88", false, 0},                   // cut short
      {"\x80", false, 0},                       // a continuation alone
      {"\xFF", false, 0},
  };
  for (const auto& c : cases) {
    const Utf8Scan scan = scan_utf8(c.text);
    EXPECT_EQ(scan.valid, c.valid) << testing::PrintToString(c.text);
    // The unit count is checked only for valid text.
    if (c.valid) {
      EXPECT_EQ(scan.utf16_units, c.units) << testing::PrintToString(c.text);
    }
  }
}

// A text that converted short (the engine stops at a lone surrogate) must never pass as whole.
TEST(CallBounds, ATextCutShortOrWithALoneSurrogateIsRefused) {
  // check_converted compares the unit count and flag reported for the conversion with the text's
  // own count. 40000 ASCII bytes make 40000 units, so a report of 40006 means the text did not
  // arrive whole. A false flag gives the lone-surrogate refusal instead.
  const std::string forty(40000, 'A');
  EXPECT_EQ(check_converted("the argument `text`", forty, {40000, true}), "");
  EXPECT_EQ(check_converted("the argument `text`", "创建\xF0\x9F\x98\x80", {4, true}), "");
  EXPECT_EQ(check_converted("the argument `text`", forty, {40001 + 5, true}),
            "the argument `text` is not valid Unicode text (it did not arrive whole)");
  EXPECT_EQ(check_converted("the argument `text`", forty, {40006, false}),
            "the argument `text` is not valid Unicode text (it holds a lone surrogate)");
  // When the UTF-8 itself is invalid, the refusal has no parenthesis whatever count is reported.
  EXPECT_EQ(check_converted("the argument record", "{\"a\":\"\xED\xA0\x80\"}", {8, true}),
            "the argument record is not valid Unicode text");
}

// check_arguments throws BoundExceeded naming the key. Path keys are bounded by kMaxPathBytes, and
// a path exactly at the bound passes. A key is bounded only for the command that reads it. Sixteen
// patterns of 4095 bytes pass and sixteen of 4096 do not. A value of the wrong type is left for
// the command to refuse.
TEST(CallBounds, ArgumentsAreCheckedByWhatTheyAre) {
  const std::string at_path_bound(kMaxPathBytes, 'a');
  const std::string over_path_bound(kMaxPathBytes + 1, 'a');
  struct Case {
    const char* command;
    nlohmann::json record;
    const char* key;  // the key refused, "" when allowed
  };
  const Case cases[] = {
      {"reveal_path", {{"path", at_path_bound}}, ""},
      {"reveal_path", {{"path", over_path_bound}}, "path"},
      {"watch_folder", {{"pathToWatch", over_path_bound}}, "pathToWatch"},
      {"fetch_file_profile", {{"path", over_path_bound}}, "path"},
      {"pick_save_path", {{"suggested_name", over_path_bound}}, "suggested_name"},
      // A text to save is no path, and a suggested name elsewhere means nothing.
      {"save_text_file", {{"path", "/x"}, {"text", over_path_bound + over_path_bound}}, ""},
      {"other", {{"suggested_name", over_path_bound}}, ""},
      {"set_ignore_patterns", {{"patterns", std::vector<std::string>(16, std::string(4095, 'p'))}}, ""},
      {"set_ignore_patterns", {{"patterns", std::vector<std::string>(16, std::string(4096, 'p'))}}, "patterns"},
      {"set_ignore_patterns", {{"patterns", 3}}, ""},  // the command refuses the type itself
  };
  for (const auto& c : cases) {
    // Stays empty when nothing is thrown, which matches the "" of an allowed case.
    std::string refused;
    try {
      check_arguments(c.command, c.record);
    } catch (const BoundExceeded& e) {
      refused = e.key();
      // Every refusal's message says "over its bound".
      EXPECT_NE(std::string(e.what()).find("over its bound"), std::string::npos) << e.what();
    }
    // The dump is cut to 80 characters so a multi-kilobyte record does not flood the failure
    // message.
    EXPECT_EQ(refused, c.key) << c.command << " " << c.record.dump().substr(0, 80);
  }
}

}  // namespace
}  // namespace tallowby::bounds
