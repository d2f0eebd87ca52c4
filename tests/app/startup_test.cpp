// The program as a whole: start-up, single instance, the HTTP surface and its
// guard, quitting and starting again.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "app/single_instance.hpp"
#include "base/json.hpp"
#include "process_util.hpp"
#include "shell/http_server.hpp"

using namespace velmora;
using velmora::testing::freePort;
using velmora::testing::patienceMs;
using velmora::testing::TempDir;
using velmora::testing::tempDir;
using velmora::testing::Velmora;

namespace {

// Tests the program at three depths. Version ordering and the request guard are called directly in
// the test process. The Running tests each start a real copy on a fresh data folder and talk to it
// over HTTP, event streams or a raw socket. The Program and SingleInstance tests start copies with
// their own folders, ports or signals, and judge them by exit status, log and saved state. Most
// checks depend on order: wait until the copy is ready, act, then read the answer, stream or file.
TEST(Versions, Order) {
  // The parts are compared as numbers from left to right: "23.9" is below "23.44" because 9 < 44,
  // although as text "9" sorts after "4". A part that is absent counts as zero, so "23.44" and
  // "23.44.0" are equal and neither is less. Text that is no number does not fail: "x.1" sorts
  // below "0.2", and an empty version below a real one.
  struct Case {
    const char *a, *b;
    bool less;
  } cases[] = {
      {"23.9", "23.44", true}, {"23.44", "23.44", false}, {"23.44", "23.44.0", false}, {"24", "23.44", false},
      {"23.44", "24", true},   {"", "23.44", true},       {"x.1", "0.2", true},        {"23.44.1", "23.44", false},
  };
  for (const auto& c : cases) EXPECT_EQ(versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Guard, RefusesOtherHostsAndChangesOrStreamsFromOtherPages) {
  ServerGuard g = guardFor(7480);
  auto req = [](std::string method, std::string path, httplib::Headers h) {
    httplib::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(h);
    // Gives each request in the table below a correct Host, so that the outcome depends on the
    // method, path, Origin and Sec-Fetch-Site alone. The Host check has its own cases further
    // down.
    r.headers.emplace("Host", "127.0.0.1:7480");
    return r;
  };
  using H = httplib::Headers;
  const H own = {{"Origin", "http://127.0.0.1:7480"}, {"Sec-Fetch-Site", "same-origin"}};
  // A page on another port of 127.0.0.1 is "same-site" to the browser.
  const H otherPort = {{"Origin", "http://127.0.0.1:9000"}, {"Sec-Fetch-Site", "same-site"}};
  // A browser sends no Origin with a plain image request, so the guard has to be able to refuse on
  // Sec-Fetch-Site alone.
  const H imgFromOtherPort = {{"Sec-Fetch-Site", "same-site"}};
  struct Case {
    const char* what;
    httplib::Request r;
    // What check returns: 0 lets the request through, anything else is the HTTP status to refuse
    // it with.
    int want;
  } cases[] = {
      {"own page", req("POST", "/api/cmd", own), 0},
      {"localhost origin", req("POST", "/api/cmd", {{"Origin", "http://localhost:7480"}}), 0},
      {"a program: no origin, no fetch site", req("POST", "/api/quit", {}), 0},
      {"typed into the address bar", req("GET", "/api/quit", {{"Sec-Fetch-Site", "none"}}), 0},
      {"the TV server's origin", req("POST", "/api/cmd", {{"Origin", "http://127.0.0.1:7481"}}), 403},
      {"post from elsewhere", req("POST", "/api/cmd", {{"Origin", "http://evil.example"}}), 403},
      {"cross-site fetch", req("POST", "/api/cmd", {{"Sec-Fetch-Site", "cross-site"}}), 403},
      {"post from another port", req("POST", "/api/cmd", otherPort), 403},
      {"same-site without origin", req("POST", "/api/cmd", imgFromOtherPort), 403},
      {"quit by an img on another port", req("GET", "/api/quit", imgFromOtherPort), 403},
      {"quit by GET with a null origin", req("GET", "/api/quit", {{"Origin", "null"}}), 403},
      {"rescan from another port", req("GET", "/api/rescan", imgFromOtherPort), 403},
      {"report from another port", req("GET", "/api/report", imgFromOtherPort), 403},
      {"tv from another port", req("GET", "/api/tv", imgFromOtherPort), 403},
      {"put from elsewhere", req("PUT", "/api/cmd", {{"Origin", "http://evil.example"}}), 403},
      {"delete from elsewhere", req("DELETE", "/api/cmd", {{"Origin", "http://evil.example"}}), 403},
      {"delete from another port", req("DELETE", "/api/cmd", imgFromOtherPort), 403},
      {"put from a program", req("PUT", "/api/cmd", {}), 0},
      {"own event stream", req("GET", "/events", {{"Sec-Fetch-Site", "same-origin"}}), 0},
      {"event stream from a program", req("GET", "/events", {}), 0},
      {"event stream from another port", req("GET", "/events", otherPort), 403},
      {"event stream cross-site", req("GET", "/events", {{"Sec-Fetch-Site", "cross-site"}}), 403},
      {"event stream with a foreign origin", req("GET", "/events", {{"Origin", "http://evil.example"}}), 403},
      {"reading from elsewhere", req("GET", "/api/ping", {{"Origin", "http://evil.example"}}), 0},
      {"an img of media from elsewhere", req("GET", "/media/k1", {{"Sec-Fetch-Site", "cross-site"}}), 0},
  };
  // The method alone does not decide. A GET of /api/quit or /api/rescan from another port is
  // refused because it makes the program do something, while a GET of /api/ping or of media passes
  // from anywhere. Requests without Origin and Sec-Fetch-Site pass too, since programs other than
  // browsers send neither.
  for (const auto& c : cases) EXPECT_EQ(g.check(c.r), c.want) << c.what;

  // Builds a request that differs in its Host only; nullptr leaves the header out altogether,
  // which must be refused as well.
  auto host = [](const char* h) {
    httplib::Request r;
    r.method = "GET";
    r.path = "/";
    if (h) r.headers.emplace("Host", h);
    return r;
  };
  EXPECT_EQ(g.check(host("127.0.0.1:7480")), 0);
  EXPECT_EQ(g.check(host("localhost:7480")), 0);
  EXPECT_EQ(g.check(host("evil.example:7480")), 403) << "a rebound name";
  EXPECT_EQ(g.check(host("127.0.0.1:7481")), 403) << "another port";
  EXPECT_EQ(g.check(host(nullptr)), 403);
}

// Gives each test a program and data folder of its own, so no state passes between tests. If the
// program does not get ready, the fatal assertion in SetUp keeps the test body from running.
struct Running : ::testing::Test {
  TempDir dir{"app"};
  std::unique_ptr<Velmora> v;
  void SetUp() override {
    v = std::make_unique<Velmora>(dir);
    ASSERT_TRUE(v->waitReady());
  }
  void TearDown() override {
    v.reset();
  }
  // Sends one command and returns the parsed answer. Without a usable answer it returns a null
  // Json, so a comparison with the expected object fails instead of crashing the test.
  Json cmd(const Json& body) {
    auto r = v->client().Post("/api/cmd", jsonText(body), "application/json");
    EXPECT_TRUE(r);
    auto j = parseJson(r ? r->body : "");
    return j ? *j : Json();
  }
};

TEST_F(Running, AnswersTheRouteTables) {
  auto c = v->client();
  auto ping = c.Get("/api/ping");
  ASSERT_TRUE(ping);
  auto j = parseJson(ping->body);
  // The version is spelled out here and in the start-up and single-instance tests below; a new
  // version number means changing them together.
  EXPECT_EQ((*j)["version"], "23.44");
  EXPECT_EQ((*j)["tvPort"], v->tvport);
  EXPECT_EQ(ping->get_header_value("Content-Type"), "application/json");

  auto root = c.Get("/");
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // /tv is among the unknown paths because it belongs to the TV server; the control port must not
  // serve it. The same path is fetched from the TV port below.
  for (const char* path : {"/nothing", "/index.html", "/tv"}) {
    auto nf = c.Get(path);
    EXPECT_EQ(nf->status, 404) << path;
    EXPECT_EQ(nf->body, "404 page not found\n") << path;
  }
  auto tv = v->tvClient();
  auto page = tv.Get("/tv");
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Velmora — TV</title>"), std::string::npos);
  EXPECT_EQ(tv.Get("/shared/qr.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(c.Get("/shared/michroma.woff2")->get_header_value("Content-Type"), "font/woff2");
}

TEST_F(Running, CommandsAnswerAndBadBodiesAre400) {
  auto c = v->client();
  auto bad = c.Post("/api/cmd", "not json", "application/json");
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(bad->body.starts_with("json: ")) << bad->body;
  // Well-formed JSON with a field of the wrong type counts as a bad body too. An unknown command,
  // by contrast, is answered with ok false and an error text, as the last check shows.
  auto wrongType = c.Post("/api/cmd", R"({"cmd":"addSinger","name":5})", "application/json");
  EXPECT_EQ(wrongType->status, 400);
  // One byte more than 1 MiB (1024 * 1024 = 1,048,576).
  auto big = c.Post("/api/cmd", std::string(1'048'577, ' '), "application/json");
  EXPECT_EQ(big->status, 400);

  EXPECT_EQ(cmd({{"cmd", "addSinger"}, {"name", "  Ann "}}), Json({{"ok", true}}));
  // The name is quoted and escaped inside the message itself, before the answer is encoded as
  // JSON: the decoded text reads unknown request "nope\"x".
  EXPECT_EQ(cmd({{"cmd", "nope\"x"}}), Json({{"ok", false}, {"error", "unknown request \"nope\\\"x\""}}));
}

TEST_F(Running, ScriptErrorsAndLevels) {
  auto c = v->client();
  Json e = {{"msg", std::string(1000, 'x')}, {"src", "http://127.0.0.1/app.js"}, {"line", 12}};
  EXPECT_EQ(c.Post("/api/jserr", jsonText(e), "application/json")->status, 204);
  // An unreadable report gets the same 204 as a good one but must leave no entry; the list size of
  // 1 below covers that.
  EXPECT_EQ(c.Post("/api/jserr", "garbage", "application/json")->status, 204);
  auto problems = parseJson(c.Get("/api/problems")->body);
  auto& list = (*problems)["problems"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["area"], "control page");
  // The message of 1000 characters is cut to 300, and the source address is shortened to its last
  // part, with the line number after the colon.
  EXPECT_EQ(list[0]["msg"], "error in the page: " + std::string(300, 'x') + " (app.js:12)");
  // A POST empties the list and answers with the list as it is afterwards; the GET that follows
  // shows that the change lasted.
  auto cleared = parseJson(c.Post("/api/problems", "", "application/json")->body);
  EXPECT_TRUE((*cleared)["problems"].empty());
  EXPECT_TRUE(parseJson(c.Get("/api/problems")->body)->at("problems").empty());
  EXPECT_EQ(v->tvClient().Post("/level", "{not json", "application/json")->status, 204);
}

TEST_F(Running, APageMemoryFigureOutOfRangeIsHeldToIt) {
  auto c = v->client();
  // Reads the stored figure back through /api/problems each time, since the POST to /api/health
  // answers with an empty 204.
  auto ctlMB = [&] { return parseJson(c.Get("/api/problems")->body)->at("health").at("ctlMB"); };
  EXPECT_EQ(c.Post("/api/health", R"({"heap":1e300})", "application/json")->status, 204);
  // Converting a double that does not fit into an int is undefined behaviour in C++, so 1e300 has
  // to be limited to the largest int before the conversion.
  EXPECT_EQ(ctlMB(), std::numeric_limits<int>::max());
  EXPECT_EQ(c.Post("/api/health", R"({"heap":-1e300})", "application/json")->status, 204);
  EXPECT_EQ(ctlMB(), std::numeric_limits<int>::max());  // not a figure: kept as it was
  // The fraction is dropped, not rounded: 300.7 gives 300, where rounding would give 301. It also
  // shows that a good figure still replaces the limited one.
  EXPECT_EQ(c.Post("/api/health", R"({"heap":300.7})", "application/json")->status, 204);
  EXPECT_EQ(ctlMB(), 300);
}

// Reads one event stream until `want` shows up or ms run out (patienceMs when
// the test waits for something that must come).
std::string readEvents(int port, const std::string& path, const std::string& want, int ms) {
  httplib::Client c("127.0.0.1", port);
  // The timeout takes seconds and microseconds: 1500 ms becomes 1 s and 500 * 1000 = 500,000 µs.
  // It is what ends the wait on a silent stream, because the deadline below is looked at only when
  // data arrives. The two together can last longer than ms.
  c.set_read_timeout(ms / 1000, (ms % 1000) * 1000);
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  c.Get(path, [&](const char* data, size_t n) {
    got.append(data, n);
    auto at = got.find(want);
    // The wanted text may arrive before the rest of its event. Waiting for the blank line after it
    // means that callers can parse the data line without finding it cut off.
    bool whole = at != std::string::npos && got.find("\n\n", at) != std::string::npos;
    // Returning false makes httplib give up the request, the way to leave a stream that has no end
    // of its own.
    return !whole && std::chrono::steady_clock::now() < deadline;
  });
  // Whatever arrived is returned, also when the wanted text did not come, so callers have to look
  // for it themselves.
  return got;
}

TEST_F(Running, EventStreamsStartWithRetryAndTheirHello) {
  auto control = readEvents(v->port, "/events", "event: view\n", patienceMs);
  // The retry line has to come first: it tells the browser to wait 1000 ms before it reconnects.
  // The hello follows at once, so a page that has just opened or reconnected has the current state
  // without asking.
  EXPECT_TRUE(control.starts_with("retry: 1000\n\nevent: view\ndata: {")) << control.substr(0, 80);
  auto tv = readEvents(v->tvport, v->tvEvents("a"), "event: screen\n", patienceMs);
  EXPECT_TRUE(tv.starts_with("retry: 1000\n\nevent: screen\ndata: {\"venue\":\"My Venue\"")) << tv.substr(0, 80);
}

// The status an event stream opens with (the stream is left at once).
int streamStatus(int port, const std::string& path, httplib::Headers headers = {}) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(5, 0);
  // Stays -1 when no response head arrives, which matches none of the expected statuses.
  int status = -1;
  c.Get(
      path, headers,
      [&](const httplib::Response& r) {
        // The status is taken here because the request is then abandoned on purpose, and httplib
        // reports that as an error instead of a response.
        status = r.status;
        return false;
      },
      [](const char*, size_t) { return false; });
  return status;
}

TEST_F(Running, EventStreamsAreOnlyForOurOwnPages) {
  std::string key = v->tvKey();
  EXPECT_EQ(key.size(), 32u);
  // The page is a template; if the placeholder were still in it, the page would not carry the
  // run's key.
  EXPECT_EQ(v->tvClient().Get("/tv")->body.find("__VELMORA_PAGE_KEY__"), std::string::npos);
  EXPECT_EQ(key, v->tvKey()) << "one key for the whole run";

  const httplib::Headers otherPort = {{"Origin", "http://127.0.0.1:9"}, {"Sec-Fetch-Site", "same-site"}};
  const httplib::Headers crossSite = {{"Sec-Fetch-Site", "cross-site"}};
  struct Case {
    const char* what;
    int port;
    std::string path;
    httplib::Headers headers;
    // The key and the origin are checked separately: the right key still gets 403 when the headers
    // show another port or another site, and a request without foreign headers still gets 403
    // without the key.
    int want;
  } cases[] = {
      {"control stream of our page", v->port, "/events", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"control stream from another port", v->port, "/events", otherPort, 403},
      {"control stream cross-site", v->port, "/events", crossSite, 403},
      {"TV stream with the key", v->tvport, "/events?id=a&key=" + key, {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"TV stream without a key", v->tvport, "/events?id=a", {}, 403},
      {"TV stream with another key", v->tvport, "/events?id=a&key=" + std::string(32, '0'), {}, 403},
      {"TV stream with the key from another port", v->tvport, "/events?id=a&key=" + key, otherPort, 403},
      {"TV stream with the key cross-site", v->tvport, "/events?id=a&key=" + key, crossSite, 403},
  };
  for (const auto& c : cases) EXPECT_EQ(streamStatus(c.port, c.path, c.headers), c.want) << c.what;
}

// A page that opens the TV stream without the key does not retire the TV page.
TEST_F(Running, ARefusedTVStreamLeavesTheTVPageAlone) {
  std::string got;
  // Here the text waited for must not come, so the stream is read for a limited 1500 ms and not
  // for the full patience. The variable got belongs to the thread until the join.
  std::thread tv([&] { got = readEvents(v->tvport, v->tvEvents("real"), "event: retire\n", 1500); });
  // Gives the real page time to open its stream first. If the refused request came earlier, there
  // would be no page to retire and the test would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(streamStatus(v->tvport, "/events?id=intruder"), 403);
  tv.join();
  EXPECT_EQ(got.find("event: retire"), std::string::npos);
}

TEST_F(Running, LevelsReachTheControlPageUnchangedInMeaning) {
  std::string got;
  // Atomic because the sending loop reads it while the reader thread sets it. The text itself
  // needs no lock, as it is looked at only after the join.
  std::atomic<bool> done = false;
  std::thread reader([&] {
    got = readEvents(v->port, "/events", "event: lvl\n", patienceMs);
    done = true;
  });
  // Levels are not kept for a page that opens later: send until the reader,
  // whenever its stream is open, has one.
  for (int i = 0; i < patienceMs / 50 && !done; ++i) {
    v->tvClient().Post("/level", R"({"k":0.5,"m":0.25})", "application/json");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  reader.join();
  EXPECT_NE(got.find("event: lvl\ndata: {\"k\":0.5,\"m\":0.25}\n\n"), std::string::npos);
}

TEST_F(Running, ADoubleClickFlipsTheTVWindowsForm) {
  auto tv = v->tvClient();
  EXPECT_EQ(tv.Get("/fullscreen")->status, 204);  // only POST flips it
  EXPECT_EQ(tv.Post("/fullscreen", "", "text/plain")->status, 204);
  EXPECT_EQ(tv.Post("/fullscreen", "", "text/plain")->status, 204);
  auto log = v->log();
  // The second message is searched for from the position of the first, which checks their order as
  // well: the window starts in full screen, so the first flip leaves it and the next goes back.
  auto first = log.find("tv: the lyrics window leaves full screen (double-click)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("tv: the lyrics window goes back to full screen (double-click)", first), std::string::npos);
}

TEST_F(Running, RefusesOtherHostsOnTheWire) {
  httplib::Client c("127.0.0.1", v->port);
  // A Host given by the caller replaces the one that httplib would fill in, so the foreign name
  // really goes over the connection.
  auto r = c.Get("/api/ping", {{"Host", "attacker.example"}});
  EXPECT_EQ(r->status, 403);
  auto q = c.Post("/api/quit", {{"Origin", "http://attacker.example"}}, "", "application/json");
  EXPECT_EQ(q->status, 403);
  EXPECT_FALSE(v->exited());
}

// A connection of our own to 127.0.0.1, for what a browser or an attacker
// sends on the wire.
struct Raw {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  explicit Raw(int port, int waitSeconds = 8) {
    // The limit holds for each single receive, not for a whole readUntil; a server that keeps
    // sending small pieces can keep the reader busy for longer.
    timeval tv{waitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The default member values are set before the constructor body runs, so this result is not
    // overwritten by the false declared further down.
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { ::close(fd); }
  // Without MSG_NOSIGNAL, writing to a connection that the server has closed would raise SIGPIPE
  // and end the whole test program. A partial write counts as a failure.
  bool send(std::string_view s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // Reads until enough says so, the server closes, or nothing comes for the wait.
  std::string readUntil(const std::function<bool(const std::string&)>& enough) {
    std::string got;
    char buf[16384];
    while (!enough(got)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        // A receive of 0 bytes is an orderly close by the server; -1 is a timeout or an error and
        // leaves the flag false.
        closedByServer = n == 0;
        break;
      }
      got.append(buf, size_t(n));
    }
    return got;
  }
  bool connected = false;
  bool closedByServer = false;
};

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Steps on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Running, PipelinedRequestsAreAllAnsweredInOrder) {
  std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", v->port), all;
  // Good and unknown paths alternate, so the answers must alternate between 200 and 404 and a
  // swapped pair shows up. All 50 requests go out before the first answer is read.
  for (int i = 0; i < 50; ++i) all += fmt::format("GET {} HTTP/1.1\r\n{}\r\n", i % 2 ? "/nothing" : "/api/ping", host);
  Raw c(v->port);
  ASSERT_TRUE(c.send(all));
  std::string got = c.readUntil([](const std::string& g) { return countOf(g, "HTTP/1.1 ") >= 50; });
  // Must be fatal: the loop below relies on finding 50 status lines, and substr would throw on a
  // position that was not found.
  ASSERT_EQ(countOf(got, "HTTP/1.1 "), 50u);
  size_t at = 0;
  for (int i = 0; i < 50; ++i) {
    at = got.find("HTTP/1.1 ", at);
    EXPECT_EQ(got.substr(at, 12), i % 2 ? "HTTP/1.1 404" : "HTTP/1.1 200") << i;
    // Moves past the start of this match, so that the next search finds the following answer and
    // not the same one.
    ++at;
  }
}

TEST_F(Running, HeldConnectionsDoNotKeepOrdinaryRequestsWaiting) {
  // Ends in the middle of a header, so the server has to go on waiting for the rest of the
  // request.
  std::string half = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: sl", v->port);
  // Keeps the sockets open until the end of the test: 100 with half a request, 100 silent ones,
  // and the 70 event streams below, which makes 270 connections in use at once.
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(std::make_unique<Raw>(v->port));
    ASSERT_TRUE(held.back()->connected);
    if (i % 2) held.back()->send(half);  // the others send nothing at all
  }
  // And event streams, which live as long as their pages.
  std::vector<std::unique_ptr<Raw>> streams;
  for (int i = 0; i < 70; ++i) {
    streams.push_back(std::make_unique<Raw>(v->port));
    streams.back()->send(fmt::format("GET /events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", v->port));
  }
  for (int i = 0; i < 10; ++i) {
    auto c = v->client();
    // Much shorter than the usual 60 s patience, so a request that had to wait for the held
    // connections shows up as a failure and not as a slow success.
    c.set_read_timeout(8, 0);
    auto r = c.Get("/api/ping");
    ASSERT_TRUE(r) << "request " << i;
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_TRUE(v->client().Post("/api/cmd", R"({"cmd":"addSinger","name":"Ann"})", "application/json"));
}

TEST_F(Running, BodiesOverARoutesLimitAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* what;
    std::string head;
    std::string status;
  } cases[] = {
      {"a command of 2 MB", "POST /api/cmd HTTP/1.1\r\nContent-Length: 2000000\r\n", "HTTP/1.1 400"},
      {"a TV report of 100 kB", "POST /report HTTP/1.1\r\nContent-Length: 100000\r\n", "HTTP/1.1 204"},
      {"a body for a route that takes none", "POST /api/quit HTTP/1.1\r\nContent-Length: 10000000\r\n", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    // Reports go to the TV server, the other routes to the control server. Each route has its own
    // way of refusing: 400 for a command, 204 for a report, and 413 where no body is expected.
    bool tv = c.head.find("/report") != std::string::npos;
    int port = tv ? v->tvport : v->port;
    Raw conn(port);
    // Only the head: an answer that waited for the body would never come.
    ASSERT_TRUE(conn.send(c.head + fmt::format("Host: 127.0.0.1:{}\r\n\r\n", port)));
    std::string got = conn.readUntil([](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; });
    EXPECT_TRUE(got.starts_with(c.status)) << c.what << ": " << got.substr(0, 40);
  }
  // A chunked body is cut off while it is read: 40 kB of a report that never ends.
  Raw conn(v->tvport);
  // Chunk sizes are hexadecimal: 400 is 1024 bytes. Forty chunks make 40,960 bytes of content, and
  // the closing chunk of size 0 is left out, so the body has no end.
  std::string chunk = "400\r\n" + std::string(1024, 'x') + "\r\n", body;
  for (int i = 0; i < 40; ++i) body += chunk;
  ASSERT_TRUE(conn.send(
      fmt::format("POST /report HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nTransfer-Encoding: chunked\r\n\r\n", v->tvport) +
      body));
  std::string got = conn.readUntil([](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; });
  EXPECT_TRUE(got.starts_with("HTTP/1.1 4")) << got.substr(0, 40);
  EXPECT_FALSE(v->exited());
}

TEST(Program, RescansAskedForDuringAScanGiveOneMoreScan) {
  TempDir dir("rescan");
  std::string songs = dir + "/songs";
  std::filesystem::create_directories(songs);
  // With 3000 files a scan takes a while, so requests can arrive during it. The last check counts
  // on the same number.
  for (int i = 0; i < 3000; ++i) std::ofstream(fmt::format("{}/Artist {} - Song {}.mp3", songs, i % 50, i)) << "x";
  Velmora v(dir + "/data");
  ASSERT_TRUE(v.waitReady());
  auto c = v.client();
  c.Post("/api/cmd", jsonText(Json{{"cmd", "settings"}, {"settings", {{"karaokeDirs", {songs}}}}}), "application/json");
  // A finished scan is recognised by its line in the log, so counting those lines counts the
  // scans.
  auto scans = [&] { return countOf(v.log(), "library: "); };
  size_t before = scans();
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t)
    hosts.emplace_back([&] {
      // One client per thread, because a shared httplib client would send the requests one after
      // another. Four threads with 75 requests each make 300.
      auto mine = v.client();
      for (int i = 0; i < 75; ++i) EXPECT_TRUE(mine.Get("/api/rescan"));
    });
  for (auto& h : hosts) h.join();
  // Wait until the scans have settled: the count stays the same for a while.
  size_t seen = scans();
  for (int quiet = 0, i = 0; quiet < 20 && i < 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t now = scans();
    // Settled means 20 equal counts in a row, 50 ms apart, which is one second. The count must
    // also have grown past the start value, or the quiet before the first scan line would pass for
    // the end. The loop gives up after 1000 rounds.
    quiet = now == seen && now > before ? quiet + 1 : 0;
    seen = now;
  }
  EXPECT_GT(seen, before);
  // 300 requests, each of which once started a scan of its own.
  EXPECT_LE(seen - before, 40u);
  EXPECT_NE(v.log().find("library: 3000 karaoke songs"), std::string::npos);
}

TEST(Program, QuitsAndStartsAgainWithTheSameShow) {
  TempDir dir("restart");
  Json before;
  {
    // Lives in a block of its own, so the first copy is gone before the second one opens the same
    // folder.
    Velmora v(dir);
    ASSERT_TRUE(v.waitReady());
    auto c = v.client();
    for (const char* body : {R"({"cmd":"venue","name":"Friday Club"})", R"({"cmd":"addSinger","name":"Ann"})",
                             R"({"cmd":"addSinger","name":"Bob"})"})
      c.Post("/api/cmd", body, "application/json");
    // Opens a new stream each time and takes the view event it starts with, which holds the whole
    // state. The JSON lies between "data: " (6 characters) and the next line end; readEvents has
    // waited for the complete event.
    auto view = [&] {
      std::string ev = readEvents(v.port, "/events", "event: view\ndata: ", patienceMs);
      auto at = ev.find("data: ");
      return *parseJson(ev.substr(at + 6, ev.find('\n', at) - at - 6));
    };
    before = view()["state"];
    // Index 0 is the venue that a new show starts with; Friday Club comes after it, and the
    // singers added next belong to it.
    auto singers = before["venues"][1]["singers"];
    c.Post("/api/cmd",
           jsonText(Json{
               {"cmd", "addSong"}, {"singerId", singers[0]["id"]}, {"song", {{"title", "Hello"}, {"src", "file"}}}}),
           "application/json");
    // Taken again after the song was added, so the comparison after the restart covers the song as
    // well.
    before = view()["state"];
    auto q = c.Post("/api/quit", "", "application/json");
    EXPECT_EQ(q->body, "{\"ok\":true}\n");
    EXPECT_EQ(v.waitExit(), 0);
    EXPECT_NE(v.log().find(" quit\n"), std::string::npos);
  }
  Velmora again(dir);
  ASSERT_TRUE(again.waitReady());
  std::string ev = readEvents(again.port, "/events", "event: view\ndata: ", patienceMs);
  auto at = ev.find("data: ");
  auto after = (*parseJson(ev.substr(at + 6, ev.find('\n', at) - at - 6)))["state"];
  EXPECT_EQ(after, before);
  EXPECT_EQ(after["venues"][1]["name"], "Friday Club");
  EXPECT_EQ(after["venues"][1]["singers"][0]["songs"][0]["title"], "Hello");
}

// Ctrl-C and a polite kill save the show before the process ends, also a
// change that the saver has not written yet.
TEST(Program, AStopRequestSavesTheShowFirst) {
  // A new program and folder for each signal, since each run ends with its signal.
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir("stop");
    Velmora v(dir);
    ASSERT_TRUE(v.waitReady());
    auto r = v.client().Post("/api/cmd", R"({"cmd":"addSinger","name":"Ann"})", "application/json");
    // The answer must be in before the signal goes out, otherwise the singer might not be part of
    // the show yet.
    ASSERT_TRUE(r);
    ::kill(v.pid, sig);
    // Status 0 shows that the program ended by itself. If the signal had ended it, waitExit would
    // return 128 plus its number, for example 143 for SIGTERM.
    EXPECT_EQ(v.waitExit(), 0) << sig;
    EXPECT_NE(v.log().find(" quit\n"), std::string::npos) << sig;
    EXPECT_NE(velmora::testing::readAll(dir + "/tarnwick-state.json").find("\"Ann\""), std::string::npos) << sig;
  }
}

TEST(Program, UnknownOptionsAndBadValuesEndWithAMessage) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-nosuch"}, {"-port", "abc"}, {"-port=0"}}) {
    TempDir dir("opts");
    Velmora v(dir, args);
    // Status 1 comes from the program itself; the child would end with 127 if the program could
    // not be started at all.
    EXPECT_EQ(v.waitExit(), 1) << args[0];
    EXPECT_FALSE(velmora::testing::readAll(dir + "/stderr.txt").empty());
  }
}

TEST(Program, HelpListsTheProgramsOwnOptionsAndEndsWell) {
  for (const char* ask : {"-h", "--help", "-help"}) {
    std::string out = tempDir("help") + "/out.txt";
    // Runs through the shell and not through the Velmora helper, which would add options of its
    // own. Both output streams go to one file, so it does not matter which of them the help uses.
    std::string cmd = std::string(VELMORA_BINARY_DIR "/src/app/velmora ") + ask + " >" + out + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << ask;
    std::string text = velmora::testing::readAll(out);
    for (const char* option : {"-data", "-port", "-tvport", "-demo", "-tvrefreshmb", "For tests:", "-headless"})
      EXPECT_NE(text.find(option), std::string::npos) << ask << " lacks " << option << ":\n" << text;
    // The options that the flags library brings along must not appear in the help.
    EXPECT_EQ(text.find("gflags"), std::string::npos) << text;
    EXPECT_EQ(text.find("-flagfile"), std::string::npos) << text;
    // tempDir only creates the folder and leaves nobody in charge of removing it, unlike TempDir.
    std::filesystem::remove_all(std::filesystem::path(out).parent_path());
  }
}

TEST(Program, CreatesAMissingDataFolderWithItsParents) {
  TempDir dir("mkdir");
  std::string deep = dir + "/a/b/c";
  {
    Velmora v(deep);
    ASSERT_TRUE(v.waitReady());
    EXPECT_TRUE(std::filesystem::exists(deep + "/tarnwick.log"));
    // The state file is there as soon as the program is ready, before any command has changed the
    // show.
    EXPECT_TRUE(std::filesystem::exists(deep + "/tarnwick-state.json"));
    EXPECT_NE(v.log().find("Velmora 23.44 starting ("), std::string::npos);
  }
}

// A stand-in for a running copy that answers /api/ping as told.
struct OtherCopy {
  httplib::Server srv;
  std::thread thread;
  std::atomic<bool> askedToQuit{false};
  int port = freePort();
  OtherCopy(std::string pingBody, bool letsGo) {
    // The body is captured by value because the handler is called long after the constructor's
    // parameter is gone.
    srv.Get("/api/ping", [pingBody](const httplib::Request&, httplib::Response& res) {
      res.set_content(pingBody, "application/json");
    });
    srv.Post("/api/quit", [this, letsGo](const httplib::Request&, httplib::Response& res) {
      askedToQuit = true;
      res.set_content("{\"ok\":true}", "application/json");
      // The server is stopped from another thread, so that the handler can return and its answer
      // can go out. With letsGo false the port would stay taken after the request to quit.
      if (letsGo) std::thread([this] { srv.stop(); }).detach();
    });
    // As any copy of the program does: without SO_REUSEPORT, whose lingering
    // connections would keep the port from the next copy for a minute.
    srv.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The port is bound before the thread starts, and the constructor returns once the server is
    // running, so a copy started afterwards finds it answering.
    srv.bind_to_port("127.0.0.1", port);
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OtherCopy() {
    srv.stop();
    thread.join();
  }
};

TEST(SingleInstance, AnOlderCopyIsAskedToQuitAndTheNewOneTakesOver) {
  OtherCopy old(R"({"version":"23.9","tvPort":1})", true);
  TempDir dir("older");
  Velmora v(dir, {}, old.port);
  // The stand-in answers the port until it lets go; wait for our own answer.
  for (int i = 0; i < patienceMs / 10 && !old.askedToQuit; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string version;
  for (int i = 0; i < patienceMs / 10 && version != "23.44" && !v.exited(); ++i) {
    if (auto r = v.client().Get("/api/ping"))
      if (auto j = parseJson(r->body)) version = (*j)["version"];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(version, "23.44");
  EXPECT_TRUE(old.askedToQuit);
  EXPECT_NE(v.log().find("version 23.9 is running - closing it so 23.44 can start"), std::string::npos);
}

TEST(SingleInstance, AnEqualNewerOrSilentCopyKeepsRunning) {
  // An equal version, a newer one, and an answer without a readable version: in all three cases
  // the copy that is already there stays and the new one ends with 0.
  for (const char* body : {R"({"version":"23.44"})", R"({"version":"24"})", "not json"}) {
    OtherCopy other(body, true);
    TempDir dir("newer");
    Velmora v(dir, {}, other.port);
    EXPECT_EQ(v.waitExit(), 0) << body;
    EXPECT_FALSE(other.askedToQuit) << body;
    EXPECT_NE(v.log().find("already running - opening its control screen"), std::string::npos) << body;
  }
}

TEST(SingleInstance, TwoRealCopiesOfTheSameVersion) {
  TempDir dir1("first"), dir2("second");
  Velmora first(dir1);
  ASSERT_TRUE(first.waitReady());
  Velmora second(dir2, {}, first.port);
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_NE(second.log().find("already running - opening its control screen"), std::string::npos);
  EXPECT_FALSE(first.exited());
  EXPECT_TRUE(first.client().Get("/api/ping"));
}

// Two copies on one data folder would overwrite each other's show: the second
// says which copy holds the folder and ends, whatever its ports. On the same
// control port it meets the first at the single-instance handshake instead.
TEST(SingleInstance, OneCopyPerDataFolder) {
  TempDir dir("shared");
  Velmora first(dir);
  ASSERT_TRUE(first.waitReady());

  // Has free ports of its own, so the data folder is all it shares with the first copy.
  Velmora other(dir);
  EXPECT_EQ(other.waitExit(), 1);
  // Both copies log to the same file in the shared folder, which is why the second copy's message
  // can be read through the first.
  EXPECT_NE(first.log().find(fmt::format("the data folder {} is in use by the copy of Velmora at http://127.0.0.1:{}/",
                                         std::filesystem::path(dir.path).lexically_normal().string(), first.port)),
            std::string::npos)
      << first.log();

  Velmora same(dir, {}, first.port);
  EXPECT_EQ(same.waitExit(), 0);
  EXPECT_NE(first.log().find("already running - opening its control screen"), std::string::npos);

  EXPECT_FALSE(first.exited());
  EXPECT_TRUE(first.client().Get("/api/ping"));
  first.kill();
  // The lock goes with the process, also when it is killed.
  Velmora next(dir);
  EXPECT_TRUE(next.waitReady());
}

// A standard error that nobody reads (a full pipe) must not hold up requests
// that log; the log file still gets every line.
TEST(Program, AnUnreadStandardErrorHoldsNothingUp) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  TempDir dir("stderr");
  // The child writes its errors into the pipe. The reading end stays open in the test but is not
  // read: if it were closed, writes would fail at once instead of blocking when the pipe is full.
  Velmora v(dir, {}, 0, pipeFds[1]);
  ::close(pipeFds[1]);
  ASSERT_TRUE(v.waitReady());
  // Far more than a pipe holds (64 KiB).
  constexpr int flips = 2000;
  auto tv = v.tvClient();
  // Each flip logs a line of at least 55 characters, so 2000 flips make 110,000 bytes or more,
  // well over the 65,536 that the pipe takes.
  for (int i = 0; i < flips; ++i) {
    auto r = tv.Post("/fullscreen", "", "text/plain");
    ASSERT_TRUE(r) << "no answer to request " << i;
    EXPECT_EQ(r->status, 204);
  }
  EXPECT_TRUE(v.client().Get("/api/ping"));
  std::string log = v.log();
  int lines = 0;
  for (size_t at = 0; (at = log.find("tv: the lyrics window", at)) != std::string::npos; ++at) ++lines;
  // Exactly one line for each flip: none lost to the full pipe and none written twice.
  EXPECT_EQ(lines, flips);
  v.kill();
  ::close(pipeFds[0]);
}

TEST(Program, ATakenTVPortEndsWithStatusOne) {
  httplib::Server blocker;
  int tvport = blocker.bind_to_any_port("127.0.0.1");
  TempDir dir("tvport");
  // The helper has already passed a free -tvport; this one comes later on the command line and has
  // to win, as the port in the expected message shows.
  Velmora v(dir, {"-tvport", std::to_string(tvport)});
  EXPECT_EQ(v.waitExit(), 1);
  EXPECT_NE(v.log().find(fmt::format("the TV's address (port {}) is taken: ", tvport)), std::string::npos);
}

}  // namespace
