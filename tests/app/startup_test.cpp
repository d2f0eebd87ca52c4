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
using velmora::testing::tempDir;
using velmora::testing::Velmora;

namespace {

TEST(Versions, Order) {
  struct Case {
    const char *a, *b;
    bool less;
  } cases[] = {
      {"23.9", "23.44", true}, {"23.44", "23.44", false}, {"23.44", "23.44.0", false}, {"24", "23.44", false},
      {"23.44", "24", true},   {"", "23.44", true},       {"x.1", "0.2", true},        {"23.44.1", "23.44", false},
  };
  for (const auto& c : cases) EXPECT_EQ(versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Guard, RefusesOtherHostsAndCrossSiteChanges) {
  ServerGuard g = guardFor(7480, 7481);
  auto req = [](std::string method, std::string path, httplib::Headers h) {
    httplib::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(h);
    return r;
  };
  struct Case {
    const char* what;
    httplib::Request r;
    int want;
  } cases[] = {
      {"own host", req("GET", "/", {{"Host", "127.0.0.1:7480"}}), 0},
      {"localhost", req("GET", "/", {{"Host", "localhost:7480"}}), 0},
      {"rebound name", req("GET", "/api/ping", {{"Host", "evil.example:7480"}}), 403},
      {"other port", req("GET", "/", {{"Host", "127.0.0.1:7481"}}), 403},
      {"no host", req("GET", "/", {}), 403},
      {"post from the TV page",
       req("POST", "/api/cmd", {{"Host", "127.0.0.1:7480"}, {"Origin", "http://127.0.0.1:7481"}}), 0},
      {"post from elsewhere", req("POST", "/api/cmd", {{"Host", "127.0.0.1:7480"}, {"Origin", "http://evil.example"}}),
       403},
      {"cross-site fetch", req("POST", "/api/cmd", {{"Host", "127.0.0.1:7480"}, {"Sec-Fetch-Site", "cross-site"}}),
       403},
      {"quit by GET from elsewhere", req("GET", "/api/quit", {{"Host", "127.0.0.1:7480"}, {"Origin", "null"}}), 403},
      {"plain client without origin", req("POST", "/api/quit", {{"Host", "127.0.0.1:7480"}}), 0},
      {"reading from elsewhere",
       req("GET", "/api/ping", {{"Host", "127.0.0.1:7480"}, {"Origin", "http://evil.example"}}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(g.check(c.r), c.want) << c.what;
}

struct Running : ::testing::Test {
  std::string dir = tempDir("app");
  std::unique_ptr<Velmora> v;
  void SetUp() override {
    v = std::make_unique<Velmora>(dir);
    ASSERT_TRUE(v->waitReady());
  }
  void TearDown() override {
    v.reset();
    std::filesystem::remove_all(dir);
  }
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
  EXPECT_EQ((*j)["version"], "23.44");
  EXPECT_EQ((*j)["tvPort"], v->tvport);
  EXPECT_EQ(ping->get_header_value("Content-Type"), "application/json");

  auto root = c.Get("/");
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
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
  auto wrongType = c.Post("/api/cmd", R"({"cmd":"addSinger","name":5})", "application/json");
  EXPECT_EQ(wrongType->status, 400);
  auto big = c.Post("/api/cmd", std::string(1'048'577, ' '), "application/json");
  EXPECT_EQ(big->status, 400);

  EXPECT_EQ(cmd({{"cmd", "addSinger"}, {"name", "  Ann "}}), Json({{"ok", true}}));
  EXPECT_EQ(cmd({{"cmd", "nope\"x"}}), Json({{"ok", false}, {"error", "unknown request \"nope\\\"x\""}}));
}

TEST_F(Running, ScriptErrorsAndLevels) {
  auto c = v->client();
  Json e = {{"msg", std::string(1000, 'x')}, {"src", "http://127.0.0.1/app.js"}, {"line", 12}};
  EXPECT_EQ(c.Post("/api/jserr", jsonText(e), "application/json")->status, 204);
  EXPECT_EQ(c.Post("/api/jserr", "garbage", "application/json")->status, 204);
  auto problems = parseJson(c.Get("/api/problems")->body);
  auto& list = (*problems)["problems"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["area"], "control page");
  EXPECT_EQ(list[0]["msg"], "error in the page: " + std::string(300, 'x') + " (app.js:12)");
  auto cleared = parseJson(c.Post("/api/problems", "", "application/json")->body);
  EXPECT_TRUE((*cleared)["problems"].empty());
  EXPECT_TRUE(parseJson(c.Get("/api/problems")->body)->at("problems").empty());
  EXPECT_EQ(v->tvClient().Post("/level", "{not json", "application/json")->status, 204);
}

// Reads one event stream until `want` shows up or the time runs out.
std::string readEvents(int port, const std::string& path, const std::string& want, int ms) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(ms / 1000, (ms % 1000) * 1000);
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  c.Get(path, [&](const char* data, size_t n) {
    got.append(data, n);
    auto at = got.find(want);
    bool whole = at != std::string::npos && got.find("\n\n", at) != std::string::npos;
    return !whole && std::chrono::steady_clock::now() < deadline;
  });
  return got;
}

TEST_F(Running, EventStreamsStartWithRetryAndTheirHello) {
  auto control = readEvents(v->port, "/events", "event: view\n", 3000);
  EXPECT_TRUE(control.starts_with("retry: 1000\n\nevent: view\ndata: {")) << control.substr(0, 80);
  auto tv = readEvents(v->tvport, "/events?id=a", "event: screen\n", 3000);
  EXPECT_TRUE(tv.starts_with("retry: 1000\n\nevent: screen\ndata: {\"venue\":\"My Venue\"")) << tv.substr(0, 80);
}

TEST_F(Running, LevelsReachTheControlPageUnchangedInMeaning) {
  std::string got;
  std::thread reader([&] { got = readEvents(v->port, "/events", "event: lvl\n", 3000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  v->tvClient().Post("/level", R"({"k":0.5,"m":0.25})", "application/json");
  reader.join();
  EXPECT_NE(got.find("event: lvl\ndata: {\"k\":0.5,\"m\":0.25}\n\n"), std::string::npos);
}

TEST_F(Running, ADoubleClickFlipsTheTVWindowsForm) {
  auto tv = v->tvClient();
  EXPECT_EQ(tv.Get("/fullscreen")->status, 204);  // only POST flips it
  EXPECT_EQ(tv.Post("/fullscreen", "", "text/plain")->status, 204);
  EXPECT_EQ(tv.Post("/fullscreen", "", "text/plain")->status, 204);
  auto log = v->log();
  auto first = log.find("tv: the lyrics window leaves full screen (double-click)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("tv: the lyrics window goes back to full screen (double-click)", first), std::string::npos);
}

TEST_F(Running, RefusesOtherHostsOnTheWire) {
  httplib::Client c("127.0.0.1", v->port);
  auto r = c.Get("/api/ping", {{"Host", "attacker.example"}});
  EXPECT_EQ(r->status, 403);
  auto q = c.Post("/api/quit", {{"Origin", "http://attacker.example"}}, "", "application/json");
  EXPECT_EQ(q->status, 403);
  EXPECT_FALSE(v->exited());
}

TEST(Program, QuitsAndStartsAgainWithTheSameShow) {
  std::string dir = tempDir("restart");
  Json before;
  {
    Velmora v(dir);
    ASSERT_TRUE(v.waitReady());
    auto c = v.client();
    for (const char* body : {R"({"cmd":"venue","name":"Friday Club"})", R"({"cmd":"addSinger","name":"Ann"})",
                             R"({"cmd":"addSinger","name":"Bob"})"})
      c.Post("/api/cmd", body, "application/json");
    auto view = [&] {
      std::string ev = readEvents(v.port, "/events", "event: view\ndata: ", 2000);
      auto at = ev.find("data: ");
      return *parseJson(ev.substr(at + 6, ev.find('\n', at) - at - 6));
    };
    before = view()["state"];
    auto singers = before["venues"][1]["singers"];
    c.Post("/api/cmd",
           jsonText(Json{
               {"cmd", "addSong"}, {"singerId", singers[0]["id"]}, {"song", {{"title", "Hello"}, {"src", "file"}}}}),
           "application/json");
    before = view()["state"];
    auto q = c.Post("/api/quit", "", "application/json");
    EXPECT_EQ(q->body, "{\"ok\":true}\n");
    EXPECT_EQ(v.waitExit(3000), 0);
    EXPECT_NE(v.log().find(" quit\n"), std::string::npos);
  }
  Velmora again(dir);
  ASSERT_TRUE(again.waitReady());
  std::string ev = readEvents(again.port, "/events", "event: view\ndata: ", 2000);
  auto at = ev.find("data: ");
  auto after = (*parseJson(ev.substr(at + 6, ev.find('\n', at) - at - 6)))["state"];
  EXPECT_EQ(after, before);
  EXPECT_EQ(after["venues"][1]["name"], "Friday Club");
  EXPECT_EQ(after["venues"][1]["singers"][0]["songs"][0]["title"], "Hello");
  std::filesystem::remove_all(dir);
}

// Ctrl-C and a polite kill save the show before the process ends, also a
// change that the saver has not written yet.
TEST(Program, AStopRequestSavesTheShowFirst) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::string dir = tempDir("stop");
    Velmora v(dir);
    ASSERT_TRUE(v.waitReady());
    auto r = v.client().Post("/api/cmd", R"({"cmd":"addSinger","name":"Ann"})", "application/json");
    ASSERT_TRUE(r);
    ::kill(v.pid, sig);
    EXPECT_EQ(v.waitExit(20000), 0) << sig;
    EXPECT_NE(v.log().find(" quit\n"), std::string::npos) << sig;
    EXPECT_NE(velmora::testing::readAll(dir + "/tarnwick-state.json").find("\"Ann\""), std::string::npos) << sig;
    std::filesystem::remove_all(dir);
  }
}

TEST(Program, UnknownOptionsAndBadValuesEndWithAMessage) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-nosuch"}, {"-port", "abc"}, {"-port=0"}}) {
    std::string dir = tempDir("opts");
    Velmora v(dir, args);
    EXPECT_EQ(v.waitExit(5000), 1) << args[0];
    EXPECT_FALSE(velmora::testing::readAll(dir + "/stderr.txt").empty());
    std::filesystem::remove_all(dir);
  }
}

TEST(Program, CreatesAMissingDataFolderWithItsParents) {
  std::string dir = tempDir("mkdir");
  std::string deep = dir + "/a/b/c";
  {
    Velmora v(deep);
    ASSERT_TRUE(v.waitReady());
    EXPECT_TRUE(std::filesystem::exists(deep + "/tarnwick.log"));
    EXPECT_TRUE(std::filesystem::exists(deep + "/tarnwick-state.json"));
    EXPECT_NE(v.log().find("Velmora 23.44 starting ("), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// A stand-in for a running copy that answers /api/ping as told.
struct OtherCopy {
  httplib::Server srv;
  std::thread thread;
  std::atomic<bool> askedToQuit{false};
  int port = freePort();
  OtherCopy(std::string pingBody, bool letsGo) {
    srv.Get("/api/ping", [pingBody](const httplib::Request&, httplib::Response& res) {
      res.set_content(pingBody, "application/json");
    });
    srv.Post("/api/quit", [this, letsGo](const httplib::Request&, httplib::Response& res) {
      askedToQuit = true;
      res.set_content("{\"ok\":true}", "application/json");
      if (letsGo) std::thread([this] { srv.stop(); }).detach();
    });
    // As any copy of the program does: without SO_REUSEPORT, whose lingering
    // connections would keep the port from the next copy for a minute.
    srv.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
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
  std::string dir = tempDir("older");
  Velmora v(dir, {}, old.port);
  // The stand-in answers the port until it lets go; wait for our own answer.
  for (int i = 0; i < 500 && !old.askedToQuit; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string version;
  for (int i = 0; i < 900 && version != "23.44" && !v.exited(); ++i) {
    if (auto r = v.client().Get("/api/ping"))
      if (auto j = parseJson(r->body)) version = (*j)["version"];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(version, "23.44");
  EXPECT_TRUE(old.askedToQuit);
  EXPECT_NE(v.log().find("version 23.9 is running - closing it so 23.44 can start"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, AnEqualNewerOrSilentCopyKeepsRunning) {
  for (const char* body : {R"({"version":"23.44"})", R"({"version":"24"})", "not json"}) {
    OtherCopy other(body, true);
    std::string dir = tempDir("newer");
    Velmora v(dir, {}, other.port);
    EXPECT_EQ(v.waitExit(5000), 0) << body;
    EXPECT_FALSE(other.askedToQuit) << body;
    EXPECT_NE(v.log().find("already running - opening its control screen"), std::string::npos) << body;
    std::filesystem::remove_all(dir);
  }
}

TEST(SingleInstance, TwoRealCopiesOfTheSameVersion) {
  std::string dir1 = tempDir("first"), dir2 = tempDir("second");
  Velmora first(dir1);
  ASSERT_TRUE(first.waitReady());
  Velmora second(dir2, {}, first.port);
  EXPECT_EQ(second.waitExit(5000), 0);
  EXPECT_NE(second.log().find("already running - opening its control screen"), std::string::npos);
  EXPECT_FALSE(first.exited());
  EXPECT_TRUE(first.client().Get("/api/ping"));
  std::filesystem::remove_all(dir1);
  std::filesystem::remove_all(dir2);
}

// Two copies on one data folder would overwrite each other's show: the second
// says which copy holds the folder and ends, whatever its ports. On the same
// control port it meets the first at the single-instance handshake instead.
TEST(SingleInstance, OneCopyPerDataFolder) {
  std::string dir = tempDir("shared");
  Velmora first(dir);
  ASSERT_TRUE(first.waitReady());

  Velmora other(dir);
  EXPECT_EQ(other.waitExit(20000), 1);
  EXPECT_NE(first.log().find(fmt::format("the data folder {} is in use by the copy of Velmora at http://127.0.0.1:{}/",
                                         std::filesystem::path(dir).lexically_normal().string(), first.port)),
            std::string::npos)
      << first.log();

  Velmora same(dir, {}, first.port);
  EXPECT_EQ(same.waitExit(20000), 0);
  EXPECT_NE(first.log().find("already running - opening its control screen"), std::string::npos);

  EXPECT_FALSE(first.exited());
  EXPECT_TRUE(first.client().Get("/api/ping"));
  first.kill();
  // The lock goes with the process, also when it is killed.
  Velmora next(dir);
  EXPECT_TRUE(next.waitReady());
  std::filesystem::remove_all(dir);
}

// A standard error that nobody reads (a full pipe) must not hold up requests
// that log; the log file still gets every line.
TEST(Program, AnUnreadStandardErrorHoldsNothingUp) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::string dir = tempDir("stderr");
  Velmora v(dir, {}, 0, pipeFds[1]);
  ::close(pipeFds[1]);
  ASSERT_TRUE(v.waitReady());
  // Far more than a pipe holds (64 KiB).
  constexpr int flips = 2000;
  auto tv = v.tvClient();
  for (int i = 0; i < flips; ++i) {
    auto r = tv.Post("/fullscreen", "", "text/plain");
    ASSERT_TRUE(r) << "no answer to request " << i;
    EXPECT_EQ(r->status, 204);
  }
  EXPECT_TRUE(v.client().Get("/api/ping"));
  std::string log = v.log();
  int lines = 0;
  for (size_t at = 0; (at = log.find("tv: the lyrics window", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, flips);
  v.kill();
  ::close(pipeFds[0]);
  std::filesystem::remove_all(dir);
}

TEST(Program, ATakenTVPortEndsWithStatusOne) {
  httplib::Server blocker;
  int tvport = blocker.bind_to_any_port("127.0.0.1");
  std::string dir = tempDir("tvport");
  Velmora v(dir, {"-tvport", std::to_string(tvport)});
  EXPECT_EQ(v.waitExit(5000), 1);
  EXPECT_NE(v.log().find(fmt::format("the TV's address (port {}) is taken: ", tvport)), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
