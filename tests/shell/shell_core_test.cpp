// The shell's platform-neutral pieces: the asset table, the link check, the version reader.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "lib/asset_table.hpp"
#include "lib/version.hpp"
#include "platform/shell/asset_request.hpp"
#include "platform/shell/link_opener.hpp"

namespace tallowby {
namespace {

// Compresses at quality 5 into a buffer of the encoder's worst-case size, then trims it to the
// size the encoder wrote back.
std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// blobs holds the compressed bytes and table the entries built from them, one entry per add, in
// matching order.
struct Fixture {
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<Asset> table;
  void add(std::string_view path, const std::string& text) {
    blobs.push_back(brotli(text));
    table.push_back({path, "text/plain", blobs.back(), text.size()});
  }
};

TEST(AssetTable, AnswersEachPathByTheFallbackRule) {
  Fixture f;
  // Reserving keeps blobs from reallocating during the adds, so each blob stays where its table
  // entry was built from it.
  f.blobs.reserve(8);
  f.add("/index.html", "entry");
  f.add("/about.html", "about page");
  f.add("/docs/index.html", "docs index");
  f.add("/assets/app.js", "script");
  struct Case {
    std::string request;
    std::string answer;
  };
  // Lookup tries the exact path, then path + ".html", then path + "/index.html", and otherwise
  // answers the entry document. Traversal, an embedded NUL or an empty request therefore never
  // reach anything but the table.
  const std::vector<Case> cases = {
      {"/assets/app.js", "script"},
      {"/about", "about page"},             // + ".html"
      {"/docs", "docs index"},              // + "/index.html"
      {"/", "entry"},                       // nothing matches: the entry document
      {"/home/index", "entry"},             // a route of the page
      {"/../../etc/passwd", "entry"},       // never the disk
      {"/assets/../../etc/passwd", "entry"},
      {std::string("/index.html\0.png", 16), "entry"},
      {"", "entry"},
  };
  for (const auto& c : cases) {
    const Asset* asset = find_asset(f.table, c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(decompress(*asset), c.answer) << c.request;
  }
}

TEST(AssetTable, WithoutAnEntryDocumentAnUnknownPathFindsNothing) {
  Fixture f;
  f.add("/a.js", "a");
  // With no entry document to fall back on, an unknown path finds nothing.
  EXPECT_EQ(find_asset(f.table, "/nope"), nullptr);
}

TEST(AssetTable, DamagedDataIsRefusedNotServed) {
  Fixture f;
  f.add("/index.html", std::string(4000, 'x') + "tail");
  Asset asset = f.table[0];
  auto truncated = f.blobs[0];
  // Half the compressed stream must be refused, not decoded partly.
  truncated.resize(truncated.size() / 2);
  asset.brotli = truncated;
  EXPECT_EQ(decompress(asset), std::nullopt);
  asset = f.table[0];
  // A decoded length that differs from the table's size is also refused.
  asset.size += 1;  // the table's size disagrees with the data
  EXPECT_EQ(decompress(asset), std::nullopt);
}

TEST(AssetRequest, DecodesThePathThenAnswersByTheFallbackRuleWithTheAssetsType) {
  Fixture f;
  f.blobs.reserve(8);
  f.add("/index.html", "entry");
  f.add("/caf\xC3\xA9 menu.css", "styles");
  f.add("/docs/index.html", "docs index");
  f.table[1].mime = "text/css";
  f.table[2].mime = "text/html";
  struct Case {
    std::string raw;
    std::string body;
    std::string mime;
  };
  // Escapes are decoded in either case before lookup, and the reply takes the matched asset's
  // type. A decoded NUL, a malformed or cut-short escape, or escaped dots all fall back to the
  // entry document with its text/plain type.
  const std::vector<Case> cases = {
      {"/caf%C3%A9%20menu.css", "styles", "text/css"},
      {"/caf%c3%a9%20menu.css", "styles", "text/css"},  // lower-case escapes
      {"/docs", "docs index", "text/html"},
      {"%2Fdocs", "docs index", "text/html"},           // an escaped separator decodes like any byte
      {"/index.html%00.css", "entry", "text/plain"},    // an escaped NUL names nothing of ours
      {"/docs%zz", "entry", "text/plain"},              // a malformed escape likewise
      {"/docs%2", "entry", "text/plain"},               // cut short
      {"/docs%", "entry", "text/plain"},
      {"/%2E%2E/%2E%2E/etc/passwd", "entry", "text/plain"},
  };
  for (const auto& c : cases) {
    const auto reply = shell::answer_asset_request(f.table, c.raw);
    ASSERT_TRUE(reply) << c.raw;
    EXPECT_EQ(reply->bytes, c.body) << c.raw;
    EXPECT_EQ(reply->mime, c.mime) << c.raw;
  }
}

TEST(AssetRequest, DamagedDataOrNoEntryDocumentGivesNoAnswer) {
  Fixture f;
  f.add("/index.html", std::string(4000, 'x'));
  f.table[0].size += 1;
  // A damaged entry document gives no answer, even through the fallback.
  EXPECT_FALSE(shell::answer_asset_request(f.table, "/"));
  Fixture g;
  g.add("/a.js", "a");
  EXPECT_FALSE(shell::answer_asset_request(g.table, "/b.js"));
  // Without an entry document only exact names are answered.
  ASSERT_TRUE(shell::answer_asset_request(g.table, "/a.js"));
}

// Checks the assets built into the program: each decompresses, the entry document is HTML with the
// root element, scripts are text/javascript and named in the entry document, and the folder image
// is PNG.
TEST(AssetTable, TheBuiltPageHasItsEntryDocumentAndAssets) {
  const auto assets = page_assets();
  const Asset* entry = find_asset(assets, kEntryDocument);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mime, "text/html");
  const auto html = decompress(*entry);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<div id=\"root\">"), std::string::npos);
  for (const Asset& a : assets) {
    EXPECT_TRUE(decompress(a)) << a.path;
    if (a.path.ends_with(".js")) {
      EXPECT_EQ(a.mime, "text/javascript");
      // The entry document refers to every script by its hashed name.
      EXPECT_NE(html->find(std::string(a.path)), std::string::npos) << a.path;
    }
  }
  ASSERT_NE(find_asset(assets, "/folder.png"), nullptr);
  EXPECT_EQ(find_asset(assets, "/folder.png")->mime, "image/png");
}

TEST(LinkOpener, AcceptsOnlyWebMailAndPhoneLinks) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/path?q=1", true},
      {"http://a.b", true},
      {"https://ab", true},
      {"https://a/", true},
      {"mailto:someone@example.com", true},
      {"tel:+12345", false},  // "+" is no word character
      {"tel:12345", true},
      {"https://a", false},  // nothing after the host's first character
      {"https://", false},
      {"https:///x", false},
      {"HTTPS://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"https://a\nb", false},
      {"https://ab\nc", true},
      {"", false},
  };
  for (const auto& [link, allowed] : cases) EXPECT_EQ(shell::link_may_open(link), allowed) << link;
}

TEST(LinkOpener, AgreesWithThePatternOnRandomShortLinks) {
  // The fixed seed makes the 20000 random links the same on every run. Tails of up to five
  // characters mix word characters with "+", spaces, CR and LF.
  const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  const std::vector<std::string> heads = {"https://", "http://", "mailto:", "tel:", "http:/", "x"};
  const std::string alphabet = "a_Z9./:+\n\r -";
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string link = heads[rng() % heads.size()];
    const auto tail = rng() % 6;
    for (unsigned j = 0; j < tail; ++j) link += alphabet[rng() % alphabet.size()];
    EXPECT_EQ(shell::link_may_open(link), std::regex_search(link, pattern)) << testing::PrintToString(link);
  }
}

TEST(LinkOpener, ALongCraftedLinkIsJudgedWithoutRecursion) {
  const std::string link = "https://" + std::string(2'000'000, 'a');
  EXPECT_TRUE(shell::link_may_open(link));
  // Two million "+" after "tel:" must be rejected as well, just as the long accepted link is
  // accepted.
  EXPECT_FALSE(shell::link_may_open("tel:" + std::string(2'000'000, '+')));
}

TEST(LinkOpener, ThePluginOpensOnlyAcceptedLinks) {
  std::vector<std::string> opened;
  const auto plugin = shell::link_opener_plugin([&](const std::string& uri) {
    opened.push_back(uri);
    return true;
  });
  // Only the "open" method works, and only for a link link_may_open accepts. The opener sees
  // nothing else.
  EXPECT_TRUE(plugin.call("open", "https://example.com/x").ok);
  EXPECT_FALSE(plugin.call("open", "file:///etc/passwd").ok);
  EXPECT_FALSE(plugin.call("execute", "https://example.com/x").ok);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/x"});
  // Only the shell may call it, for a click the user made.
  EXPECT_FALSE(plugin.page_callable);
  EXPECT_EQ(plugin.page_script, "");
}

TEST(Version, ReadsSemanticVersionsOnly) {
  // Versions need three numeric parts with no leading zeros, an optional non-empty pre-release
  // after "-", and an optional build after "+". Anything shorter, longer or non-numeric is
  // refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.1.0", true}, {"10.20.30", true}, {"1.0.0-rc.1", true}, {"1.0.0+build", true},
      {"1.0", false},  {"01.0.0", false},  {"1.0.0-", false},    {"1.0.0.0", false},
      {"", false},     {"a.b.c", false},   {"1..0", false},      {"-1.0.0", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_semantic_version(text).has_value(), ok) << text;
  const auto v = parse_semantic_version("0.1.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
}

}  // namespace
}  // namespace tallowby
