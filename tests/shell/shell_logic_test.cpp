// The shell's logic that every web-view backend shares: the bridge's checks, where navigation
// may go, and the batching of host events.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/shell/bridge_message.hpp"
#include "platform/shell/drop_event.hpp"
#include "platform/shell/event_batcher.hpp"
#include "platform/shell/navigation_policy.hpp"
#include "support/recording_call.hpp"

namespace tallowby::shell {
namespace {

// The origin every bridge and navigation check below treats as the app's own page; the cases show
// that its host must match exactly, with no user part, port or longer host.
constexpr std::string_view kOrigin = "tallowby://localhost";
// Thirty-two characters long, so the "a token's prefix" case, cut to 31, is one character short of
// it.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Builds an invoke message that read_bridge_message accepts when the token and page match. Each
// test then changes one field to reach one outcome; the args are a JSON object kept as raw text,
// and detached holds one name and value pair.
BridgeMessage invoke_message(std::string token = std::string(kToken)) {
  BridgeMessage m;
  m.is_object = true;
  m.token = std::move(token);
  m.kind = "invoke";
  m.command = "watch_folder";
  m.args = R"({"path":"/tmp"})";
  m.detached = {{"text", "long"}};
  return m;
}

// Every case breaks exactly one condition, and all of them must give the same text. The refusal
// therefore never says whether the token, the object flag, the scheme, the host, a user part, a
// port or an empty page failed.
TEST(Bridge, RefusesEveryMessageNotFromOurOwnPageWithItsToken) {
  struct Case {
    std::string what;
    BridgeMessage message;
    std::string page;
  };
  BridgeMessage not_object = invoke_message();
  not_object.is_object = false;
  const std::vector<Case> cases = {
      {"no token", invoke_message(""), "tallowby://localhost/"},
      {"another token", invoke_message("fedcba9876543210fedcba9876543210"), "tallowby://localhost/"},
      {"a token's prefix", invoke_message(std::string(kToken.substr(0, 31))), "tallowby://localhost/"},
      {"not an object", not_object, "tallowby://localhost/"},
      {"another scheme", invoke_message(), "https://localhost/"},
      {"a host that starts alike", invoke_message(), "tallowby://localhost.evil.example/"},
      {"a user part", invoke_message(), "tallowby://localhost@evil.example/"},
      {"a port", invoke_message(), "tallowby://localhost:8080/"},
      {"no page", invoke_message(), ""},
  };
  for (const auto& c : cases) {
    const BridgeRequest got = read_bridge_message(c.message, kToken, c.page, kOrigin);
    ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(got)) << c.what;
    EXPECT_EQ(std::get<BridgeRefusal>(got).text, "the host answers only its own page") << c.what;
  }
}

TEST(Bridge, RoutesCallsAndPluginCallsFromOurPage) {
  // A page counts as ours with or without a trailing slash, and with any path, query or fragment
  // after the host.
  for (const std::string page : {"tallowby://localhost", "tallowby://localhost/", "tallowby://localhost/x?y#z",
                                 "tallowby://localhost?q", "tallowby://localhost#h"}) {
    const BridgeRequest got = read_bridge_message(invoke_message(), kToken, page, kOrigin);
    ASSERT_TRUE(std::holds_alternative<InvokeRequest>(got)) << page;
    const auto& call = std::get<InvokeRequest>(got);
    EXPECT_EQ(call.command, "watch_folder");
    EXPECT_EQ(call.args, R"({"path":"/tmp"})");
    EXPECT_EQ(call.detached, (std::vector<DetachedArg>{{"text", "long"}}));
  }
  BridgeMessage no_args = invoke_message();
  no_args.args.clear();
  // An empty argument string reaches the handler as "{}", so handlers always receive a JSON
  // object.
  EXPECT_EQ(std::get<InvokeRequest>(read_bridge_message(no_args, kToken, "tallowby://localhost/", kOrigin)).args, "{}");

  BridgeMessage plugin = invoke_message();
  plugin.kind = "plugin";
  plugin.plugin = "opener";
  plugin.operation = "open";
  plugin.argument = "https://example.com";
  // A message of kind "plugin" routes to a PluginRequest, and its argument passes through
  // unchanged.
  const auto routed = read_bridge_message(plugin, kToken, "tallowby://localhost/", kOrigin);
  ASSERT_TRUE(std::holds_alternative<PluginRequest>(routed));
  EXPECT_EQ(std::get<PluginRequest>(routed).argument, "https://example.com");

  BridgeMessage odd = invoke_message();
  odd.kind = "eval";
  // With a good token and page, an unknown kind gets its own refusal text, unlike the page refusal
  // above.
  EXPECT_EQ(std::get<BridgeRefusal>(read_bridge_message(odd, kToken, "tallowby://localhost/", kOrigin)).text,
            "unknown bridge message");
}

// Whichever transport carried it, a message over its bound is refused with the bound named.
TEST(Bridge, AMessageOverItsBoundIsRefusedWhateverCarriedIt) {
  BridgeMessage near = invoke_message();
  // Detached values count toward the bound too (see the reveal_path case below), so they are
  // cleared here. That leaves the record as args alone: 65536 spaces, exactly 64 KiB, is accepted,
  // and one more space gives the 65537 named in the refusal.
  near.detached.clear();
  near.args = std::string(64 * 1024, ' ');
  EXPECT_TRUE(std::holds_alternative<InvokeRequest>(read_bridge_message(near, kToken, "tallowby://localhost/", kOrigin)));
  near.args += ' ';
  EXPECT_EQ(std::get<BridgeRefusal>(read_bridge_message(near, kToken, "tallowby://localhost/", kOrigin)).text,
            "command `watch_folder` refused: the argument record of `watch_folder` is 65537 bytes, over its bound of 64 KiB");
  long long id = 0;
  // detached is written as a flat array of name, then value. Here a single 70000-byte value
  // exceeds the bound even though args is only "{}".
  const std::string json = nlohmann::json{{"token", std::string(kToken)}, {"kind", "invoke"}, {"command", "reveal_path"},
                                          {"args", "{}"}, {"detached", {"path", std::string(70000, 'p')}}}
                               .dump();
  const auto refused = read_bridge_message(bridge_message_from_json(json, &id), kToken, "tallowby://localhost/", kOrigin);
  ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(refused));
  // rfind with position 0 returning 0 checks that the text starts with this prefix.
  EXPECT_EQ(std::get<BridgeRefusal>(refused).text.rfind("command `reveal_path` refused: the argument record of", 0), 0u);
}

TEST(Bridge, AMessagePostedAsJsonReadsAsTheSameRecord) {
  // Starting at -1 shows that the parser writes the id it reads.
  long long id = -1;
  const BridgeMessage m = bridge_message_from_json(
      R"({"token":"t","id":7,"kind":"invoke","command":"c","args":"{\"a\":1}","detached":["k","v\u0000w","odd"]})", &id);
  EXPECT_TRUE(m.is_object);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(m.token, "t");
  EXPECT_EQ(m.command, "c");
  EXPECT_EQ(m.args, R"({"a":1})");
  // The detached array is read two items at a time. The trailing unpaired "odd" is dropped, and
  // the escaped NUL stays inside the value, giving three bytes.
  EXPECT_EQ(m.detached, (std::vector<DetachedArg>{{"k", std::string("v\0w", 3)}}));

  struct Case {
    std::string json;
    bool is_object;
    std::string token;
  };
  // Text that is not a JSON object, including broken and empty input, gives is_object false. An
  // object whose fields have the wrong types still counts as an object, with those fields empty.
  const std::vector<Case> odd = {
      {R"("a string")", false, ""},
      {"[1,2]", false, ""},
      {"{broken", false, ""},
      {"", false, ""},
      {R"({"token":5,"id":"7","kind":["invoke"]})", true, ""},  // wrong types read as missing
  };
  for (const auto& c : odd) {
    const BridgeMessage got = bridge_message_from_json(c.json, &id);
    EXPECT_EQ(got.is_object, c.is_object) << c.json;
    EXPECT_EQ(got.token, c.token) << c.json;
    // The id is reset to 0 on every failed read, even though the previous parse left 7 in it.
    EXPECT_EQ(id, 0) << c.json;
    EXPECT_TRUE(std::holds_alternative<BridgeRefusal>(read_bridge_message(got, kToken, "tallowby://localhost/", kOrigin)))
        << c.json;
  }
  // The reply carries the call's id alongside ok and text.
  EXPECT_EQ(nlohmann::json::parse(reply_json(9, true, "fine")),
            (nlohmann::json{{"id", 9}, {"ok", true}, {"text", "fine"}}));
}

TEST(Bridge, PluginsAndCommandsWithoutAHandlerAreRefusedByName) {
  std::vector<std::string> seen;
  // Each entry is a name, an unread string, a handler and an optional flag. The flag set to false
  // marks a plug-in the page may not call.
  const std::vector<Plugin> plugins = {
      {"opener", "", [&](std::string_view op, std::string_view arg) {
         seen.push_back(std::string(op) + " " + std::string(arg));
         return PluginReply{true, "opened"};
       }},
      {"silent", "", nullptr},
      {"shell-only", "", [&](std::string_view, std::string_view) { return PluginReply{true, "should not run"}; }, false},
  };
  // call_plugin hands the operation and argument to the named plug-in's handler and returns its
  // reply as it is.
  const PluginReply opened = call_plugin(plugins, {"opener", "open", "mailto:a@b"});
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.text, "opened");
  EXPECT_EQ(seen, (std::vector<std::string>{"open mailto:a@b"}));
  // Page script cannot reach a plug-in only the shell may call.
  for (const std::string name : {"silent", "missing", "shell-only"}) {
    const PluginReply refused = call_plugin(plugins, {name, "open", "x"});
    EXPECT_FALSE(refused.ok);
    // A null handler, an unknown name and a shell-only plug-in all give the same "not found" text.
    EXPECT_EQ(refused.text, "plugin " + name + " not found");
  }

  std::promise<test::CallOutcome> done;
  auto outcome = done.get_future();
  // With a default Config, no handler exists for "frobnicate". The refusal arrives through the
  // promise given to RecordingCall, so outcome.get() waits for it.
  dispatch_call(Config{}, std::make_unique<test::RecordingCall>("frobnicate", "{}", std::move(done)));
  EXPECT_EQ(outcome.get(), test::refused("Command frobnicate not found"));

  // The overload without an id still escapes quotes inside the text, and they survive the JSON
  // round trip.
  EXPECT_EQ(nlohmann::json::parse(reply_json(false, "no \"way\"")), (nlohmann::json{{"ok", false}, {"text", "no \"way\""}}));
}

TEST(Navigation, OnlyOurOriginLoadsAndOnlyWebLinksTheUserFollowedLeave) {
  struct Case {
    std::string uri;
    bool new_window;
    bool gesture;
    bool load;
    bool hand_over;
  };
  // Every case that hands over has a gesture. The same https link without one, or tel: without
  // one, stays put, and file:, javascript: and empty URIs never load or leave.
  const std::vector<Case> cases = {
      {"tallowby://localhost/", false, false, true, false},
      {"tallowby://localhost/index.html#x", false, true, true, false},
      {"tallowby://localhost/", true, true, false, false},  // no second window, even of ours
      {"tallowby://localhost.evil/", false, true, false, false},
      {"https://example.com/", false, true, false, true},
      {"http://example.com/", true, true, false, true},
      {"mailto:a@example.com", true, true, false, true},  // mail and phone links leave too, when clicked
      {"tel:+123", true, false, false, false},
      {"https://example.com/", false, false, false, false},  // a page's own redirect stays put
      {"file:///etc/passwd", false, true, false, false},
      {"javascript:alert(1)", false, true, false, false},
      {"", false, true, false, false},
  };
  for (const auto& c : cases) {
    const NavigationVerdict v = judge_navigation(c.uri, kOrigin, c.new_window, c.gesture);
    EXPECT_EQ(v.load, c.load) << c.uri;
    EXPECT_EQ(v.hand_to_desktop, c.hand_over) << c.uri;
  }
  // An https origin of our own is never handed to the browser.
  EXPECT_FALSE(judge_navigation("https://app.localhost/x", "https://app.localhost", true, true).hand_to_desktop);

  std::vector<std::string> opened;
  // hand_to_opener looks up the plug-in named "opener" among several and calls it with operation
  // "open" and the URI. The "other" handler records nothing, so only one entry appears.
  hand_to_opener({{"other", "", [&](auto, auto) { return PluginReply{}; }},
                  {"opener", "", [&](std::string_view op, std::string_view arg) {
                     opened.push_back(std::string(op) + " " + std::string(arg));
                     return PluginReply{true, ""};
                   }}},
                 "https://example.com/");
  EXPECT_EQ(opened, (std::vector<std::string>{"open https://example.com/"}));
}

TEST(DropEvent, CarriesThePathsInDropOrder) {
  const std::vector<std::string> paths = {"/tmp/b \"q\"", "/tmp/a", "C:\\Users\\文件"};
  // The paths keep their order and come through the JSON intact, including quotes, backslashes and
  // non-ASCII text.
  EXPECT_EQ(nlohmann::json::parse(drop_event_payload(paths)), (nlohmann::json{{"paths", paths}}));
  // An empty list gives the same payload as kDragEnterPayload.
  EXPECT_EQ(nlohmann::json::parse(drop_event_payload({})), nlohmann::json::parse(kDragEnterPayload));
}

TEST(EventBatcher, SchedulesOnceAndCapsBatchesAndRunsInFlight) {
  // A page that answers at once, on a clock that stands still: runs overlap up to the cap.
  const auto now = EventBatcher::Clock::now();
  // The first argument caps each batch at 3 events. The fixed clock keeps time out of the
  // scheduling.
  EventBatcher events(3, [now] { return now; });
  // push returns true only when the caller must schedule a delivery. Here nothing is scheduled and
  // no run is in flight.
  EXPECT_TRUE(events.push("w", "0"));
  ASSERT_TRUE(events.take());
  // delivered marks one run finished and returns true only when queued events now need a delivery
  // scheduled.
  EXPECT_FALSE(events.delivered()) << "nothing queued meanwhile";
  EXPECT_TRUE(events.push("a", "1"));
  for (int i = 2; i <= 7; ++i) EXPECT_FALSE(events.push("a", std::to_string(i))) << "one delivery is scheduled already";
  auto first = events.take();
  ASSERT_TRUE(first);
  // Seven queued events are taken as 3 + 3 + 1, with schedule_more set while events remain after a
  // batch. Payload text is spliced raw into the array, so "1" appears as the number 1.
  EXPECT_EQ(nlohmann::json::parse(first->json), nlohmann::json::parse(R"([["a",1],["a",2],["a",3]])"));
  EXPECT_TRUE(first->schedule_more);
  auto second = events.take();
  ASSERT_TRUE(second);
  EXPECT_EQ(nlohmann::json::parse(second->json), nlohmann::json::parse(R"([["a",4],["a",5],["a",6]])"));
  auto third = events.take();
  ASSERT_TRUE(third);
  // Compared as text: the batch JSON has no whitespace.
  EXPECT_EQ(third->json, R"([["a",7]])");
  EXPECT_FALSE(third->schedule_more);
  EXPECT_FALSE(events.take()) << "nothing queued";

  // Four runs in flight: a fifth waits for one of them to finish.
  EXPECT_TRUE(events.push("b", ""));
  // Trace: the three batches above left three runs in flight, and this take makes a fourth, which
  // reaches kMaxInFlight.
  ASSERT_TRUE(events.take());
  EXPECT_FALSE(events.push("c", "null")) << "at the cap, nothing more is scheduled";
  EXPECT_TRUE(events.delivered()) << "a finished run lets the waiting event go";
  auto waited = events.take();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->json, R"([["c",null]])");
  // Four runs are in flight again after the "c" batch, so kMaxInFlight finishes bring the count
  // back to zero with nothing queued.
  for (int i = 0; i < EventBatcher::kMaxInFlight; ++i) EXPECT_FALSE(events.delivered()) << "nothing left to send";
  EXPECT_TRUE(events.push("d", "{}")) << "with every run done a new event is scheduled at once";
}

// A main loop in miniature: the batcher's scheduling requests and the runs' completions are
// tasks on one thread, as on the backends; producers push from their own threads.
TEST(EventBatcher, UnderLoadFromManyThreadsEveryEventArrivesOnceInOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  // A batch cap of 64, with the real clock.
  EventBatcher events(64);
  std::mutex mutex;
  std::condition_variable wake;
  // Producers only append to tasks, and this thread alone runs them, like the backends' main loop.
  std::deque<bool> tasks;  // true: deliver, false: a run finished
  auto post = [&](bool deliver) {
    {
      const std::lock_guard lock(mutex);
      tasks.push_back(deliver);
    }
    wake.notify_one();
  };
  std::vector<int> next(kThreads, 0);
  std::size_t received = 0;
  std::size_t largest = 0;
  int in_flight = 0;
  int most_in_flight = 0;
  bool order_kept = true;

  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // A producer posts a delivery only when push says one is needed. Any event left waiting
        // must therefore be picked up by a delivered or schedule_more signal, or the wait below
        // stalls.
        if (events.push("change", nlohmann::json{{"t", t}, {"i", i}}.dump())) post(true);
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received < std::size_t{kThreads} * kPerThread) {
    std::unique_lock lock(mutex);
    // wait_until returns false only if the deadline passes with no task. That means an event was
    // queued and no delivery was ever scheduled for it.
    ASSERT_TRUE(wake.wait_until(lock, deadline, [&] { return !tasks.empty(); })) << "stalled at " << received;
    const bool deliver = tasks.front();
    tasks.pop_front();
    lock.unlock();
    if (!deliver) {
      --in_flight;
      if (events.delivered()) post(true);
      continue;
    }
    auto batch = events.take();
    // A scheduled delivery can find the queue already emptied by an earlier take; it is then
    // skipped and never counted as a run.
    if (!batch) continue;
    if (batch->schedule_more) post(true);
    ++in_flight;
    most_in_flight = std::max(most_in_flight, in_flight);
    const auto items = nlohmann::json::parse(batch->json);
    largest = std::max(largest, items.size());
    for (const auto& item : items) {
      // Each producer's events carry a rising i, so per-thread order holds if each one matches
      // that thread's next expected count.
      auto& expected = next[item[1]["t"].get<int>()];
      order_kept = order_kept && item[0] == "change" && item[1]["i"].get<int>() == expected;
      ++expected;
      ++received;
    }
    post(false);  // the run finishes later, after whatever is queued by now
  }
  // All events have arrived by now, but a producer may still be inside post after its last push,
  // so joining waits for it.
  for (auto& p : producers) p.join();
  EXPECT_TRUE(order_kept);
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
  EXPECT_LE(largest, 64u);
  EXPECT_LE(most_in_flight, EventBatcher::kMaxInFlight);
  // Once every event has been received and all the joins are done, the batcher holds nothing more.
  EXPECT_FALSE(events.take()) << "nothing left behind";
}

}  // namespace
}  // namespace tallowby::shell
