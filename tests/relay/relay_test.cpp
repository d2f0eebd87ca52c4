// The relay in-process with a clock of the test's own, a Beast client as the
// laptop and others as phones, all on 127.0.0.1.
#include "relay/relay.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A laptop's token is 48 lower-case hex digits. The two differ so that one laptop can try to take
// the other's room.
const std::string tokenA(48, 'a');
const std::string tokenB(48, 'b');
const std::string phone1 = "0123456789abcdef";
const std::string phone2 = "fedcba9876543210";
// Both an unknown and a closed room show this text on their page, so the tests look for it to tell
// whether a room is there.
constexpr const char* closedText = "This room isn't open - check the code on the TV";

// "key" is the room code that the laptop claims with this message. The rest is what phones are
// shown.
Json stateMsg(const std::string& key, const std::string& venue = "The Anchor") {
  return Json{{"t", "state"}, {"key", key},     {"next", {"Ann", "Bob"}},
              {"open", true}, {"venue", venue}, {"welcome", "Hi"}};
}

// A WebSocket client whose calls block and have no time limit. A message that never comes
// therefore hangs the test instead of failing it, so each read() must be matched by something the
// relay is sure to send.
class Client {
 public:
  beast::error_code connect(uint16_t port, const std::string& target) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // A relay that refuses the upgrade shows up as an error here. An empty error code means
    // connected, which is why callers expect false.
    if (!ec) ws_.handshake("127.0.0.1", target, ec);
    return ec;
  }
  void send(const Json& j) { sendText(jsonText(j)); }
  void sendText(const std::string& s) { ws_.write(asio::buffer(s)); }
  Json read() {
    beast::flat_buffer b;
    ws_.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  }
  // Reads until the relay closes the socket; answers its close frame.
  websocket::close_reason readClose() {
    beast::flat_buffer b;
    beast::error_code ec;
    while (!ec) {
      b.clear();
      // Messages still on their way are read and thrown away. The close frame ends the loop as an
      // error, and its code and reason are then in reason().
      ws_.read(b, ec);
    }
    return ws_.reason();
  }
  void close() { ws_.close(websocket::close_code::normal); }
  // Counts the pings that arrive during reads.
  void countPings(int& pings) {
    // Beast calls this from within a read on the stream, so pings go uncounted while nobody reads.
    // The counter is held by reference and must outlive the reads.
    ws_.control_callback([&pings](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings;
    });
  }

 private:
  // Declared before the stream, which is built on it and must be destroyed first.
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
};

class RelayTest : public testing::Test {
 protected:
  void start(RelayLimits limits = {}) {
    RelayOptions o;
    o.host = "127.0.0.1";
    // Port 0 lets the system pick a free one, and the tests ask relay_->port() for it.
    o.port = 0;
    o.limits = limits;
    // The relay takes its time from clock_, in whole seconds, so a minute or an hour passes when a
    // test calls advance().
    o.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clock_.load())); };
    auto r = Relay::open(o);
    ASSERT_TRUE(r) << r.error().text;
    relay_ = std::move(*r);
    thread_ = std::thread([this] { relay_->run(); });
  }
  void TearDown() override {
    // run() keeps the thread busy until stop(), so joining first would wait forever. relay_ is
    // empty when opening failed.
    if (relay_) relay_->stop();
    if (thread_.joinable()) thread_.join();
  }
  void advance(std::chrono::seconds s) { clock_ += s.count(); }

  std::string page(const std::string& target) {
    asio::io_context io;
    beast::tcp_stream s(io);
    // Each page is fetched over a connection of its own, and the body is returned whatever the
    // status.
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay_->port()));
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    return res.body();
  }
  // The relay takes a laptop's state on its own thread; a room is there once
  // its page says so.
  void waitRoom(const std::string& code) {
    // Giving up raises no failure here; the test's own checks meet the missing room. For a code
    // that is already open this returns at once, so it doesn't show that a second laptop's state
    // has arrived.
    for (int i = 0; i < 100000 && page("/?k=" + code).find(closedText) != std::string::npos; ++i)
      std::this_thread::yield();
  }
  std::unique_ptr<Client> laptop(const std::string& token, const std::string& code) {
    auto c = std::make_unique<Client>();
    // The room comes into being with the state message, not with the connection, so the state goes
    // out before the wait.
    EXPECT_FALSE(c->connect(relay_->port(), "/laptop?token=" + token));
    c->send(stateMsg(code));
    waitRoom(code);
    return c;
  }
  std::unique_ptr<Client> phone(const std::string& code, const std::string& id) {
    auto c = std::make_unique<Client>();
    EXPECT_FALSE(c->connect(relay_->port(), "/phone?k=" + code + "&p=" + id));
    return c;
  }

  // Atomic because the test moves it while the relay's thread reads it. It stands before relay_,
  // whose clock function uses it, and so is destroyed later.
  std::atomic<int64_t> clock_{1000000};
  std::unique_ptr<Relay> relay_;
  std::thread thread_;
};

TEST_F(RelayTest, PhoneSeesStateWithoutKeyAndItsSearchComesBackWithItsNumber) {
  start();
  auto lap = laptop(tokenA, "ABCDEF");
  auto p = phone("abcdef", phone1);  // a typed code in lower case finds the room
  Json state = p->read();
  // The phone gets the laptop's state without "key".
  EXPECT_EQ(
      state,
      (Json{{"t", "state"}, {"venue", "The Anchor"}, {"welcome", "Hi"}, {"open", true}, {"next", {"Ann", "Bob"}}}));
  EXPECT_EQ(jsonText(state).find(tokenA), std::string::npos);

  // "n" is the phone's own number for its question. The relay passes the search on under an id of
  // its own and, when the laptop answers with that id, turns it back into n = 7.
  p->send({{"t", "search"}, {"q", "abba"}, {"n", 7}});
  Json search = lap->read();
  EXPECT_EQ(search["t"], "search");
  EXPECT_EQ(search["q"], "abba");
  ASSERT_TRUE(search["id"].is_number_unsigned());
  Json body = {{"items", {{{"src", "file"}, {"id", "x1"}, {"title", "SOS"}, {"artist", "ABBA"}}}}};
  lap->send({{"t", "reply"}, {"id", search["id"]}, {"body", body}});
  EXPECT_EQ(p->read(), (Json{{"t", "reply"}, {"n", 7}, {"body", body}}));

  // The relay's ids rise, so two phones' numbers never meet at the laptop.
  p->send({{"t", "search"}, {"q", "queen"}, {"n", 7}});
  EXPECT_GT(lap->read()["id"].get<uint64_t>(), search["id"].get<uint64_t>());
}

TEST_F(RelayTest, RequestAndItsStatusReachTheAskingPhoneOnly) {
  start();
  auto lap = laptop(tokenA, "ABCDEF");
  auto p1 = phone("ABCDEF", phone1);
  auto p2 = phone("ABCDEF", phone2);
  // Both phones read their first state here, so what they read later was caused by the messages
  // below.
  p1->read();
  p2->read();
  Json item = {{"src", "kf"}, {"kfId", 1234}, {"title", "SOS"}, {"artist", "ABBA"}, {"extra", "dropped"}};
  p1->send({{"t", "req"}, {"name", "Ann"}, {"item", item}, {"n", 1}});
  Json req = lap->read();
  EXPECT_EQ(req["t"], "req");
  EXPECT_EQ(req["name"], "Ann");
  EXPECT_EQ(req["phone"], phone1);
  // The relay passes on the item's known fields and drops "extra", so a phone can't hand the
  // laptop fields of its own making.
  EXPECT_EQ(req["item"], (Json{{"src", "kf"}, {"kfId", 1234}, {"title", "SOS"}, {"artist", "ABBA"}}));
  // This reply ties "r1" to the phone that asked. The later status carries no phone, just the rid,
  // and is delivered by that tie.
  lap->send({{"t", "reply"}, {"id", req["id"]}, {"body", {{"ok", true}, {"rid", "r1"}}}});
  EXPECT_EQ(p1->read()["body"]["rid"], "r1");

  lap->send({{"t", "status"}, {"rid", "r1"}, {"s", "approved"}, {"text", "You're in the rotation - #2 in line"}});
  lap->send({{"t", "status"}, {"rid", "unknown"}, {"s", "approved"}, {"text", "nobody's"}});
  // The new state goes to both phones and serves as a marker. Messages arrive in order, so a
  // status sent to the wrong phone, or the one for the unknown rid, would be read before it.
  lap->send(stateMsg("ABCDEF", "The Crown"));
  EXPECT_EQ(p1->read(),
            (Json{{"t", "status"}, {"rid", "r1"}, {"s", "approved"}, {"text", "You're in the rotation - #2 in line"}}));
  EXPECT_EQ(p1->read()["venue"], "The Crown");
  // The other phone's next message is the new state: no status came its way.
  EXPECT_EQ(p2->read()["venue"], "The Crown");
}

TEST_F(RelayTest, UnknownRoomAnswersLikeAClosedOne) {
  start();
  auto lap = laptop(tokenA, "ABCDEF");
  // A code nobody holds, one a character too long, an encoded script tag and an empty one.
  for (const char* code : {"ZZZZZZ", "ABCDEFG", "%3Cscript%3E", ""}) {
    SCOPED_TRACE(code);
    EXPECT_NE(page(std::string("/?k=") + code).find(closedText), std::string::npos);
    auto p = phone(code, phone1);
    // The handshake succeeds even without a room. The refusal comes as close code 4404, which a
    // page can read, whereas a browser doesn't tell a script why a handshake failed.
    websocket::close_reason r = p->readClose();
    EXPECT_EQ(r.code, 4404);
  }
  std::string open = page("/?k=ABCDEF");
  EXPECT_EQ(open.find(closedText), std::string::npos);
  EXPECT_NE(open.find("/phone.js"), std::string::npos);
}

TEST_F(RelayTest, LaptopTokensOfOtherFormsAreRefused) {
  start();
  // The cases are empty, one short, one long, upper case, a letter outside hex, and an encoded
  // space at the end.
  const std::string refused[] = {"",
                                 std::string(47, 'a'),
                                 std::string(49, 'a'),
                                 std::string(48, 'A'),
                                 std::string(47, 'a') + "g",
                                 std::string(46, 'a') + "%20"};
  for (const std::string& token : refused) {
    SCOPED_TRACE(token);
    Client c;
    EXPECT_TRUE(c.connect(relay_->port(), "/laptop?token=" + token));
  }
  Client c;
  // '0' and 'f' are the ends of the permitted digits, so the check must include both.
  EXPECT_FALSE(c.connect(relay_->port(), "/laptop?token=" + std::string(24, '0') + std::string(24, 'f')));
}

TEST_F(RelayTest, RoomHeldByOneTokenIsRefusedToAnotherAndTheSameTokenReplacesItsOldLaptop) {
  start();
  auto a = laptop(tokenA, "ABCDEF");
  Client b;
  ASSERT_FALSE(b.connect(relay_->port(), "/laptop?token=" + tokenB));
  // The second token is well formed, so its connection is accepted. The conflict shows when its
  // state names a room held by another token.
  b.send(stateMsg("ABCDEF", "Impostor"));
  EXPECT_EQ(b.readClose().reason, "room taken");
  // The refused state left no trace: a phone that joins now still sees the first laptop's venue.
  EXPECT_EQ(phone("ABCDEF", phone1)->read()["venue"], "The Anchor");

  auto a2 = laptop(tokenA, "ABCDEF");
  // The same token is taken for the same laptop coming back. The newer connection keeps the room,
  // and the older one is closed.
  EXPECT_EQ(a->readClose().reason, "replaced");
  a2->send(stateMsg("ABCDEF", "The Crown"));
  auto p = phone("ABCDEF", phone2);
  // Depending on when it joined, the phone may first see the old state and
  // the laptop's coming and going; the new state follows them.
  Json seen = Json::object();
  // The bound of five leaves room for the old state, the notices and the new state, and keeps a
  // wrong venue from looping for good.
  for (int i = 0; i < 5 && seen.value("venue", "") != "The Crown"; ++i) seen = p->read();
  EXPECT_EQ(seen["venue"], "The Crown");
}

TEST_F(RelayTest, NewRoomCodeRetiresTheOldOne) {
  start();
  auto lap = laptop(tokenA, "ABCDEF");
  auto p = phone("ABCDEF", phone1);
  p->read();
  lap->send(stateMsg("GHJKLM"));
  // Phones don't move along to the new code. They are closed with the same 4404 as for a room that
  // isn't there.
  EXPECT_EQ(p->readClose().code, 4404);
  waitRoom("GHJKLM");
  EXPECT_NE(page("/?k=ABCDEF").find(closedText), std::string::npos);
  // The old code is free for another laptop now.
  laptop(tokenB, "ABCDEF");
}

TEST_F(RelayTest, FullRoomClosesTheNextPhone) {
  RelayLimits lim;
  lim.phonesPerRoom = 2;
  start(lim);
  auto lap = laptop(tokenA, "ABCDEF");
  auto p1 = phone("ABCDEF", phone1);
  auto p2 = phone("ABCDEF", phone1);  // a second tab of the same phone counts too
  // A phone that has read its state is in the room. Without these reads the third could be counted
  // before the second.
  p1->read();
  p2->read();
  // The third socket is accepted and then closed with 1013, the WebSocket code for "try again
  // later".
  websocket::close_reason r = phone("ABCDEF", phone2)->readClose();
  EXPECT_EQ(r.code, 1013);
  EXPECT_EQ(r.reason, "room full");
}

TEST_F(RelayTest, RateLimitPerPhoneOverItsMinute) {
  RelayLimits lim;
  lim.ratePerMinute = 3;
  start(lim);
  auto lap = laptop(tokenA, "ABCDEF");
  auto p = phone("ABCDEF", phone1);
  auto tab = phone("ABCDEF", phone1);  // another socket of the same phone shares its limit
  p->read();
  tab->read();
  for (int n = 1; n <= 3; ++n) p->send({{"t", "search"}, {"q", "x"}, {"n", n}});
  std::vector<Json> forwarded;
  // Once the laptop has all three, the relay has counted them. The other tab sends on its own
  // socket, so without these reads its request could overtake them and be let through.
  for (int n = 1; n <= 3; ++n) forwarded.push_back(lap->read());
  // Requests and searches draw on one allowance. The fourth message is over it, and the relay
  // answers it itself under the phone's number 4.
  tab->send({{"t", "req"}, {"name", "Ann"}, {"item", Json::object()}, {"n", 4}});
  EXPECT_EQ(tab->read(),
            (Json{{"t", "reply"}, {"n", 4}, {"body", {{"error", "Slow down a little - try again in a minute."}}}}));
  for (int n = 1; n <= 3; ++n) {
    lap->send({{"t", "reply"}, {"id", forwarded[n - 1]["id"]}, {"body", {{"items", Json::array()}}}});
    EXPECT_EQ(p->read()["n"], n);
  }
  // The three searches were counted at second 0. At 59 they still fill the limit, and at 60 they
  // have expired and the next search passes.
  advance(std::chrono::seconds(59));
  p->send({{"t", "search"}, {"q", "x"}, {"n", 5}});
  EXPECT_EQ(p->read()["body"]["error"], "Slow down a little - try again in a minute.");
  advance(std::chrono::seconds(1));
  p->send({{"t", "search"}, {"q", "after"}, {"n", 6}});
  EXPECT_EQ(lap->read()["q"], "after");
}

TEST_F(RelayTest, OversizedMessagesAreAnsweredOrEndTheSocket) {
  RelayLimits lim;
  // The phone's limit has two stages: a text of 2000 characters is over 1024 and gets an answer,
  // while one of 8000 ends the socket.
  lim.phoneMessage = 1024;
  lim.laptopMessage = 4096;
  start(lim);
  auto lap = laptop(tokenA, "ABCDEF");
  auto p = phone("ABCDEF", phone1);
  p->read();
  p->send({{"t", "search"}, {"q", std::string(2000, 'x')}, {"n", 5}});
  EXPECT_EQ(p->read(), (Json{{"t", "reply"}, {"n", 5}, {"body", {{"error", "That message is too long."}}}}));
  // Not JSON, or no number to answer: dropped, and the socket serves on.
  p->sendText("{not json");
  p->send({{"t", "search"}, {"q", "no n"}});
  p->send({{"t", "search"}, {"q", "fine"}, {"n", 6}});
  // Messages on a socket keep their order, so reading "fine" first shows that the two before it
  // were dropped and not forwarded.
  EXPECT_EQ(lap->read()["q"], "fine");
  // The laptop's own bad messages are dropped too.
  lap->sendText("not json");
  // In turn, these are valid JSON that is no object, a negative id, an id that was never given
  // out, and a room code that isn't text.
  lap->sendText("[1, 2]");
  lap->send({{"t", "reply"}, {"id", -1}, {"body", {{"items", 1}}}});
  lap->send({{"t", "reply"}, {"id", 999999}, {"body", {{"rid", "stray"}}}});
  lap->send({{"t", "state"}, {"key", 42}});
  // A full round trip from phone to laptop and back shows that the laptop's connection outlived
  // its bad messages.
  p->send({{"t", "search"}, {"q", "again"}, {"n", 8}});
  Json again = lap->read();
  lap->send({{"t", "reply"}, {"id", again["id"]}, {"body", {{"items", Json::array()}}}});
  EXPECT_EQ(p->read()["n"], 8);
  // Far past the limit the phone is cut off.
  p->send({{"t", "search"}, {"q", std::string(8000, 'x')}, {"n", 7}});
  // 1009 is the WebSocket code for a message too big.
  EXPECT_EQ(p->readClose().code, 1009);

  // The laptop gets no gentle stage in this test: about 5000 bytes against its limit of 4096 close
  // the socket.
  lap->send({{"t", "state"}, {"key", "ABCDEF"}, {"venue", std::string(5000, 'v')}});
  EXPECT_EQ(lap->readClose().code, 1009);
}

TEST_F(RelayTest, RoomWithoutItsLaptopIsForgottenAfterAnHour) {
  start();
  auto lap = laptop(tokenA, "ABCDEF");
  auto p = phone("ABCDEF", phone1);
  p->read();
  lap->close();
  // The room stays when its laptop goes. Phones keep their sockets and are told, and the relay
  // answers their searches itself.
  EXPECT_EQ(p->read(), (Json{{"t", "laptop"}, {"online", false}}));
  p->send({{"t", "search"}, {"q", "x"}, {"n", 1}});
  EXPECT_EQ(p->read()["body"]["error"], "The KJ's laptop isn't connected right now.");

  advance(std::chrono::minutes(59));
  // The test calls the sweep itself, since moving the clock removes nothing by itself. At 59
  // minutes the room has to survive it, and at 60 it goes.
  relay_->sweep();
  EXPECT_EQ(page("/?k=ABCDEF").find(closedText), std::string::npos);
  advance(std::chrono::minutes(1));
  relay_->sweep();
  // Phones still in the forgotten room are closed as if it had never been there.
  EXPECT_EQ(p->readClose().code, 4404);
  EXPECT_NE(page("/?k=ABCDEF").find(closedText), std::string::npos);
  laptop(tokenB, "ABCDEF");
  // The client returned on the line above is dropped at once, yet its room stays, so the phone
  // still gets a state first.
  EXPECT_EQ(phone("ABCDEF", phone2)->read()["t"], "state");
}

TEST_F(RelayTest, QuietLaptopIsPinged) {
  RelayLimits lim;
  // The ping interval runs in real time and not on the test's clock, so the test really has to
  // wait.
  lim.laptopPing = std::chrono::milliseconds(50);
  // The test's clock stands still here, so every search falls into the same minute. At an ordinary
  // limit the relay would soon answer them itself, and lap->read() would wait forever.
  lim.ratePerMinute = 1 << 30;
  start(lim);
  auto lap = laptop(tokenA, "ABCDEF");
  int pings = 0;
  lap->countPings(pings);
  auto p = phone("ABCDEF", phone1);
  p->read();
  // Reads on the laptop go on, a search at a time, until a ping came with
  // them: thousands of the relay's 50 ms intervals at the least.
  for (int n = 1; n <= 3000 && pings == 0; ++n) {
    // Each round gives the laptop one message to read, because a ping is noticed just during a
    // read. The answer and the phone's read keep the two sides in step.
    p->send({{"t", "search"}, {"q", "x"}, {"n", n}});
    Json s = lap->read();
    lap->send({{"t", "reply"}, {"id", s["id"]}, {"body", Json::object()}});
    p->read();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(pings, 0);
}

TEST_F(RelayTest, LaptopGoneAnswersItsWaitingPhones) {
  start();
  auto lap = laptop(tokenA, "ABCDEF");
  auto p = phone("ABCDEF", phone1);
  p->read();
  p->send({{"t", "search"}, {"q", "x"}, {"n", 3}});
  // The laptop must have the search before it leaves, so that the relay holds it as unanswered. A
  // search that came after the close would be a different case.
  lap->read();
  lap->close();
  // The notice that the laptop is gone comes first, then the open search is answered under its
  // number 3, so the phone isn't left waiting.
  EXPECT_EQ(p->read()["t"], "laptop");
  EXPECT_EQ(p->read(),
            (Json{{"t", "reply"}, {"n", 3}, {"body", {{"error", "The KJ's laptop isn't connected right now."}}}}));
}

}  // namespace
}  // namespace velmora
