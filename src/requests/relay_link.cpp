// The relay link on Boost.Beast's websocket stream over Asio, TLS through
// OpenSSL. Each connection has an io_context of its own, run by the link's
// thread from the dial to the connection's end; other threads hand it text to
// send through post, which never waits on the network. Every wait is bounded
// by a timer of the link's own that closes the socket: the dial, each read and
// each write.
#include "requests/relay_link.hpp"

#include <deque>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/ids.hpp"
#include "base/strings.hpp"
#include "platform/connection.hpp"
#include "shell/log.hpp"
#include "shell/safely.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// 4 MiB. A larger message fails the read and so ends the connection.
constexpr size_t messageLimit = size_t(4) << 20;
// Text waiting to be written beyond this means the relay stopped taking it.
constexpr size_t queueLimit = size_t(16) << 20;
constexpr int keepAliveSeconds = 30;
constexpr size_t causeLimit = 90;
constexpr size_t bodyShown = 200;
constexpr const char* roomAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr auto firstBackOff = 2s;
constexpr auto maxBackOff = 30s;

// Rounds up, so a short limit doesn't read as "0 s" in a message: 200 ms gives 1 and 1500 ms gives
// 2.
long long seconds(std::chrono::milliseconds d) { return (d.count() + 999) / 1000; }

bool isAddressLiteral(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// A member of an incoming message: the exact key first, else the first that
// matches without regard to case.
const Json* member(const Json& o, std::string_view key) {
  // The pointer given back points into o and is good only as long as o is. Null stands for "no
  // such member" and also for an o that isn't an object.
  if (!o.is_object()) return nullptr;
  if (auto it = o.find(std::string(key)); it != o.end()) return &*it;
  for (auto it = o.begin(); it != o.end(); ++it)
    if (iequals(it.key(), key)) return &it.value();
  return nullptr;
}

std::string textOf(const Json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// The members named, under their own spelling, as they came.
Json canonical(const Json& from, std::initializer_list<const char*> keys) {
  // Members that are missing are left out, not set to null, and members that aren't named are
  // dropped. A member that came as null stays null.
  Json out = Json::object();
  for (const char* k : keys)
    if (const Json* v = member(from, k)) out[k] = *v;
  return out;
}

std::string causeOf(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return "the relay closed the connection";
  if (ec == websocket::error::message_too_big || ec == beast::http::error::buffer_overflow)
    return "a message from the relay too big";
  return ec.message();
}

}  // namespace

// Splits the address into what the dial needs: host and port for the resolver, hostHeader and path
// for the upgrade request. After the scheme, "h:81?k=A" gives host "h", port "81" and path
// "/?k=A".
Result<RelayTarget> relayTarget(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail("the relay address has no scheme");
  std::string scheme = lower(url.substr(0, sep));
  RelayTarget t;
  if (scheme == "wss" || scheme == "https")
    t.tls = true;
  else if (scheme != "ws" && scheme != "http")
    return fail("the relay address is not http or https");
  std::string_view rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  t.path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (t.path[0] != '/') t.path = "/" + t.path;
  // Only the part before the path is searched, so an "@" further on is allowed.
  if (authority.find('@') != std::string_view::npos) return fail("the relay address has a user name in it");
  // Keeps the port and an IPv6 address's brackets, as the Host header wants them; t.host below is
  // stripped of both.
  t.hostHeader = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("the relay address has a broken host");
    t.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("the relay address has a broken host");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    t.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
  } else {
    t.host = std::string(authority);
  }
  if (t.host.empty()) return fail("the relay address has no host");
  // A colon with nothing after it counts as no port, so "h:" gets the scheme's default.
  if (port.empty()) {
    t.port = t.tls ? "443" : "80";
  } else {
    // Length and digits are checked before std::stoi, which throws on text that isn't a number or
    // doesn't fit.
    if (port.size() > 5 || digitsOf(port) != port || std::stoi(std::string(port)) < 1 ||
        std::stoi(std::string(port)) > 65535)
      return fail("the relay address has a bad port");
    t.port = std::string(port);
  }
  return t;
}

// Puts a typed address into one form: " h/ " is trimmed, loses one closing slash and gains the
// https scheme. An empty address stays empty, which callers take as no relay set.
std::string relayAddr(std::string_view typed) {
  std::string a = trim(typed);
  if (endsWith(a, "/")) a.pop_back();
  if (!a.empty() && a.find("://") == std::string::npos) a = "https://" + a;
  return a;
}

// Empty unless requests are on and both an address and a room key are set; the screen hook then
// leaves reqUrl out.
std::string requestURL(const Settings& s) {
  std::string addr = relayAddr(s.relayUrl);
  if (!s.reqOn || addr.empty() || s.roomKey.empty()) return "";
  return addr + "/?k=" + s.roomKey;
}

// Only lower-case schemes are swapped. Any other spelling goes through unchanged, and relayTarget
// accepts it too, since it lower-cases the scheme and takes http and https as well. The token is
// put in as it stands, without percent-encoding.
std::string relaySocketAddr(const std::string& addr, const std::string& token) {
  std::string a = addr;
  if (auto p = a.find("https://"); p != std::string::npos) a.replace(p, 8, "wss://");
  if (auto p = a.find("http://"); p != std::string::npos) a.replace(p, 7, "ws://");
  return a + "/laptop?token=" + token;
}

std::string newRoomKey() {
  std::string key;
  // The alphabet has 32 characters, so the low five bits of a byte pick each one equally often,
  // with no bias from a remainder. A byte of 200 gives 200 & 31 = 8, which is "J".
  for (unsigned char b : randomBytes(6)) key += roomAlphabet[b & 31];
  return key;
}

Result<> relaySetup(Store& store) {
  Settings s = store.Settings();
  // run calls this on every pass with requests on; once both values exist it ends here without a
  // store update.
  if (!s.relayToken.empty() && !s.roomKey.empty()) return {};
  const std::string token = randomHex(24), key = newRoomKey();
  return store.Update([&](State& st) -> Result<> {
    // Checked again inside the update, because the settings read above may be out of date by now.
    // A value already there is kept, as replacing the key would break the addresses guests already
    // have.
    if (st.settings.relayToken.empty()) st.settings.relayToken = token;
    if (st.settings.roomKey.empty()) st.settings.roomKey = key;
    return {};
  });
}

std::string relayFailure(std::string_view cause) {
  // The limit applies to the cause alone, and the ellipsis appears only when something was cut: a
  // cause of exactly 90 bytes stays whole.
  std::string c = cutBytes(cause, causeLimit);
  if (c.size() < cause.size()) c += "…";
  return "can't reach the relay: " + c;
}

// A live connection as the link's tasks see it.
struct RelayLink::Conn {
  virtual ~Conn() = default;
  // Queues a text frame; from any thread, never waits.
  virtual void post(std::string text) = 0;
  // Closes the connection; from any thread. The read loop then ends.
  virtual void close() = 0;
  // On the link's thread: reads and pings until the connection ends, with
  // each message handed to onMessage; answers why it ended.
  virtual std::string serve(const std::function<void(std::string)>& onMessage) = 0;
};

namespace {

// The connection on a plain or TLS stream. Its handlers run only inside the
// io_context's run on the link's thread, while serve or the dial holds the
// session, so they point at it plainly.
template <class Next>
class Session : public RelayLink::Conn {
 public:
  Session(const RelayLink::Options& o, asio::ssl::context* tls)
      : opt_(o), ws_(makeStream(tls)), readTimer_(ioc_), writeTimer_(ioc_), pingTimer_(ioc_) {}

  // Connects, shakes hands and upgrades within the dial limit.
  Result<> dial(const RelayTarget& t) {
    // One deadline for the whole dial. Time spent on resolving is no longer there for connecting,
    // the TLS handshake and the upgrade.
    deadline_ = std::chrono::steady_clock::now() + opt_.dialLimit;
    tcp::resolver resolver(ioc_);
    tcp::resolver::results_type found;
    beast::error_code ec = await(
        [&](Done done) {
          resolver.async_resolve(t.host, t.port, [&found, done](beast::error_code e, tcp::resolver::results_type r) {
            found = std::move(r);
            done(e);
          });
        },
        [&] { resolver.cancel(); });
    if (ec) return fail(failText(ec));
    auto& sock = beast::get_lowest_layer(ws_);
    ec = await(
        [&](Done done) { sock.async_connect(found, [done](beast::error_code e, const tcp::endpoint&) { done(e); }); },
        [&] { sock.close(); });
    if (ec) return fail(failText(ec));
    platform::keepAlive(platform::SocketHandle(sock.socket().native_handle()), keepAliveSeconds);
    // Replies are small frames: sent at once, not held back to be joined
    // with the next (which cost a phone about 40 ms a reply).
    beast::error_code noDelay;
    sock.socket().set_option(tcp::no_delay(true), noDelay);
    if constexpr (!std::is_same_v<Next, beast::tcp_stream>) {
      auto& tls = ws_.next_layer();
      // Server name indication is meant for host names only, so it is left out for a plain IP
      // address. The certificate is checked against the host either way.
      if (!isAddressLiteral(t.host)) SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str());
      tls.set_verify_callback(asio::ssl::host_name_verification(t.host));
      ec = await(
          [&](Done done) {
            tls.async_handshake(asio::ssl::stream_base::client, [done](beast::error_code e) { done(e); });
          },
          [&] { sock.close(); });
      if (ec) return fail(failText(ec));
    }
    ws_.read_message_max(messageLimit);
    // Each message goes out as a single frame.
    ws_.auto_fragment(false);
    const std::string agent = "Velmora/" + opt_.version;
    ws_.set_option(websocket::stream_base::decorator(
        [agent](websocket::request_type& req) { req.set(beast::http::field::user_agent, agent); }));
    websocket::response_type res;
    ec = await(
        [&](Done done) { ws_.async_handshake(res, t.hostHeader, t.path, [done](beast::error_code e) { done(e); }); },
        [&] { sock.close(); });
    // A declined upgrade still carries an HTTP answer. Its status and the start of its body go
    // into the error, so the user sees the relay's own reason.
    if (ec == websocket::error::upgrade_declined)
      return fail(fmt::format("the relay said {} {}", res.result_int(), trim(cutBytes(res.body(), bodyShown))));
    if (ec && isUpgradeError(ec)) return fail("the relay's answer wasn't a websocket");
    if (ec) return fail(failText(ec));
    return {};
  }

  // Text posted before serve runs the io_context waits there and goes out in the order it was
  // posted. Text posted after serve has returned is never sent.
  void post(std::string text) override {
    asio::post(ioc_, [this, text = std::move(text)]() mutable { enqueue(std::move(text)); });
  }

  void close() override {
    asio::post(ioc_, [this] { end("closed by the program"); });
  }

  std::string serve(const std::function<void(std::string)>& onMessage) override {
    onMessage_ = onMessage;
    readNext();
    pingNext();
    // The dial's runs can leave the io_context stopped, and run would then return at once. The
    // read and the ping timer are started first so that there is work; run comes back when end has
    // cancelled it all.
    ioc_.restart();
    ioc_.run();
    return cause_;
  }

 private:
  static websocket::stream<Next> makeStream(asio::io_context& ioc, asio::ssl::context* tls) {
    if constexpr (std::is_same_v<Next, beast::tcp_stream>)
      return websocket::stream<Next>(ioc);
    else
      return websocket::stream<Next>(ioc, *tls);
  }
  websocket::stream<Next> makeStream(asio::ssl::context* tls) { return makeStream(ioc_, tls); }

  static bool isUpgradeError(const beast::error_code& ec) {
    return ec == websocket::error::no_sec_accept || ec == websocket::error::bad_sec_accept ||
           ec == websocket::error::no_upgrade || ec == websocket::error::no_upgrade_websocket ||
           ec == websocket::error::no_connection || ec == websocket::error::no_connection_upgrade ||
           ec == websocket::error::bad_http_version;
  }

  std::string failText(const beast::error_code& ec) const {
    // Once the deadline has passed, the error is only the effect of the cancelling, so the timeout
    // is reported in its place.
    if (timedOut_) return fmt::format("no answer within {} s", seconds(opt_.dialLimit));
    return ec.message();
  }

  // Starts one operation of the dial and runs the io_context until it calls
  // done; past the deadline, cancel ends it (its handler still runs).
  using Done = std::function<void(beast::error_code)>;
  template <class Start, class Cancel>
  beast::error_code await(Start start, Cancel cancel) {
    bool finished = false;
    beast::error_code out;
    start(Done([&](beast::error_code e) {
      out = e;
      finished = true;
    }));
    ioc_.restart();
    while (!finished) {
      // After cancelling, the loop still waits for the handler, because it writes to out and
      // finished on this stack frame. Returning earlier would leave it with dangling references.
      if (timedOut_) {
        ioc_.run_one();
        continue;
      }
      if (ioc_.run_one_until(deadline_) == 0 && !finished && std::chrono::steady_clock::now() >= deadline_) {
        timedOut_ = true;
        cancel();
      }
      // An io_context that runs out of work counts as stopped, and later calls would return at
      // once without running anything.
      if (ioc_.stopped()) ioc_.restart();
    }
    return out;
  }

  void readNext() {
    if (ended_) return;
    // Cancelling can't take back a timer handler that is already queued as expired. The number
    // tells such a handler that its read has finished, so that it doesn't end a healthy
    // connection. The write timer uses writeGen_ in the same way.
    const unsigned gen = ++readGen_;
    readTimer_.expires_after(opt_.readLimit);
    readTimer_.async_wait([this, gen](beast::error_code ec) {
      if (!ec && gen == readGen_) end(fmt::format("nothing from the relay for {} s", seconds(opt_.readLimit)));
    });
    // Only a whole message completes this read. Websocket pings and pongs are dealt with inside it
    // and don't extend the read limit.
    ws_.async_read(buf_, [this](beast::error_code ec, size_t) {
      ++readGen_;
      readTimer_.cancel();
      if (ec) return end(causeOf(ec));
      std::string text = beast::buffers_to_string(buf_.data());
      buf_.consume(buf_.size());
      // Runs on the link's thread with no read pending, so a slow handler holds up reading,
      // writing and pings alike.
      if (onMessage_) onMessage_(std::move(text));
      readNext();
    });
  }

  void pingNext() {
    if (ended_) return;
    pingTimer_.expires_after(opt_.pingEvery);
    pingTimer_.async_wait([this](beast::error_code ec) {
      if (ec || ended_) return;
      // A text message of the relay's protocol, not a websocket ping. It takes its turn in the
      // queue and counts towards queueLimit.
      enqueue(R"({"t":"ping"})");
      pingNext();
    });
  }

  // Runs on the link's thread only; others come through post. queued_ includes the text being
  // written. Going over the limit ends the connection instead of dropping one message, so the
  // relay never sees a gap.
  void enqueue(std::string text) {
    if (ended_) return;
    if (queued_ + text.size() > queueLimit) return end("the relay stopped taking messages");
    queued_ += text.size();
    queue_.push_back(std::move(text));
    if (!writing_) writeNext();
  }

  void writeNext() {
    if (ended_ || queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    const unsigned gen = ++writeGen_;
    writeTimer_.expires_after(opt_.writeLimit);
    writeTimer_.async_wait([this, gen](beast::error_code ec) {
      if (!ec && gen == writeGen_) end(fmt::format("a write took over {} s", seconds(opt_.writeLimit)));
    });
    ws_.text(true);
    // The text stays at the front of the queue until its write is done, since the buffer only
    // points at it. Adding to the back of a deque doesn't move it.
    ws_.async_write(asio::buffer(queue_.front()), [this](beast::error_code ec, size_t) {
      ++writeGen_;
      writeTimer_.cancel();
      // writing_ stays true here, but that no longer matters: end has set ended_, and enqueue then
      // takes nothing more.
      if (ec) return end(causeOf(ec));
      queued_ -= queue_.front().size();
      queue_.pop_front();
      writeNext();
    });
  }

  // The first cause wins; closing the socket ends every pending operation.
  void end(std::string cause) {
    // The operations ended by the close below report errors of their own and land here again;
    // without this check they would overwrite the real cause.
    if (ended_) return;
    ended_ = true;
    cause_ = std::move(cause);
    readTimer_.cancel();
    writeTimer_.cancel();
    pingTimer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Refers to the link's own options, so a session must not be used after its link is gone.
  const RelayLink::Options& opt_;
  asio::io_context ioc_;  // first: the stream and timers are made on it and go before it
  websocket::stream<Next> ws_;
  asio::steady_timer readTimer_, writeTimer_, pingTimer_;
  std::chrono::steady_clock::time_point deadline_{};
  bool timedOut_ = false;
  beast::flat_buffer buf_;
  std::function<void(std::string)> onMessage_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool writing_ = false;
  bool ended_ = false;
  unsigned readGen_ = 0, writeGen_ = 0;
  std::string cause_;
};

}  // namespace

RelayLink::RelayLink(Store& store, Engine& engine, Options o) : store_(store), engine_(engine), opt_(std::move(o)) {}

RelayLink::~RelayLink() {
  stop();
  // Searches in flight point at the link; they end within their own work.
  MutexLock lock(mu_);
  wake_.wait(mu_, [this]() VELMORA_REQUIRES(mu_) { return searches_ == 0; });
}

std::string RelayLink::status() {
  MutexLock lock(mu_);
  return status_;
}

void RelayLink::setStatus(const std::string& s) {
  {
    MutexLock lock(mu_);
    // run sets "off" every two seconds while requests are off; stopping here keeps that from
    // logging and pushing each time.
    if (status_ == s) return;
    status_ = s;
  }
  // mu_ is released by now. The hooks that subsystem hands to the engine take it themselves, so
  // pushing with it held could deadlock.
  logf("requests: {}", s);
  // The TV's address and the requests view follow the status.
  engine_.push();
}

// Without a connection the message is dropped, not kept for the next one.
void RelayLink::send(const Json& msg) {
  std::shared_ptr<Conn> c;
  {
    MutexLock lock(mu_);
    c = conn_;
  }
  if (c) c->post(jsonText(msg));
}

// Builds the whole state each time, so that pushState can compare it as text. It takes the
// engine's mutex, so call it with neither that nor mu_ held.
std::string RelayLink::stateText() {
  State st = store_.Snapshot();
  std::string onDeck;
  {
    MutexLock lock(engine_.mutex());
    if (auto k = engine_.karaokeLocked()) onDeck = k->singerId;
  }
  const Venue& venue = activeVenue(st);
  Json next = Json::array();
  for (const auto& s : venue.singers) {
    // The limit counts the names listed, so singers who are away or on deck don't use up any of
    // the eight places.
    if (next.size() >= 8) break;
    if (s.away || s.id == onDeck) continue;
    next.push_back(s.name);
  }
  Json m = Json::object();
  m["key"] = st.settings.roomKey;
  m["next"] = next.empty() ? Json(nullptr) : std::move(next);
  m["open"] = st.settings.reqOn;
  m["t"] = "state";
  m["venue"] = venue.name;
  m["welcome"] = st.settings.reqWelcome;
  return jsonText(m);
}

void RelayLink::pushState() {
  // One push at a time, so that an older state never goes out after a newer.
  MutexLock pushing(pushMu_);
  {
    MutexLock lock(mu_);
    // An early look that saves building the state while offline.
    if (!conn_) return;
  }
  std::string text = stateText();
  std::shared_ptr<Conn> c;
  {
    MutexLock lock(mu_);
    // Checked again because the connection may have ended or changed while the text was built.
    // Text equal to the last one sent is skipped, and serve clears lastState_ so that a new
    // connection gets its state in any case.
    if (!conn_ || text == lastState_) return;
    lastState_ = text;
    c = conn_;
  }
  c->post(std::move(text));
}

void RelayLink::stop() {
  std::shared_ptr<Conn> c;
  {
    MutexLock lock(mu_);
    // Setting the flag and reading conn_ under one lock pairs with the check in serve: either
    // conn_ is seen here and closed, or serve sees stopping_ and never starts. A dial under way
    // isn't interrupted.
    stopping_ = true;
    c = conn_;
  }
  wake_.notifyAll();
  if (c) c->close();
}

bool RelayLink::stopped() {
  MutexLock lock(mu_);
  return stopping_;
}

void RelayLink::pause(std::chrono::milliseconds d) {
  // With a sleep function of the caller's, stop can't cut the wait short; otherwise the wait ends
  // as soon as stopping_ is set.
  if (opt_.sleep) return opt_.sleep(d);
  MutexLock lock(mu_);
  wake_.waitFor(mu_, d, [this]() VELMORA_REQUIRES(mu_) { return stopping_; });
}

// Gives a connection that has been upgraded but isn't being read yet, or an error text fit for the
// status. It blocks the link's thread for the length of the dial.
Result<std::shared_ptr<RelayLink::Conn>> RelayLink::dial(const std::string& url) {
  auto t = relayTarget(url);
  if (!t) return std::unexpected(t.error());
  if (!t->tls) {
    auto s = std::make_shared<Session<beast::tcp_stream>>(opt_, nullptr);
    if (auto ok = s->dial(*t); !ok) return std::unexpected(ok.error());
    return s;
  }
  // The context outlives the stream made on it: both are kept by the session's
  // owner below.
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  beast::error_code ec;
  tls->set_verify_mode(asio::ssl::verify_peer);
  // A verify file takes the place of the system's certificates; it isn't added to them.
  if (opt_.verifyFile.empty())
    tls->set_default_verify_paths(ec);
  else
    tls->load_verify_file(opt_.verifyFile, ec);
  if (ec) return fail("the trusted certificates could not be read: " + ec.message());
  struct Owned : Session<beast::ssl_stream<beast::tcp_stream>> {
    std::shared_ptr<asio::ssl::context> keep;
    Owned(const Options& o, std::shared_ptr<asio::ssl::context> c) : Session(o, c.get()), keep(std::move(c)) {}
  };
  auto s = std::make_shared<Owned>(opt_, tls);
  if (auto ok = s->dial(*t); !ok) return std::unexpected(ok.error());
  return s;
}

// The link thread's loop: wait while off, else dial, serve until the connection ends, and begin
// again. Settings are read anew on each pass, so a changed address is picked up at the next dial.
void RelayLink::run() {
  auto backOff = std::chrono::milliseconds(firstBackOff);
  while (!stopped()) {
    Settings s = store_.Settings();
    const std::string addr = relayAddr(s.relayUrl);
    if (!s.reqOn || addr.empty()) {
      setStatus("off");
      pause(2s);
      continue;
    }
    if (auto made = relaySetup(store_); !made) {
      setStatus(relayFailure(made.error().text));
      pause(backOff);
      continue;
    }
    // Read again because relaySetup may just have made the token.
    s = store_.Settings();
    setStatus("connecting");
    auto c = dial(relaySocketAddr(addr, s.relayToken));
    if (!c) {
      setStatus(relayFailure(c.error().text));
      pause(backOff);
      // Failed dials wait 2, 4, 8, 16 and then 32 s, where it stays, since 32 is no longer below
      // the 30 s bound. A dial that succeeds starts over at 2 s.
      if (backOff < maxBackOff) backOff *= 2;
      continue;
    }
    backOff = firstBackOff;
    serve(*c);
    // Keeps a relay that accepts and then drops the link at once from being dialled in a tight
    // loop.
    pause(1s);
  }
  setStatus("off");
}

void RelayLink::serve(const std::shared_ptr<Conn>& c) {
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    conn_ = c;
    lastState_.clear();
  }
  // conn_ is set before this, so a push set off by the status already reaches the new connection.
  // pushState then sends only if the state differs from that one, and all of it waits in the queue
  // until c->serve runs.
  setStatus("online");
  pushState();
  if (onConnected) onConnected();
  std::string cause = c->serve([this, c](std::string text) { handle(c, text); });
  {
    MutexLock lock(mu_);
    conn_.reset();
    lastState_.clear();
  }
  logf("requests: the link to the relay ended: {}", cause);
  // Only "online" is replaced, so a status set in the meantime is kept.
  if (status() == "online") setStatus("reconnecting");
}

void RelayLink::handle(const std::shared_ptr<Conn>& c, const std::string& text) {
  auto msg = parseJson(text);
  if (!msg || !msg->is_object()) return;
  const Json* id = member(*msg, "id");
  // A message without a whole-number id can't be answered, so it is ignored whatever its type.
  if (!id || !id->is_number_integer()) return;
  const std::string t = textOf(member(*msg, "t"));
  // Holds its own copy of the id, because a search's thread uses it after msg is gone.
  auto reply = [id = *id](const Json& body) {
    Json r = Json::object();
    r["t"] = "reply";
    r["id"] = id;
    r["body"] = body;
    return jsonText(r);
  };
  if (t == "req") {
    Json req = canonical(*msg, {"t", "id", "name", "phone", "ip"});
    if (const Json* item = member(*msg, "item"))
      req["item"] = canonical(*item, {"src", "id", "kfId", "title", "artist"});
    // Answered on the link's thread, so onRequest must be quick. Without a handler set the phone
    // still gets a reply, with an empty body.
    c->post(reply(onRequest ? onRequest(req) : Json::object()));
  } else if (t == "search") {
    {
      MutexLock lock(mu_);
      // Counted before the thread starts, so the destructor can't miss a search that is just
      // beginning.
      ++searches_;
    }
    // Searches may take a while (KaraFun is asked over the network): each has
    // a task of its own, and its reply goes to the connection it came on.
    std::thread([this, c, q = textOf(member(*msg, "q")), reply] {
      safely("a phone search", [&] { c->post(reply(onSearch ? onSearch(q) : Json::object())); });
      // Counting down and notifying under mu_ keeps the link alive through both: the destructor
      // needs the same mutex to come back from its wait.
      MutexLock lock(mu_);
      --searches_;
      wake_.notifyAll();
    }).detach();
  }
}

Subsystem RelayLink::subsystem() {
  Subsystem s;
  s.name = "relay";
  s.afterPush = [this] { pushState(); };
  s.screen = [this](Json& sc) {
    // The address is shown only while the link is up, so guests aren't sent to a room the relay
    // can't reach.
    if (status() != "online") return;
    if (std::string url = requestURL(store_.Settings()); !url.empty()) sc["reqUrl"] = url;
  };
  return s;
}

}  // namespace velmora
