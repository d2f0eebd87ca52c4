// The relay link against a relay of the test's own on 127.0.0.1: a plain
// (blocking) Beast server whose connections each run a script, so that one
// can answer properly and another misbehave. The link's waits between
// attempts go through a hook that records them and returns at once, so no
// case waits for real back-off and none depends on the machine's speed.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../engine/engine_fixture.hpp"
#include "base/strings.hpp"
#include "requests/relay_link.hpp"
#include "shell/log.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Generous: only a broken link takes this long.
constexpr auto patience = 60s;

// Tests the condition before the clock, so one that already holds returns true at once. The
// condition runs on the test's own thread, so whatever it reads from the relay or the link must be
// locked or atomic.
template <class Pred>
bool eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Declared ahead because a peer holds a reference to its relay. BasicPeer::read() calls into the
// relay, so its body comes after the full class.
class FakeRelay;

// One connection as its script sees it.
template <class Next>
struct BasicPeer {
  FakeRelay& relay;
  int n;  // the connection's number, from 0
  // Next is a plain socket or a TLS stream over one. The scripts' calls are the same for both.
  websocket::stream<Next> ws;
  http::request<http::string_body> upgrade;
  beast::flat_buffer head;

  // The TCP socket at the bottom, whether or not TLS lies between it and the websocket.
  auto& raw() { return beast::get_lowest_layer(ws); }
  // Reads the upgrade request without answering it.
  void readUpgrade() { http::read(ws.next_layer(), head, upgrade); }
  // The request is read first and kept in upgrade, so a script can pass it to relay.seen()
  // afterwards. ws.accept(upgrade) then answers that request instead of reading another from the
  // wire.
  void accept() {
    readUpgrade();
    ws.accept(upgrade);
  }
  std::string read();  // one message, recorded
  // text(true) marks the message as text rather than binary. The write blocks until the whole
  // message has been handed to the layer below.
  void send(const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
  }
  // Writes below the websocket layer, so the bytes go out without a frame around them. This is how
  // a script gives an HTTP answer of its own making.
  void rawWrite(const std::string& bytes) { asio::write(ws.next_layer(), asio::buffer(bytes)); }
};
using Peer = BasicPeer<tcp::socket>;
using TlsPeer = BasicPeer<beast::ssl_stream<tcp::socket>>;

// One thread accepts and each connection gets a thread for its script, while the test reads the
// results from its own thread. mu_ guards conns_, got_, agent_ and target_; the counter and the
// stop flag are atomic. A script can block in a read for as long as the link stays connected, so
// the link has to be stopped before the relay is destroyed.
class FakeRelay {
 public:
  using Script = std::function<void(Peer&)>;
  using TlsScript = std::function<void(TlsPeer&)>;

  // listen() is called from the constructor's body, when every member exists. The accepting thread
  // uses mu_ and conns_, which are declared after acceptor_.
  explicit FakeRelay(Script s) : script_(std::move(s)) { listen(); }
  FakeRelay(asio::ssl::context& tls, TlsScript s) : tls_(&tls), tlsScript_(std::move(s)) { listen(); }
  ~FakeRelay() {
    // Set before the connection below is made, so that the accepting thread, once woken, sees the
    // flag and returns rather than serving that connection.
    stopping_ = true;
    // A connection of our own wakes the blocked accept.
    try {
      tcp::socket poke(ioc_);
      poke.connect({asio::ip::make_address("127.0.0.1"), port});
    } catch (...) {
    }
    // With the accepting thread gone nothing more can be added to conns_, so the swap below takes
    // every connection thread.
    acceptor_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      conns.swap(conns_);
    }
    // Joined without holding mu_: a script that is still recording a message needs that lock to
    // finish.
    for (auto& t : conns) t.join();
  }

  unsigned short port = 0;

  // Called from the connection threads. Messages are kept in the order they were recorded, across
  // all connections.
  void note(int n, const std::string& text) {
    std::lock_guard lock(mu_);
    got_.emplace_back(n, text);
  }
  // Every message read so far, with its connection's number.
  std::vector<std::pair<int, std::string>> got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  // Picks out the messages whose "t" is the given type, in the order they came. Text that isn't a
  // JSON object is passed over.
  std::vector<Json> gotJson(const std::string& t) {
    std::vector<Json> out;
    // got() returns a copy that lives until the loop ends, so the parsing is done without the lock
    // and holds up no connection thread.
    for (auto& [n, text] : got())
      if (auto j = parseJson(text); j && j->is_object() && j->value("t", "") == t) out.push_back(*j);
    return out;
  }
  // Counts a connection as soon as it is accepted, before any TLS handshake or upgrade, so
  // attempts that fail later are included.
  int connections() const { return count_; }
  std::string userAgent() {
    std::lock_guard lock(mu_);
    return agent_;
  }
  std::string target() {
    std::lock_guard lock(mu_);
    return target_;
  }
  // Copies both values out of the request, because the request belongs to the peer and goes when
  // its script ends.
  void seen(const http::request<http::string_body>& r) {
    std::lock_guard lock(mu_);
    agent_ = std::string(r[http::field::user_agent]);
    target_ = std::string(r.target());
  }

 private:
  void listen() {
    // Port 0 lets the system choose a free one. The socket is already listening when this line is
    // done, so a link may connect as soon as the constructor returns, even if the thread hasn't
    // reached accept yet.
    tcp::acceptor acc(ioc_, {asio::ip::make_address("127.0.0.1"), 0});
    port = acc.local_endpoint().port();
    acceptor_ = std::thread([this, acc = std::move(acc)]() mutable {
      for (;;) {
        tcp::socket s(ioc_);
        beast::error_code ec;
        acc.accept(s, ec);
        // Checked before the count goes up, so the destructor's own connection is neither counted
        // nor given a script.
        if (stopping_ || ec) return;
        int n = count_++;
        std::lock_guard lock(mu_);
        conns_.emplace_back([this, n, s = std::move(s)]() mutable { serve(n, std::move(s)); });
      }
    });
  }
  void serve(int n, tcp::socket s) {
    // A script ends by returning or by the link going away under it.
    try {
      if (tls_) {
        TlsPeer p{*this, n, websocket::stream<beast::ssl_stream<tcp::socket>>(std::move(s), *tls_), {}, {}};
        // The upgrade travels inside TLS, so the handshake has to come first. If the link refuses
        // the certificate this throws, the script never runs and nothing is recorded.
        p.ws.next_layer().handshake(asio::ssl::stream_base::server);
        tlsScript_(p);
      } else {
        Peer p{*this, n, websocket::stream<tcp::socket>(std::move(s)), {}, {}};
        script_(p);
      }
    } catch (const std::exception&) {
    }
  }

  asio::io_context ioc_;
  asio::ssl::context* tls_ = nullptr;
  Script script_;
  TlsScript tlsScript_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<std::pair<int, std::string>> got_;
  std::string agent_, target_;
};

// Uses a fresh buffer each time, so the text is exactly one message however many frames it came
// in. The message is recorded before it is returned, and a closed connection throws, which is what
// ends the endless read loops in the scripts.
template <class Next>
std::string BasicPeer<Next>::read() {
  beast::flat_buffer b;
  ws.read(b);
  std::string text = beast::buffers_to_string(b.data());
  relay.note(n, text);
  return text;
}

// Answers the upgrade, then records what the link sends until it goes.
template <class P>
void listenForever(P& p) {
  p.accept();
  // Noted before the first read, so once a test sees any message from this connection, target()
  // and userAgent() are already filled in.
  p.relay.seen(p.upgrade);
  for (;;) p.read();
}

struct Wait {
  std::chrono::milliseconds d;
  std::string status;  // the link's status when it began to wait
};

struct RelayLinkTest : testing::EngineTest {
  std::unique_ptr<FakeRelay> relay;
  std::unique_ptr<RelayLink> link;
  std::atomic<RelayLink*> joined{nullptr};
  std::thread runner;
  std::mutex waitsMu;
  std::vector<Wait> waits;

  void join() override {
    // The link is made later, with each case's options; the engine reaches it
    // through this stand-in.
    Subsystem s;
    s.name = "relay";
    // Does nothing until start() has set joined, so pushes made while a case is still adding
    // singers and songs are harmless.
    s.afterPush = [this] {
      if (auto* l = joined.load()) l->pushState();
    };
    s.screen = [this](Json& sc) {
      if (auto* l = joined.load()) l->subsystem().screen(sc);
    };
    ASSERT_TRUE(engine->join(std::move(s)));
  }

  void TearDown() override {
    // The link goes first: stop() makes run() return, the join waits for that, and only then is
    // the object destroyed. The relay follows, since its destructor waits for scripts that end
    // when the link's connection does.
    if (link) {
      link->stop();
      runner.join();
      joined = nullptr;
      link.reset();
    }
    relay.reset();
    EngineTest::TearDown();
  }

  // Changes the settings through the store's Update, the same way for a link not yet made and for
  // one that is running. A failed update fails the test.
  void settings(const std::function<void(Settings&)>& f) {
    ASSERT_TRUE(store->Update([&](State& st) -> Result<> {
      f(st.settings);
      return {};
    }));
  }

  // The order matters. The settings are stored before the link exists, so its first attempt
  // already has the address. Options are tweaked before they are handed over, and hooks are set
  // before the thread starts, so none is changed while run() may be using it.
  void start(const std::string& url, const std::function<void(RelayLink::Options&)>& tweak = {},
             const std::function<void(RelayLink&)>& hooks = {}) {
    // The log's tail (which the checks read) is kept only with a log file.
    setupLog(dir + "/tarnwick.log");
    settings([&](Settings& s) {
      s.reqOn = true;
      s.relayUrl = url;
      s.reqWelcome = "Sing with us";
    });
    RelayLink::Options o;
    o.version = "9.9";
    // An hour for both keeps pings and the silence limit out of a case unless its tweak shortens
    // them, so the recorded messages are only those the case provokes.
    o.readLimit = 1h;
    o.pingEvery = 1h;
    // Runs on the link's thread in place of a real wait. It may use link because that is assigned
    // before the thread is started.
    o.sleep = [this](std::chrono::milliseconds d) {
      std::string st = link->status();
      {
        std::lock_guard lock(waitsMu);
        waits.push_back({d, st});
      }
      // A token pause, so that a link which keeps failing doesn't spin at full speed while the
      // test looks on.
      std::this_thread::sleep_for(1ms);
    };
    if (tweak) tweak(o);
    link = std::make_unique<RelayLink>(*store, *engine, o);
    if (hooks) hooks(*link);
    // Set before run() begins, so a push made once the link is up reaches it.
    joined = link.get();
    runner = std::thread([this] { link->run(); });
  }
  // Needs the relay to exist already, since the port is known only once it listens.
  std::string local() { return "http://127.0.0.1:" + std::to_string(relay->port); }
  std::vector<Wait> waitsNow() {
    std::lock_guard lock(waitsMu);
    return waits;
  }
  bool logged(const std::string& text) {
    for (auto& l : logTail().last(600))
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(RelayAddress, Rules) {
  struct Case {
    std::string typed, addr, socket;
    bool tls;
    std::string host, port, path;
  };
  const std::vector<Case> cases = {
      {" relay.example.org/ ", "https://relay.example.org", "wss://relay.example.org/laptop?token=T", true,
       "relay.example.org", "443", "/laptop?token=T"},
      {"http://127.0.0.1", "http://127.0.0.1", "ws://127.0.0.1/laptop?token=T", false, "127.0.0.1", "80",
       "/laptop?token=T"},
      {"https://relay.example.org:8443/kj/", "https://relay.example.org:8443/kj",
       "wss://relay.example.org:8443/kj/laptop?token=T", true, "relay.example.org", "8443", "/kj/laptop?token=T"},
      {"ws://[::1]:9000", "ws://[::1]:9000", "ws://[::1]:9000/laptop?token=T", false, "::1", "9000", "/laptop?token=T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each step is fed the table's value rather than the previous step's result, so a mistake in
    // one doesn't make the later checks fail with it.
    EXPECT_EQ(relayAddr(c.typed), c.addr);
    EXPECT_EQ(relaySocketAddr(c.addr, "T"), c.socket);
    auto t = relayTarget(c.socket);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tls, c.tls);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->path, c.path);
  }
  EXPECT_EQ(relayAddr("   "), "");
  EXPECT_EQ(relayAddr("https://a//"), "https://a/");  // one slash only
  // In turn: a scheme that isn't for the web, no host, a user name before the host, port 0, a port
  // above 65535, and a port with a letter in it.
  for (std::string bad : {"ftp://h/x", "https://", "http://u@h", "http://h:0", "http://h:99999", "http://h:8x"})
    EXPECT_FALSE(relayTarget(bad)) << bad;
}

TEST(RelayAddress, RequestUrlNeedsRequestsOnAnAddressAndARoom) {
  Settings s;
  s.reqOn = true;
  s.relayUrl = "relay.example.org/";
  s.roomKey = "ABC234";
  // The address is stored as typed and tidied on the way out, so it gains its scheme and has one
  // slash before the query.
  EXPECT_EQ(requestURL(s), "https://relay.example.org/?k=ABC234");
  for (auto change : std::vector<std::function<void(Settings&)>>{[](Settings& x) { x.reqOn = false; },
                                                                 [](Settings& x) { x.relayUrl = " "; },
                                                                 [](Settings& x) { x.roomKey = ""; }}) {
    // Each change starts from a fresh copy of the good settings, so only one of the three needs is
    // missing at a time.
    Settings t = s;
    change(t);
    EXPECT_EQ(requestURL(t), "");
  }
}

TEST(RelayFailure, LongCausesAreCut) {
  EXPECT_EQ(relayFailure("Connection refused"), "can't reach the relay: Connection refused");
  EXPECT_EQ(relayFailure(std::string(90, 'x')), "can't reach the relay: " + std::string(90, 'x'));
  // The limit is 90 characters of the cause, not counting the words before it: 90 pass whole, 91
  // lose the last one and gain the ellipsis.
  EXPECT_EQ(relayFailure(std::string(91, 'x')), "can't reach the relay: " + std::string(90, 'x') + "…");
}

TEST_F(RelayLinkTest, CodesAreMadeOnceAndKept) {
  for (int i = 0; i < 50; ++i) {
    std::string k = newRoomKey();
    ASSERT_EQ(k.size(), 6u);
    EXPECT_EQ(k.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << k;
  }
  ASSERT_TRUE(relaySetup(*store));
  Settings s = store->Settings();
  EXPECT_EQ(s.relayToken.size(), 48u);
  EXPECT_EQ(s.relayToken.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s.roomKey.size(), 6u);
  // A second setup must change nothing: a new token or room code here would differ from the ones
  // saved in s.
  ASSERT_TRUE(relaySetup(*store));
  EXPECT_EQ(store->Settings().relayToken, s.relayToken);
  EXPECT_EQ(store->Settings().roomKey, s.roomKey);
  // A missing room code alone is made again; the token stays.
  settings([](Settings& x) { x.roomKey.clear(); });
  ASSERT_TRUE(relaySetup(*store));
  EXPECT_EQ(store->Settings().relayToken, s.relayToken);
  EXPECT_EQ(store->Settings().roomKey.size(), 6u);
}

TEST_F(RelayLinkTest, TheTokenNeverReachesThePage) {
  // Run first so that there is a real token to look for in the page's text.
  ASSERT_TRUE(relaySetup(*store));
  std::string token = store->Settings().relayToken;
  EXPECT_EQ(engine->viewText().find(token), std::string::npos);
  EXPECT_FALSE(engine->view()["state"]["settings"].contains("relayToken"));
  EXPECT_EQ(engine->view()["state"]["settings"]["roomKey"], store->Settings().roomKey);
}

TEST_F(RelayLinkTest, OnlineSendsTheRoomsStateOnceUntilItChanges) {
  relay = std::make_unique<FakeRelay>([](Peer& p) { listenForever(p); });
  auto ann = addSinger("Ann");
  auto bob = addSinger("Bob");
  addSinger("Cy");
  auto dee = addSinger("Dee");
  addSinger("Eve");
  addSong(ann, {{"src", "kf"}, {"title", "Hello"}, {"kfId", "1"}});
  auto bobSong = addSong(bob, {{"src", "kf"}, {"title", "Jolene"}, {"kfId", "2"}});
  // Bob's song is loaded and Dee is marked away below, so the list of who is next should hold only
  // Ann, Cy and Eve.
  ASSERT_TRUE(engine->Load(bob, bobSong));
  ASSERT_TRUE(store->Update([&](State& st) -> Result<> {
    for (auto& s : activeVenue(st).singers)
      if (s.id == dee) s.away = true;
    activeVenue(st).name = "The Lamb";
    return {};
  }));
  // No link has been started, so nothing adds the request address to the screen yet.
  EXPECT_FALSE(engine->screen().contains("reqUrl"));

  start(local());
  ASSERT_TRUE(eventually([&] { return relay->gotJson("state").size() == 1; }));
  EXPECT_EQ(link->status(), "online");
  Settings s = store->Settings();
  // Compared as text, which also fixes the order of the keys: alphabetical, in contrast to the
  // replies.
  EXPECT_EQ(relay->got()[0].second, R"({"key":")" + s.roomKey +
                                        R"(","next":["Ann","Cy","Eve"],"open":true,"t":"state","venue":"The Lamb",)"
                                        R"("welcome":"Sing with us"})");
  EXPECT_EQ(relay->target(), "/laptop?token=" + s.relayToken);
  EXPECT_EQ(relay->userAgent(), "Velmora/9.9");
  EXPECT_EQ(engine->screen()["reqUrl"], local() + "/?k=" + s.roomKey);

  // Pushes without a change send nothing; the next change sends one.
  engine->push();
  engine->push();
  settings([](Settings& x) { x.reqWelcome = "Last orders at 11"; });
  // Waits for two or more and then insists on two. Had either push sent an unchanged state, the
  // second message would still carry the old welcome.
  ASSERT_TRUE(eventually([&] { return relay->gotJson("state").size() >= 2; }));
  auto states = relay->gotJson("state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1]["welcome"], "Last orders at 11");

  // The token is in no log line, and neither is the address that carries it.
  EXPECT_TRUE(logged("requests: online"));
  for (auto& l : logTail().last(600)) EXPECT_EQ(l.find(s.relayToken), std::string::npos) << l;
}

TEST_F(RelayLinkTest, NobodyWaitingIsNull) {
  relay = std::make_unique<FakeRelay>([](Peer& p) { listenForever(p); });
  start(local());
  ASSERT_TRUE(eventually([&] { return relay->gotJson("state").size() == 1; }));
  EXPECT_TRUE(relay->gotJson("state")[0]["next"].is_null());
}

TEST_F(RelayLinkTest, RequestsTurnedOffWhileOnlineKeepTheLinkUp) {
  relay = std::make_unique<FakeRelay>([](Peer& p) { listenForever(p); });
  start(local());
  ASSERT_TRUE(eventually([&] { return relay->gotJson("state").size() == 1; }));
  settings([](Settings& x) { x.reqOn = false; });
  ASSERT_TRUE(eventually([&] { return relay->gotJson("state").size() == 2; }));
  EXPECT_EQ(relay->gotJson("state")[1]["open"], false);
  EXPECT_EQ(link->status(), "online");
  // Still the first connection, so the closed state went out over it and not after a reconnect.
  EXPECT_EQ(relay->connections(), 1);
  // requestURL is empty with requests off: the TV shows no code.
  EXPECT_FALSE(engine->screen().contains("reqUrl"));
}

TEST_F(RelayLinkTest, RequestsAndSearchesAreAnswered) {
  relay = std::make_unique<FakeRelay>([](Peer& p) {
    p.accept();
    p.read();  // the state
    // This and the next two get no reply: text that isn't JSON, an unknown type, and a search
    // whose id is a string. The link must carry on and answer the two after them.
    p.send("not json");
    p.send(R"({"t":"other","id":1})");
    p.send(R"({"t":"search","id":"2","q":"no number id"})");
    // The keys are in mixed case on purpose: T, ID, Name, Item and SRC must be read like their
    // lower-case forms, as the checks on seen show.
    p.send(R"({"T":"req","ID":7,"Name":"Ann","phone":"ph1","ip":"10.0.0.1",)"
           R"("Item":{"SRC":"file","id":"L1","kfid":"","Title":"Song","artist":"Band"}})");
    p.send(R"({"t":"search","id":8,"Q":"abba"})");
    for (;;) p.read();
  });
  // onRequest runs on the link's side and not on the test's thread, so the request it stores is
  // guarded.
  std::mutex mu;
  Json seen;
  start(local(), {}, [&](RelayLink& l) {
    l.onRequest = [&](const Json& req) {
      std::lock_guard lock(mu);
      seen = req;
      return Json{{"rid", "r1"}};
    };
    l.onSearch = [](const std::string& q) { return Json{{"q", q}, {"results", Json::array()}}; };
  });
  ASSERT_TRUE(eventually([&] { return relay->gotJson("reply").size() == 2; }));
  // Keyed by id, so the checks don't depend on which reply came first.
  std::map<long long, Json> replies;
  for (auto& r : relay->gotJson("reply")) replies[r["id"].get<long long>()] = r["body"];
  EXPECT_EQ(replies[7], (Json{{"rid", "r1"}}));
  EXPECT_EQ(replies[8], (Json{{"q", "abba"}, {"results", Json::array()}}));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen["name"], "Ann");
  EXPECT_EQ(seen["phone"], "ph1");
  EXPECT_EQ(seen["item"]["src"], "file");
  EXPECT_EQ(seen["item"]["id"], "L1");
  EXPECT_EQ(seen["item"]["title"], "Song");
  EXPECT_EQ(seen["item"]["artist"], "Band");
  // The reply's own text: its keys in this order.
  std::vector<std::string> texts;
  for (auto& [n, text] : relay->got())
    if (text.find(R"("id":7)") != std::string::npos) texts.push_back(text);
  EXPECT_EQ(texts, std::vector<std::string>{R"({"t":"reply","id":7,"body":{"rid":"r1"}})"});
}

TEST_F(RelayLinkTest, AMessageInThreeFragmentsIsOne) {
  relay = std::make_unique<FakeRelay>([](Peer& p) {
    p.accept();
    p.read();
    std::string m = R"({"t":"search","id":5,"q":"three parts"})";
    p.ws.text(true);
    // The frames carry characters 0 to 9, 10 to 19, and the rest. The flag says whether a frame is
    // the last, so the first two leave the message open. None of the parts is valid JSON alone, so
    // the link has to join them before parsing.
    p.ws.write_some(false, asio::buffer(m.substr(0, 10)));
    p.ws.write_some(false, asio::buffer(m.substr(10, 10)));
    p.ws.write_some(true, asio::buffer(m.substr(20)));
    for (;;) p.read();
  });
  start(local(), {}, [](RelayLink& l) { l.onSearch = [](const std::string& q) { return Json{{"q", q}}; }; });
  ASSERT_TRUE(eventually([&] { return relay->gotJson("reply").size() == 1; }));
  EXPECT_EQ(relay->gotJson("reply")[0]["body"]["q"], "three parts");
}

// What a misbehaving first connection does; the second behaves.
struct Misbehaviour {
  std::string name;
  std::function<void(Peer&)> first;
  std::string logged;  // why the first connection ended
  // Empty by default, so start() leaves the options as they are for the cases that don't give one.
  std::function<void(RelayLink::Options&)> tweak{};
};

class RelayLinkEnds : public RelayLinkTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(RelayLinkEnds, AndTheLinkReconnects) {
  relay = std::make_unique<FakeRelay>([first = GetParam().first](Peer& p) {
    // Only connection 0 misbehaves; whatever connects later finds a relay that listens.
    if (p.n == 0) return first(p);
    listenForever(p);
  });
  start(local(), GetParam().tweak);
  // Both parts are needed: the status was online during the first connection too, and a second
  // connection alone doesn't show that it was accepted.
  ASSERT_TRUE(eventually([&] { return relay->connections() >= 2 && link->status() == "online"; }));
  // The pause before reconnecting began with the status "reconnecting".
  bool paused = false;
  for (auto& w : waitsNow())
    if (w.d == 1s && w.status == "reconnecting") paused = true;
  EXPECT_TRUE(paused);
  EXPECT_TRUE(logged("requests: reconnecting"));
  EXPECT_TRUE(logged("the link to the relay ended: " + GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(Relay, RelayLinkEnds,
                         ::testing::Values(Misbehaviour{"OversizedFrame",
                                                        [](Peer& p) {
                                                          p.accept();
                                                          p.read();
                                                          // 4 MiB and one byte, 4194305 in all, sent as one
                                                          // message.
                                                          p.send(std::string((size_t(4) << 20) + 1, 'x'));
                                                          // Keeps the connection open, so that it is the link
                                                          // that ends it. Returning here would close the
                                                          // socket and could hide the reason being tested.
                                                          for (;;) p.read();
                                                        },
                                                        "a message from the relay too big"},
                                           Misbehaviour{"Close",
                                                        [](Peer& p) {
                                                          p.accept();
                                                          p.read();
                                                          // Sends a proper close frame, so the link sees an
                                                          // orderly end and not a broken connection.
                                                          p.ws.close(websocket::close_code::going_away);
                                                        },
                                                        "the relay closed the connection"},
                                           Misbehaviour{"Silence",
                                                        [](Peer& p) {
                                                          // The state the link sends is its own traffic; only
                                                          // messages from the relay would count against the
                                                          // limit, which this case shortens to 1 s.
                                                          p.accept();
                                                          p.read();
                                                          // Reads on, sending nothing, until the link gives up.
                                                          for (;;) p.read();
                                                        },
                                                        "nothing from the relay for 1 s",
                                                        [](RelayLink::Options& o) { o.readLimit = 1s; }}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RelayLinkTest, PingPayloadIsExact) {
  relay = std::make_unique<FakeRelay>([](Peer& p) { listenForever(p); });
  start(local(), [](RelayLink::Options& o) { o.pingEvery = 20ms; });
  ASSERT_TRUE(eventually([&] { return relay->got().size() >= 2; }));
  // Message 0 is the state sent on connecting, so message 1 is the first ping.
  EXPECT_EQ(relay->got()[1].second, R"({"t":"ping"})");
}

// Answers to the upgrade that are not one, and the status they give.
struct BadUpgrade {
  std::string name;
  std::string answer;
  std::string status;
};

class RelayLinkRefused : public RelayLinkTest, public ::testing::WithParamInterface<BadUpgrade> {};

TEST_P(RelayLinkRefused, ShowsWhy) {
  relay = std::make_unique<FakeRelay>([answer = GetParam().answer](Peer& p) {
    p.readUpgrade();
    p.rawWrite(answer);
    // Ends the sending side only, so the link sees that the answer is complete while the relay can
    // still read.
    p.raw().shutdown(tcp::socket::shutdown_send);
    beast::flat_buffer b;
    beast::error_code ec;
    // Waits for the link to close or send something before the socket is destroyed, so the answer
    // isn't cut off. The error goes into ec and is ignored.
    p.ws.next_layer().read_some(asio::buffer(b.prepare(16)), ec);
  });
  start(local());
  ASSERT_TRUE(eventually([&] { return startsWith(link->status(), "can't reach the relay: "); }));
  EXPECT_EQ(link->status(), GetParam().status);
}

std::string page(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

const std::string longPage = "  <html><body>" + std::string(300, 'x') + "</body></html>";

// The page's text is trimmed before it is shown. For the long page only the first 200 characters
// are taken, and relayFailure then cuts the whole cause to 90.
INSTANTIATE_TEST_SUITE_P(
    Relay, RelayLinkRefused,
    ::testing::Values(
        BadUpgrade{"ShortPage", page("  not here  \n"), "can't reach the relay: the relay said 200 not here"},
        BadUpgrade{"LongPage", page(longPage), relayFailure("the relay said 200 " + trim(longPage.substr(0, 200)))},
        BadUpgrade{"WrongAccept",
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
                   "can't reach the relay: the relay's answer wasn't a websocket"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RelayLinkTest, LongPageStatusIsCut) {
  // The long page's status above is relayFailure's: here its form, spelled out.
  std::string s = relayFailure("the relay said 200 " + trim(longPage.substr(0, 200)));
  // "the relay said 200 " is 19 characters and "<html><body>" is 12, which makes 31 and leaves
  // room for 59 of the x's. The page's two leading spaces are trimmed off and don't count.
  EXPECT_EQ(s, "can't reach the relay: the relay said 200 <html><body>" + std::string(90 - 31, 'x') + "…");
}

TEST_F(RelayLinkTest, BackOffDoublesToThirtyTwoSeconds) {
  unsigned short closed;
  {
    // Takes a free port and gives it up again at the end of the block, so that nothing listens
    // there and each attempt is refused.
    asio::io_context ioc;
    tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  start("http://127.0.0.1:" + std::to_string(closed));
  ASSERT_TRUE(eventually([&] { return waitsNow().size() >= 7; }));
  auto w = waitsNow();
  std::vector<long long> secs;
  // The link goes on trying while the test looks, so there may be more than seven waits; the first
  // seven show the doubling and two repeats at the top.
  for (size_t i = 0; i < 7; ++i) {
    secs.push_back(std::chrono::duration_cast<std::chrono::seconds>(w[i].d).count());
    EXPECT_TRUE(startsWith(w[i].status, "can't reach the relay: ")) << w[i].status;
  }
  EXPECT_EQ(secs, (std::vector<long long>{2, 4, 8, 16, 32, 32, 32}));
}

TEST_F(RelayLinkTest, OffWithoutRequestsOrAddress) {
  start("");
  // Requests are on here, as start() sets them, and only the address is missing. The link still
  // waits between looks, 2 s at a time, but reports "off" and not a failure.
  ASSERT_TRUE(eventually([&] { return !waitsNow().empty(); }));
  EXPECT_EQ(waitsNow()[0].d, 2s);
  EXPECT_EQ(waitsNow()[0].status, "off");
  EXPECT_EQ(link->status(), "off");
}

// A certificate and key made for this test by the openssl command.
struct Certificate {
  std::string cert, key;
};
// The certificate signs itself, so giving it to the link as verifyFile makes it trusted. san is
// the name or address it is valid for, which is what the TLS cases vary. The openssl command must
// be on the path.
Certificate makeCertificate(const std::string& dir, const std::string& name, const std::string& san) {
  Certificate c{dir + "/" + name + ".pem", dir + "/" + name + "-key.pem"};
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=velmora-test -addext "
      "subjectAltName=" +
      san + " -keyout " + c.key + " -out " + c.cert + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return c;
}

struct Tls {
  asio::ssl::context ctx{asio::ssl::context::tls_server};
  explicit Tls(const Certificate& c) {
    ctx.use_certificate_chain_file(c.cert);
    ctx.use_private_key_file(c.key, asio::ssl::context::pem);
  }
};

TEST_F(RelayLinkTest, TlsWithTheHostsCertificate) {
  auto c = makeCertificate(dir, "good", "IP:127.0.0.1");
  Tls tls(c);
  relay = std::make_unique<FakeRelay>(tls.ctx, [](TlsPeer& p) { listenForever(p); });
  start("https://127.0.0.1:" + std::to_string(relay->port), [&](RelayLink::Options& o) { o.verifyFile = c.cert; });
  ASSERT_TRUE(eventually([&] { return relay->gotJson("state").size() == 1; }));
  EXPECT_EQ(link->status(), "online");
}

TEST_F(RelayLinkTest, TlsWithAnotherHostsCertificateIsRefused) {
  auto c = makeCertificate(dir, "other", "DNS:relay.example.org");
  Tls tls(c);
  relay = std::make_unique<FakeRelay>(tls.ctx, [](TlsPeer& p) { listenForever(p); });
  start("https://127.0.0.1:" + std::to_string(relay->port), [&](RelayLink::Options& o) { o.verifyFile = c.cert; });
  ASSERT_TRUE(eventually([&] { return startsWith(link->status(), "can't reach the relay: "); }));
  EXPECT_NE(link->status().find("certificate verify failed"), std::string::npos) << link->status();
  // The refusal comes before the upgrade, so neither the token nor the room's state was sent.
  EXPECT_TRUE(relay->gotJson("state").empty());
}

TEST_F(RelayLinkTest, TlsWithAnUntrustedCertificateIsRefused) {
  auto c = makeCertificate(dir, "self", "IP:127.0.0.1");
  // Names the right address but has a different key. The link trusts only this one while the relay
  // shows the other, so here the host matches and the trust fails.
  auto other = makeCertificate(dir, "unrelated", "IP:127.0.0.1");
  Tls tls(c);
  relay = std::make_unique<FakeRelay>(tls.ctx, [](TlsPeer& p) { listenForever(p); });
  start("https://127.0.0.1:" + std::to_string(relay->port), [&](RelayLink::Options& o) { o.verifyFile = other.cert; });
  ASSERT_TRUE(eventually([&] { return startsWith(link->status(), "can't reach the relay: "); }));
  EXPECT_NE(link->status().find("certificate verify failed"), std::string::npos) << link->status();
}

}  // namespace
}  // namespace velmora
