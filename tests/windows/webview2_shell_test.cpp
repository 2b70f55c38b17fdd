// The WebView2 shell's facilities against test doubles of the SDK's own interfaces: the asset
// host, the bridge, host events, navigation, drops and start-up failures.
#include <windows.h>
#include <shlobj.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/shell/webview2_internal.hpp"

namespace tallowby::shell::webview2 {
namespace {

// Copies the text into a CoTaskMemAlloc buffer with a trailing NUL. COM convention makes the
// caller of an LPWSTR out-parameter free it with CoTaskMemFree, so each fake getter hands over a
// fresh copy rather than a pointer into its own string.
LPWSTR co_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return out;
}

// IUnknown for a test double of interface I.
template <class I>
class Fake : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(I))) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Atomic count, so AddRef and Release from producer threads and the test thread stay consistent.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Deletes itself when the count reaches zero. Deletion goes through the virtual destructor
  // below, so derived cleanup such as FileDrop freeing its HGLOBAL runs.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Fake() = default;

 private:
  // Starts at 1: a freshly constructed double already holds the one reference its creator owns.
  std::atomic<ULONG> refs_{1};
};

// Attach adopts the initial count of 1 without an AddRef. Plain assignment would raise it to 2,
// and the double would never be freed.
template <class T, class... A>
ComPtr<T> make(A&&... a) {
  ComPtr<T> p;
  p.Attach(new T(std::forward<A>(a)...));
  return p;
}

// ---- the asset host ----

class FakeResponse final : public Fake<ICoreWebView2WebResourceResponse> {
 public:
  // Each field is filled straight from CreateWebResourceResponse's arguments, so a test can read
  // back exactly what the handler asked for.
  ComPtr<IStream> content;
  int status = 0;
  std::wstring reason, headers;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return content.CopyTo(out); }
  // The comma operator stores the value and then yields S_OK; the other one-line fakes use the
  // same form.
  HRESULT STDMETHODCALLTYPE put_Content(IStream* in) override { return content = in, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return *out = status, S_OK; }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int in) override { return status = in, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return *out = co_string(reason), S_OK; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR in) override { return reason = in, S_OK; }

  // Returns the whole stream as bytes, or empty when no stream was set. It seeks to the start
  // first, because the writer may have left the position at the end. It then reads 4096-byte
  // chunks until a read fails or returns 0 bytes.
  std::string body() const {
    std::string out;
    if (!content) return out;
    const LARGE_INTEGER start{};
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
    return out;
  }
};

class FakeEnvironment final : public Fake<ICoreWebView2Environment> {
 public:
  // HRESULT passed to the controller completion handler; the start-up test sets it per case to
  // make controller creation fail.
  HRESULT controller_result = S_OK;
  int controllers_asked = 0;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    ++controllers_asked;
    // Completes synchronously with a null controller, so a failure code reaches the handler before
    // CreateCoreWebView2Controller returns.
    return handler->Invoke(controller_result, nullptr);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    // Builds a FakeResponse recording content, status, reason and headers verbatim. Detach then
    // transfers its single reference to *out.
    auto response = make<FakeResponse>();
    response->content = content;
    response->status = status;
    response->reason = reason;
    response->headers = headers;
    *out = response.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override { return *out = co_string(L"1.0"), S_OK; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

class FakeRequest final : public Fake<ICoreWebView2WebResourceRequest> {
 public:
  // The request reports only its URI and GET; get_Content gives a null stream, as for a request
  // without a body.
  explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return *out = co_string(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return *out = co_string(L"GET"), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return *out = nullptr, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

 private:
  std::wstring uri_;
};

class FakeRequestArgs final : public Fake<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // response stays null until put_Response is called. A null response after the handler returns
  // means it left the request alone, and WebView2 would fetch it normally.
  explicit FakeRequestArgs(std::wstring uri) : request_(make<FakeRequest>(std::move(uri))) {}
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override { return request_.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override { return response.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* in) override { return response = in, S_OK; }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  // Every request reports the document resource context.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    return *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, S_OK;
  }

 private:
  ComPtr<FakeRequest> request_;
};

// Finds the first asset whose path ends in ".js". If there is none, it records a non-fatal failure
// and returns the first asset so the test can carry on and fail on the comparisons.
const Asset& script_asset() {
  for (const Asset& a : page_assets()) {
    if (a.path.ends_with(".js")) return a;
  }
  ADD_FAILURE() << "the page has no script";
  return page_assets().front();
}

TEST(Webview2AssetHost, AnswersOurOriginFromThePagesTableByTheFallbackRule) {
  const auto assets = page_assets();
  auto environment = make<FakeEnvironment>();
  // The decompressed entry document is the body every fallback case expects.
  const auto entry = decompress(*find_asset(assets, kEntryDocument));
  ASSERT_TRUE(entry);
  const Asset& script = script_asset();
  const auto script_body = decompress(script);
  ASSERT_TRUE(script_body);
  const std::wstring script_path = wide(script.path);
  // The script's path with its last separator escaped: it decodes to the same name.
  const std::size_t slash = script_path.rfind(L'/');
  // Splices "%2F" in place of the last '/'. For example "/assets/app.js" becomes
  // "/assets%2Fapp.js", which must still be served as the script.
  const std::wstring escaped = script_path.substr(0, slash) + L"%2F" + script_path.substr(slash + 1);
  struct Case {
    std::wstring uri;
    std::string body;
    std::wstring type;
  };
  // The bare origin, with or without its slash, serves the entry document. Query and fragment are
  // ignored when matching the script. Unknown routes, paths climbing upward through encoded "../"
  // segments, and a name with an encoded NUL before ".js" all fall back to the entry document as
  // HTML.
  const std::vector<Case> cases = {
      {L"https://tallowby.localhost/", *entry, L"text/html"},
      {L"https://tallowby.localhost", *entry, L"text/html"},
      {L"https://tallowby.localhost" + script_path + L"?v=2#x", *script_body, L"text/javascript"},
      {L"https://tallowby.localhost" + escaped, *script_body, L"text/javascript"},
      {L"https://tallowby.localhost/settings/route", *entry, L"text/html"},
      {L"https://tallowby.localhost/..%2F..%2Fwindows%2Fwin.ini", *entry, L"text/html"},
      {L"https://tallowby.localhost/index.html%00.js", *entry, L"text/html"},
  };
  // For every case the handler returns S_OK with a 200 response. The body must equal the
  // decompressed asset. The headers must be exactly Content-Type and then Content-Length of the
  // decompressed size, joined by CRLF with no trailing CRLF.
  for (const auto& c : cases) {
    auto args = make<FakeRequestArgs>(c.uri);
    ASSERT_EQ(answer_resource_request(environment.Get(), args.Get(), assets), S_OK);
    ASSERT_TRUE(args->response) << utf8(c.uri);
    auto* response = static_cast<FakeResponse*>(args->response.Get());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body(), c.body) << utf8(c.uri);
    EXPECT_EQ(response->headers,
              L"Content-Type: " + c.type + L"\r\nContent-Length: " + std::to_wstring(c.body.size()));
  }
}

TEST(Webview2AssetHost, LeavesOtherOriginsAloneAndAnswersDamageWithoutTheNetwork) {
  const auto assets = page_assets();
  auto environment = make<FakeEnvironment>();
  // A host with an extra suffix, another host, an escaped slash inside the authority, plain http
  // and a non-default port are all foreign: S_OK and no response.
  for (const std::wstring uri : {L"https://tallowby.localhost.evil.example/", L"https://example.com/",
                                 L"https://tallowby.localhost%2Fassets/x.js",
                                 L"http://tallowby.localhost/", L"https://tallowby.localhost:444/"}) {
    auto args = make<FakeRequestArgs>(uri);
    EXPECT_EQ(answer_resource_request(environment.Get(), args.Get(), assets), S_OK);
    EXPECT_FALSE(args->response) << utf8(uri);
  }
  // Bumping every size by one makes each table entry disagree with its data. The root request must
  // then get a 500 answer rather than no response, so it is still answered locally.
  std::vector<Asset> damaged(assets.begin(), assets.end());
  for (Asset& a : damaged) a.size += 1;  // the table disagrees with the data
  auto args = make<FakeRequestArgs>(L"https://tallowby.localhost/");
  EXPECT_EQ(answer_resource_request(environment.Get(), args.Get(), damaged), S_OK);
  ASSERT_TRUE(args->response);
  EXPECT_EQ(static_cast<FakeResponse*>(args->response.Get())->status, 500);
}

// ---- the bridge ----

class FakeMessageArgs final : public Fake<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The message is kept widened to UTF-16. TryGetWebMessageAsString fails with E_INVALIDARG, so
  // the bridge has to read the JSON form.
  FakeMessageArgs(std::wstring source, std::string json) : source_(std::move(source)), json_(wide(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return *out = co_string(source_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return *out = co_string(json_), S_OK; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return *out = nullptr, E_INVALIDARG; }

 private:
  std::wstring source_, json_;
};

// The token the rig's Bridge is built with; a message must carry exactly this string to be
// accepted.
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

struct BridgeRig {
  // Every reply the bridge posts, parsed back into JSON in the order posted.
  std::vector<nlohmann::json> posted;
  // Calls handed to dispatch are kept here, so a test decides when each is answered, refused or
  // destroyed unanswered.
  std::vector<std::unique_ptr<CommandCall>> calls;
  std::shared_ptr<ViewPorts> view = std::make_shared<ViewPorts>();
  Config config;
  alignas(16) char state_stand_in[16] = {};  // never touched: the dispatch below keeps the call
  std::unique_ptr<Bridge> bridge;

  BridgeRig() {
    // Runs UI tasks inline, so replies land in posted before send returns.
    view->on_ui = [](std::function<void()> task) { task(); };
    view->post_json = [this](const std::string& json) { posted.push_back(nlohmann::json::parse(json)); };
    config.managed_state = reinterpret_cast<AppState*>(state_stand_in);
    // Dispatch ignores the AppState reference and only stores the call.
    config.dispatch = [this](std::unique_ptr<CommandCall> call, AppState&) { calls.push_back(std::move(call)); };
    // A single plugin, "opener". It reports success only for operation "open" and replies with
    // "opened " followed by the argument.
    config.plugins.push_back({"opener", "", [](std::string_view op, std::string_view arg) {
                                return PluginReply{op == "open", "opened " + std::string(arg)};
                              }});
    // The Bridge gets the rig's config, the token and the shared view ports; the view's callbacks
    // capture this, so the rig must outlive any reply.
    bridge = std::make_unique<Bridge>(config, std::string(kToken), view);
  }
  // Serialises the message and wraps it with the given source origin. on_message must return S_OK
  // even when it refuses the message.
  void send(std::wstring source, nlohmann::json message) {
    auto args = make<FakeMessageArgs>(std::move(source), message.dump());
    ASSERT_EQ(bridge->on_message(args.Get()), S_OK);
  }
};

TEST(Webview2Bridge, RefusesMessagesWithoutTheTokenOrFromAnotherOrigin) {
  BridgeRig rig;
  const nlohmann::json good = {{"token", kToken}, {"kind", "invoke"}, {"command", "watch_folder"}, {"args", "{}"}};
  // Returns a copy of the good message with one key replaced.
  auto with = [&](const char* key, nlohmann::json value) {
    auto m = good;
    m[key] = std::move(value);
    return m;
  };
  struct Case {
    std::wstring source;
    nlohmann::json message;
  };
  // Cases: a different token, a non-string token, a missing token, a foreign origin, a host with
  // an extra suffix, plain http and about:blank. Each one otherwise matches the good message.
  const std::vector<Case> cases = {
      {L"https://tallowby.localhost/", with("token", "ffeeddccbbaa99887766554433221100")},
      {L"https://tallowby.localhost/", with("token", 42)},
      {L"https://tallowby.localhost/", nlohmann::json{{"kind", "invoke"}, {"command", "watch_folder"}}},
      {L"https://evil.example/", good},
      {L"https://tallowby.localhost.evil.example/", good},
      {L"http://tallowby.localhost/", good},
      {L"about:blank", good},
  };
  // Ids start at 1 so each refusal can be matched to its case; a refusal still carries the
  // message's id.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto message = cases[i].message;
    message["id"] = i + 1;
    rig.send(cases[i].source, message);
  }
  EXPECT_TRUE(rig.calls.empty()) << "nothing reached the commands";
  ASSERT_EQ(rig.posted.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Every refusal has ok false and the same text, whatever the reason.
    EXPECT_EQ(rig.posted[i], (nlohmann::json{{"id", i + 1}, {"ok", false}, {"text", "the host answers only its own page"}}))
        << utf8(cases[i].source);
  }
}

TEST(Webview2Bridge, CallsReachTheCommandsAndEveryReplyCarriesItsId) {
  BridgeRig rig;
  // "args" is a JSON string passed through unparsed; "detached" holds a name and value pair the
  // call returns once through take_detached_args.
  rig.send(L"https://tallowby.localhost/index.html",
           {{"token", kToken}, {"id", 7}, {"kind", "invoke"}, {"command", "save"}, {"args", R"({"a":1})"},
            {"detached", {"text", "long text"}}});
  // Without "args" the call still reaches dispatch, and its args read as "{}".
  rig.send(L"https://tallowby.localhost/", {{"token", kToken}, {"id", 8}, {"kind", "invoke"}, {"command", "other"}});
  // Plugin messages are answered at once from the plugin's reply and never reach dispatch.
  rig.send(L"https://tallowby.localhost/",
           {{"token", kToken}, {"id", 9}, {"kind", "plugin"}, {"plugin", "opener"}, {"operation", "open"},
            {"argument", "https://example.com"}});
  // An unknown kind is refused at once.
  rig.send(L"https://tallowby.localhost/", {{"token", kToken}, {"id", 10}, {"kind", "eval"}});
  ASSERT_EQ(rig.calls.size(), 2u);
  EXPECT_EQ(rig.calls[0]->name(), "save");
  EXPECT_EQ(rig.calls[0]->args(), R"({"a":1})");
  EXPECT_EQ(rig.calls[0]->take_detached_args(), (std::vector<DetachedArg>{{"text", "long text"}}));
  EXPECT_EQ(rig.calls[1]->args(), "{}");
  // Answers are sent in the order the test gives them, not the order the calls arrived.
  rig.calls[1]->refuse("Command other not found");
  rig.calls[0]->answer(R"({"code":0})");
  // A call settles once; this second answer on call 7 must post nothing.
  rig.calls[0]->refuse("a second answer is never sent");
  // Destroying calls that were already answered posts nothing more.
  rig.calls.clear();  // nothing left unanswered
  // Ids 9 and 10 come first because they were answered during send. Then 8 and 7 follow in the
  // order the test settled them.
  const std::vector<nlohmann::json> expected = {
      {{"id", 9}, {"ok", true}, {"text", "opened https://example.com"}},
      {{"id", 10}, {"ok", false}, {"text", "unknown bridge message"}},
      {{"id", 8}, {"ok", false}, {"text", "Command other not found"}},
      {{"id", 7}, {"ok", true}, {"text", R"({"code":0})"}},
  };
  EXPECT_EQ(rig.posted, expected);

  // A call the host drops without an answer still settles the page's promise.
  rig.send(L"https://tallowby.localhost/", {{"token", kToken}, {"id", 11}, {"kind", "invoke"}, {"command", "x"}});
  // Destroying the unanswered call 11 posts a failure reply with its id, so the page's promise
  // still settles.
  rig.calls.clear();
  EXPECT_EQ(rig.posted.back(), (nlohmann::json{{"id", 11}, {"ok", false}, {"text", "the host dropped the call"}}));
}

// ---- host events ----

// The window's thread in miniature: tasks and script completions run in order on the test's
// thread, while producers emit from their own.
struct Loop {
  // Guards tasks; producers post from their own threads while run_one pops on the test thread.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  // The lock is released before notify_one, so the woken thread does not block on it at once.
  void post(std::function<void()> task) {
    {
      const std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
  }
  // Waits until a task exists or the deadline passes, and returns false on timeout. The task runs
  // with the lock released, so it may post more tasks without deadlock.
  bool run_one(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    if (!wake.wait_until(lock, deadline, [&] { return !tasks.empty(); })) return false;
    auto task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    task();
    return true;
  }
};

// The script must be exactly head + JSON string literal + tail. The literal is parsed once to get
// a string, and that string is parsed again to get the batch array. For example, the middle
// "\"[[\\\"data\\\",{}]]\"" yields [["data",{}]].
nlohmann::json batch_of(const std::string& script) {
  constexpr std::string_view head = "window.__tallowby_deliver__(JSON.parse(";
  constexpr std::string_view tail = "));undefined";
  EXPECT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script.substr(0, 80);
  const auto literal = script.substr(head.size(), script.size() - head.size() - tail.size());
  return nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>());
}

TEST(Webview2HostEvents, UnderLoadEveryEventArrivesOnceInOrderInBoundedBatches) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  Loop loop;
  // running counts scripts whose completion has not yet run; most_running is its peak, and scripts
  // counts every run.
  int running = 0, most_running = 0, scripts = 0;
  // next[t] is the index expected next from producer t.
  std::vector<int> next(kThreads, 0);
  bool in_order = true;
  std::size_t received = 0, largest = 0;
  auto view = std::make_shared<ViewPorts>();
  view->on_ui = [&](std::function<void()> task) { loop.post(std::move(task)); };
  view->run_script = [&](const std::string& script, std::function<void(bool)> done) {
    ++scripts;
    most_running = std::max(most_running, ++running);
    const auto batch = batch_of(script);
    largest = std::max(largest, batch.size());
    for (const auto& item : batch) {
      // Each item is [event, payload]. The payload's "t" picks the producer, and its "i" must
      // equal that producer's next index, so any loss, duplicate or reordering clears in_order.
      int& expected = next[item[1]["t"].get<int>()];
      in_order = in_order && item[0] == "data" && item[1]["i"].get<int>() == expected;
      ++expected;
      ++received;
    }
    // The page finishes the run later, after whatever is queued by then.
    loop.post([&running, done] {
      --running;
      done(true);
    });
  };
  // 100 is the bound checked below as the largest batch.
  HostEvents events(100, view);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    // Four threads each emit 5000 events concurrently, tagged with their thread index and sequence
    // number.
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) events.emit("data", nlohmann::json{{"t", t}, {"i", i}}.dump());
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (received < std::size_t{kThreads} * kEach) ASSERT_TRUE(loop.run_one(deadline)) << "stalled at " << received;
  for (auto& p : producers) p.join();
  // With a deadline of now, this drains only completions already queued and never waits.
  while (loop.run_one(std::chrono::steady_clock::now())) {
  }
  EXPECT_TRUE(in_order);
  // Every producer's count must reach exactly 5000.
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
  EXPECT_LE(largest, 100u);
  EXPECT_LE(most_running, EventBatcher::kMaxInFlight);
  // Fewer than 2000 runs for 20000 events means batches average more than ten events.
  EXPECT_LT(scripts, kThreads * kEach / 10) << "events travel in batches, not one run each";
  EXPECT_EQ(running, 0);
}

// ---- navigation ----

class FakeNavigation final : public Fake<ICoreWebView2NavigationStartingEventArgs> {
 public:
  FakeNavigation(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  // Records the last put_Cancel value.
  bool cancelled = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return *out = co_string(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return *out = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return *out = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return *out = cancelled, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL in) override { return cancelled = in != FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return *out = 1, S_OK; }

 private:
  std::wstring uri_;
  BOOL user_;
};

class FakeNewWindow final : public Fake<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  FakeNewWindow(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  // handled and window_given record what the handler set, so a test can see whether a window was
  // refused or supplied.
  bool handled = false;
  bool window_given = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return *out = co_string(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return window_given = true, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override { return *out = nullptr, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL in) override { return handled = in != FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return *out = handled, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return *out = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

 private:
  std::wstring uri_;
  BOOL user_;
};

TEST(Webview2Navigation, OtherOriginsAreCancelledAndWebLinksTheUserFollowedGoToTheDesktop) {
  std::vector<std::string> opened;
  // The opener records each URI it is given and reports success.
  const std::vector<Plugin> plugins = {{"opener", "", [&](std::string_view, std::string_view uri) {
                                          opened.emplace_back(uri);
                                          return PluginReply{true, ""};
                                        }}};
  struct Case {
    std::wstring uri;
    bool user;
    bool cancelled;
    bool opened;
  };
  // Our own origin is never cancelled. Other web origins, including a host with an extra suffix,
  // are cancelled, and they go to the opener only when the user started the navigation. file: and
  // javascript: URIs are cancelled and never opened, even when the user started them.
  const std::vector<Case> cases = {
      {L"https://tallowby.localhost/", false, false, false},
      {L"https://tallowby.localhost/index.html?x#y", true, false, false},
      {L"https://example.com/docs", true, true, true},
      {L"https://example.com/redirect", false, true, false},
      {L"https://tallowby.localhost.evil.example/", true, true, true},
      {L"file:///C:/Users/me/dropped.txt", true, true, false},
      {L"javascript:alert(1)", true, true, false},
  };
  for (const auto& c : cases) {
    opened.clear();
    auto args = make<FakeNavigation>(c.uri, c.user);
    EXPECT_EQ(on_navigation_starting(args.Get(), plugins), S_OK);
    EXPECT_EQ(args->cancelled, c.cancelled) << utf8(c.uri);
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << utf8(c.uri);
    // Guarded so a failed count check does not index an empty vector.
    if (c.opened && !opened.empty()) {
      EXPECT_EQ(opened[0], utf8(c.uri));
    }
  }
}

TEST(Webview2Navigation, ANewWindowIsRefused) {
  std::vector<std::string> opened;
  const std::vector<Plugin> plugins = {{"opener", "", [&](std::string_view, std::string_view uri) {
                                          opened.emplace_back(uri);
                                          return PluginReply{true, ""};
                                        }}};
  // Each tuple is uri, user-initiated, and expected hand-over. Every request is marked handled
  // with no window supplied; only a user-initiated link to another origin goes to the opener.
  for (const auto& [uri, user, hand_over] : std::vector<std::tuple<std::wstring, bool, bool>>{
           {L"https://tallowby.localhost/", true, false},
           {L"https://example.com/", true, true},
           {L"https://example.com/", false, false}}) {
    opened.clear();
    auto args = make<FakeNewWindow>(uri, user);
    EXPECT_EQ(on_new_window_requested(args.Get(), plugins), S_OK);
    EXPECT_TRUE(args->handled) << utf8(uri);
    EXPECT_FALSE(args->window_given) << utf8(uri);
    EXPECT_EQ(opened.size(), hand_over ? 1u : 0u) << utf8(uri);
  }
}

// ---- drops ----

// A data object holding a CF_HDROP list, as Explorer's drag source hands it over.
class FileDrop final : public Fake<IDataObject> {
 public:
  // Builds a DROPFILES block: the header, then each name with its NUL, then one extra NUL ending
  // the list. pFiles is the offset of the list, right after the header, and fWide marks it UTF-16.
  // GHND zeroes the memory, so the drop point and fNC are zero.
  explicit FileDrop(const std::vector<std::wstring>& names, bool offer_files = true) : offer_files_(offer_files) {
    std::wstring list;
    for (const auto& name : names) list += name + L'\0';
    list += L'\0';
    const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    global_ = ::GlobalAlloc(GHND, bytes);
    auto* header = static_cast<DROPFILES*>(::GlobalLock(global_));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES)));
    ::GlobalUnlock(global_);
  }
  // Frees the block this object allocated; copies handed out by GetData belong to their receivers.
  ~FileDrop() override { ::GlobalFree(global_); }

  // Each call hands out a fresh copy with pUnkForRelease null, so the receiver owns and frees it,
  // and later calls still find the original intact.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    const SIZE_T size = ::GlobalSize(global_);
    HGLOBAL copy = ::GlobalAlloc(GHND, size);
    std::memcpy(::GlobalLock(copy), ::GlobalLock(global_), size);
    ::GlobalUnlock(copy);
    ::GlobalUnlock(global_);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Offers only CF_HDROP in an HGLOBAL, and nothing at all when offer_files is false.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return offer_files_ && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  // ptd is cleared even on failure, as the IDataObject contract asks.
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  HGLOBAL global_ = nullptr;
  bool offer_files_;
};

TEST(Webview2Drops, FilesDroppedOnTheWindowBecomeTheThreeDragEvents) {
  std::vector<std::pair<std::string, nlohmann::json>> told;
  // Collects each event name with its payload parsed as JSON, in the order the target reports
  // them.
  auto target = make<DropTarget>([&](std::string_view event, std::string payload) {
    told.emplace_back(std::string(event), nlohmann::json::parse(payload));
  });
  // 0xD800 is a high surrogate with no low half after it, so this name cannot be converted to
  // UTF-8.
  const std::wstring lone_surrogate = std::wstring(L"C:\\bad") + wchar_t(0xD800) + L"name";
  // Non-ASCII, UNC, unconvertible, relative and second-drive names. The drop keeps only the
  // absolute names that convert, in their original order.
  auto files = make<FileDrop>(std::vector<std::wstring>{L"C:\\Users\\me\\文件夹 #1", L"\\\\server\\share\\x", lone_surrogate,
                                                       L"relative\\name", L"D:\\second"});
  // The source offers copy and move; the target must narrow that to copy on both enter and drop.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  const POINTL at{10, 10};
  ASSERT_EQ(target->DragEnter(files.Get(), 0, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  ASSERT_EQ(target->DragOver(0, at, &effect), S_OK);
  ASSERT_EQ(target->Drop(files.Get(), 0, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  ASSERT_EQ(target->DragEnter(files.Get(), 0, at, &effect), S_OK);
  ASSERT_EQ(target->DragLeave(), S_OK);
  // drag-enter carries an empty path list rather than the files; only drag-drop lists them, and
  // drag-leave has a null payload.
  const std::vector<std::pair<std::string, nlohmann::json>> expected = {
      {"drag-enter", {{"paths", nlohmann::json::array()}}},
      {"drag-drop", {{"paths", {"C:\\Users\\me\\文件夹 #1", "\\\\server\\share\\x", "D:\\second"}}}},
      {"drag-enter", {{"paths", nlohmann::json::array()}}},
      {"drag-leave", nullptr},
  };
  EXPECT_EQ(told, expected);

  // Something that is not a file list is refused and never told.
  told.clear();
  // An empty list whose object refuses CF_HDROP: enter must return S_OK with DROPEFFECT_NONE and
  // tell nothing.
  auto text = make<FileDrop>(std::vector<std::wstring>{}, false);
  ASSERT_EQ(target->DragEnter(text.Get(), 0, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  ASSERT_EQ(target->DragLeave(), S_OK);
  EXPECT_TRUE(told.empty());
}

// ---- start-up ----

FakeEnvironment* g_environment = nullptr;

// Fails the version query the way a machine without the runtime does, leaving the version null.
HRESULT STDAPICALLTYPE no_runtime(PCWSTR, LPWSTR* version) {
  *version = nullptr;
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
// Reports a version, so start-up proceeds to creating the environment.
HRESULT STDAPICALLTYPE a_runtime(PCWSTR, LPWSTR* version) {
  *version = co_string(L"131.0.2903.40");
  return S_OK;
}
// Completes the environment request synchronously with E_ACCESSDENIED and no environment.
HRESULT STDAPICALLTYPE environment_fails(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return done->Invoke(E_ACCESSDENIED, nullptr);
}
// Completes with the shared fake environment, reached through the global because a plain function
// pointer cannot capture it.
HRESULT STDAPICALLTYPE environment_made(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return done->Invoke(S_OK, g_environment);
}

TEST(Webview2Startup, EveryFailureToMakeTheWebViewEndsWith101) {
  auto environment = make<FakeEnvironment>();
  // Set before any case runs; environment_made reads it when it completes.
  g_environment = environment.Get();
  struct Case {
    const char* what;
    Loader loader;
    HRESULT controller;
    bool message_shown;
  };
  // The first case fails before any environment exists, the second at the environment and the
  // third at the controller, via controller_result.
  const std::vector<Case> cases = {
      {"no runtime", {&environment_made, &no_runtime}, S_OK, true},
      {"the environment fails", {&environment_fails, &a_runtime}, S_OK, false},
      {"the controller fails", {&environment_made, &a_runtime}, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), false},
  };
  for (const auto& c : cases) {
    // Only the controller case sets a failure; the other cases leave it at S_OK.
    environment->controller_result = c.controller;
    std::vector<int> ended;
    std::vector<std::wstring> shown;
    int ready = 0;
    start_web_views(c.loader, L"C:\\data", {nullptr}, {[&](const std::wstring& m) { shown.push_back(m); },
                                                       [&](int status) { ended.push_back(status); }},
                    [&](std::size_t, ICoreWebView2Environment*, ICoreWebView2Controller*) { ++ready; });
    // Every failure ends exactly once with status 101 and never reports a ready view. A message is
    // shown only when the runtime is missing.
    EXPECT_EQ(ended, std::vector<int>{101}) << c.what;
    EXPECT_EQ(ready, 0) << c.what;
    EXPECT_EQ(shown.size(), c.message_shown ? 1u : 0u) << c.what;
  }
  // The shown text must name the runtime, carry a phrase in each of two languages, and point to
  // the runtime's download page.
  const std::string message = utf8(no_runtime_message());
  EXPECT_NE(message.find("WebView2"), std::string::npos);
  EXPECT_NE(message.find("未找到"), std::string::npos);
  EXPECT_NE(message.find("is not installed"), std::string::npos);
  EXPECT_NE(message.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos);
}

}  // namespace
}  // namespace tallowby::shell::webview2
