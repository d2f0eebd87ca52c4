/*
 * Serves the phones' page over HTTP and carries the laptops' and phones' websockets, handing what
 * arrives to Rooms and writing out what Rooms sends back. Relay::open binds the port and starts
 * accepting. Each accepted connection becomes an HttpConn, which answers plain requests in a loop
 * or, on an upgrade, moves its stream into a Socket. A Socket joins the rooms once its handshake
 * is done, passes on each text it reads and leaves when a read fails. Both are kept alive by the
 * handlers of their pending operations, which run inside Relay::run.
 */
#include <deque>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "relay/phone_files.hpp"
#include "relay/relay.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

// Requests to the relay are a line and a few headers; anything bigger is not
// a phone or a laptop.
constexpr uint32_t headerLimit = 8 * 1024;
// The paths served use no body, but a request that carries one is still read. Past this size the
// read fails and the connection is dropped without an answer.
constexpr uint64_t bodyLimit = 1024;
constexpr auto laptopIdle = std::chrono::seconds(90);
// Phones that stop reading are let go rather than queued for without end.
constexpr size_t phoneQueue = 64;
// Counted in frames, like phoneQueue. The exchanges of a whole room of phones share this one
// queue.
constexpr size_t laptopQueue = 16384;
// Past this the phone's socket is closed; between the phone limit and this
// the phone is told its message was too long.
constexpr size_t phoneHardFactor = 4;
constexpr auto sweepEvery = std::chrono::seconds(60);

// Finds a query parameter by its exact name; the first match wins and nothing is percent-decoded.
// In "/phone?k=AB&p=x" the name "p" skips the pair "k=AB" and gives "x". A bare name without "="
// is passed over, and a missing parameter and an empty one both come back empty.
std::string param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

// Without a "?" find gives npos, and substr then takes the whole target. The result is a view into
// the caller's text.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

struct Relay::Impl {
  // Declared before io so that it is destroyed after it: handlers still pending in io own TLS
  // streams made on this context.
  std::optional<asio::ssl::context> ssl;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer sweepTimer{io};
  asio::steady_timer acceptPause{io};
  // Destroyed before io, whose pending handlers may still own sockets. That works because
  // destroying a Socket makes no call into the rooms; only left does.
  Rooms rooms;

  Impl(const RelayLimits& limits, RelayClock now) : rooms(limits, std::move(now)) {}

  void accept();
  // The timer is armed again only after a sweep is done, so sweeps can't overlap. A cancelled wait
  // ends the chain.
  void scheduleSweep() {
    sweepTimer.expires_after(sweepEvery);
    sweepTimer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      rooms.sweep();
      scheduleSweep();
    });
  }
};

namespace {

enum class Role { laptop, phone };

// One websocket, of a laptop or a phone. Rooms keeps a raw Peer pointer to it, so from joining
// until left there must be an operation pending whose handler holds self; the read loop provides
// that.
template <class Stream>
class Socket : public Peer, public std::enable_shared_from_this<Socket<Stream>> {
 public:
  Socket(Relay::Impl& relay, Stream&& stream, Role role, std::string token, std::string code, std::string id)
      : relay_(relay),
        ws_(std::move(stream)),
        role_(role),
        token_(std::move(token)),
        code_(std::move(code)),
        id_(std::move(id)),
        ping_(ws_.get_executor()) {}

  void accept(Request req) {
    const RelayLimits& lim = relay_.rooms.limits();
    // The websocket stream brings its own timeouts. The deadline HttpConn set on the TCP stream
    // has to go, or it would cut the connection a few seconds into its life.
    beast::get_lowest_layer(ws_).expires_never();
    bool laptop = role_ == Role::laptop;
    // The last field turns on Beast's keep-alive pings, so a peer that is quiet but still answers
    // isn't dropped as idle.
    ws_.set_option(websocket::stream_base::timeout{lim.handshake, laptop ? laptopIdle : lim.phoneIdle, true});
    // With the default limit of 16 KiB a phone's message of up to 64 KiB is still read whole, and
    // phoneMessage gets it marked as too long. Anything larger fails the read.
    ws_.read_message_max(laptop ? lim.laptopMessage : lim.phoneMessage * phoneHardFactor);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "velmora-relay"); }));
    req_ = std::move(req);
    ws_.async_accept(req_, [self = this->shared_from_this()](beast::error_code ec) { self->accepted(ec); });
  }

  void send(std::shared_ptr<const std::string> text) override {
    if (closing_) return;
    // A full queue means the peer isn't reading. The rooms are told at once instead of when the
    // connection finally ends; the read loop calls left again at that point.
    if (out_.size() >= (role_ == Role::laptop ? laptopQueue : phoneQueue)) {
      left();
      close(websocket::close_code::policy_error, "too slow");
      return;
    }
    out_.push_back(std::move(text));
    if (!writing_) write();
  }

  // Only the first call counts, and send drops everything after it. With no write under way the
  // close frame goes out now; otherwise the front entry must stay, since the running write uses
  // its memory, and that write's handler sends the close frame.
  void close(uint16_t code, const std::string& reason) override {
    if (closing_) return;
    closing_ = true;
    ping_.cancel();
    reason_.code = code;
    reason_.reason = reason;
    if (!writing_) {
      out_.clear();
      sendClose();
    } else {
      // The frame being written finishes first; the rest is not sent.
      out_.resize(1);
    }
  }

 private:
  void accepted(beast::error_code ec) {
    // A failed handshake never joined the rooms, so there is nothing to leave; dropping self
    // destroys the socket.
    if (ec) return;
    if (role_ == Role::laptop) {
      relay_.rooms.laptopJoined(this, token_);
      schedulePing();
    } else {
      relay_.rooms.phoneJoined(this, code_, id_);
    }
    // Reading starts even if phoneJoined has just closed this phone, because the end of the
    // connection is noticed through a failing read.
    read();
  }

  void read() {
    ws_.async_read(buf_, [self = this->shared_from_this()](beast::error_code ec, size_t n) { self->onRead(ec, n); });
  }

  void onRead(beast::error_code ec, size_t) {
    // The one way out of the read loop. The rooms are told before this handler lets go of self, so
    // they don't keep a pointer to a destroyed socket.
    if (ec) {
      left();
      ping_.cancel();
      return;
    }
    std::string text = beast::buffers_to_string(buf_.data());
    buf_.consume(buf_.size());
    // While closing, what still arrives is read and thrown away, which keeps the loop going until
    // the connection ends.
    if (!closing_) {
      if (role_ == Role::laptop)
        relay_.rooms.laptopMessage(this, text);
      else
        relay_.rooms.phoneMessage(this, text, text.size() > relay_.rooms.limits().phoneMessage);
    }
    read();
  }

  void left() {
    if (role_ == Role::laptop)
      relay_.rooms.laptopLeft(this);
    else
      relay_.rooms.phoneLeft(this);
  }

  void schedulePing() {
    ping_.expires_after(relay_.rooms.limits().laptopPing);
    ping_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      // Cancelling can't recall a timer that has already expired, so closing_ is checked as well
      // as ec. Otherwise a ping could be queued behind the close.
      if (ec || self->closing_) return;
      self->out_.push_back(nullptr);
      if (!self->writing_) self->write();
      self->schedulePing();
    });
  }

  // One write at a time; a null entry is a ping.
  void write() {
    writing_ = true;
    auto self = this->shared_from_this();
    // The entry leaves the queue only here, as its text had to stay in place during the write. The
    // trailing parameter pack lets one handler serve both async_ping, which passes just an error,
    // and async_write, which adds a byte count.
    auto done = [self](beast::error_code ec, auto&&...) {
      self->out_.pop_front();
      self->writing_ = false;
      // After a failed write nothing more is started from here; the failing read does the leaving.
      if (ec) return;
      if (self->closing_)
        self->sendClose();
      else if (!self->out_.empty())
        self->write();
    };
    if (!out_.front()) {
      ws_.async_ping({}, done);
    } else {
      ws_.text(true);
      ws_.async_write(asio::buffer(*out_.front()), done);
    }
  }

  void sendClose() {
    if (closeSent_) return;
    closeSent_ = true;
    ws_.async_close(reason_, [self = this->shared_from_this()](beast::error_code) {});
  }

  Relay::Impl& relay_;
  websocket::stream<Stream> ws_;
  Role role_;
  std::string token_, code_, id_;
  asio::steady_timer ping_;
  Request req_;
  beast::flat_buffer buf_;
  std::deque<std::shared_ptr<const std::string>> out_;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  websocket::close_reason reason_;
};

// The first request on a connection: the phones' page and its files, or an
// upgrade to a laptop's or a phone's websocket.
template <class Stream>
class HttpConn : public std::enable_shared_from_this<HttpConn<Stream>> {
 public:
  HttpConn(Relay::Impl& relay, Stream&& stream) : relay_(relay), stream_(std::move(stream)) {}

  // A plain stream goes straight to reading. A TLS stream shakes hands first, under the same time
  // limit; on failure the connection is simply dropped.
  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read();
    } else {
      beast::get_lowest_layer(stream_).expires_after(relay_.rooms.limits().handshake);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->read();
      });
    }
  }

 private:
  void read() {
    // A Beast parser handles a single message, so each request on a kept-alive connection gets a
    // new one. buf_ is kept, since it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(headerLimit);
    parser_->body_limit(bodyLimit);
    // This deadline also covers writing the answer, as nothing resets it until the next read.
    beast::get_lowest_layer(stream_).expires_after(relay_.rooms.limits().handshake);
    http::async_read(stream_, buf_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec) return;
    Request req = parser_->release();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = pathOf(target);
    if (websocket::is_upgrade(req)) {
      if (path == "/laptop") {
        std::string token = param(target, "token");
        if (!validToken(token)) return answer(req, http::status::forbidden, "text/plain", "not a laptop\n");
        // Refused before the upgrade, so the laptop gets a readable HTTP answer: its link then
        // reports "the relay said 503 relay full".
        if (!relay_.rooms.laptopWelcome())
          return answer(req, http::status::service_unavailable, "text/plain", "relay full\n");
        return upgrade(std::move(req), Role::laptop, token, {}, {});
      }
      // Only a bad phone id is refused over HTTP. A bad or unknown room code still gets its
      // websocket and is turned away by phoneJoined with a close code, which a page's script can
      // read, unlike the status of a refused upgrade.
      if (path == "/phone") {
        std::string id = phoneId(param(target, "p"));
        if (id.empty()) return answer(req, http::status::bad_request, "text/plain", "no phone id\n");
        return upgrade(std::move(req), Role::phone, {}, roomCode(param(target, "k")), id);
      }
      return answer(req, http::status::not_found, "text/plain", "not found\n");
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return answer(req, http::status::method_not_allowed, "text/plain", "not allowed\n");
    if (path == "/") {
      // A room that isn't there still answers 200, with the page for a closed room in place of the
      // usual one.
      bool open = relay_.rooms.roomExists(roomCode(param(target, "k")));
      return answer(req, http::status::ok, "text/html; charset=utf-8", *phoneFile(open ? "index.html" : "closed.html"));
    }
    if (path == "/phone.js")
      return answer(req, http::status::ok, "text/javascript; charset=utf-8", *phoneFile("phone.js"));
    if (path == "/phone.css") return answer(req, http::status::ok, "text/css; charset=utf-8", *phoneFile("phone.css"));
    return answer(req, http::status::not_found, "text/plain", "not found\n");
  }

  // After this stream_ is moved from, so the HttpConn must not read or answer again. It ends when
  // the current handler returns.
  void upgrade(Request req, Role role, std::string token, std::string code, std::string id) {
    auto s = std::make_shared<Socket<Stream>>(relay_, std::move(stream_), role, std::move(token), std::move(code),
                                              std::move(id));
    s->accept(std::move(req));
  }

  void answer(const Request& req, http::status status, std::string_view type, std::string_view body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::server, "velmora-relay");
    res->set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    // The page's address holds the room code; it stays off other sites.
    res->set("Referrer-Policy", "no-referrer");
    res->set("Content-Security-Policy", "default-src 'self'");
    res->keep_alive(req.keep_alive());
    if (req.method() != http::verb::head) res->body() = std::string(body);
    res->prepare_payload();
    // For HEAD the body stays empty and prepare_payload would announce a length of 0; this puts
    // back the length a GET would have.
    res->content_length(body.size());
    // Capturing res keeps the message alive until the write is done, since async_write only refers
    // to it.
    http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) return;
      if (res->keep_alive()) {
        self->read();
      } else {
        beast::error_code ignored;
        beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
      }
    });
  }

  Relay::Impl& relay_;
  Stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

// Each accept starts the next one, except after operation_aborted, which ends the chain.
void Relay::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      beast::tcp_stream stream(std::move(socket));
      if (ssl)
        std::make_shared<HttpConn<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(std::move(stream), *ssl))
            ->start();
      else
        std::make_shared<HttpConn<beast::tcp_stream>>(*this, std::move(stream))->start();
      accept();
    } else if (ec != asio::error::operation_aborted) {
      // Out of file descriptors and the like: a pause, rather than a busy
      // loop of failures, before the next try.
      acceptPause.expires_after(std::chrono::milliseconds(100));
      acceptPause.async_wait([this](beast::error_code ec) {
        if (!ec) accept();
      });
    }
  });
}

// Gives a relay that is already listening, or the first setup step's error as text. Connections
// made before run is called wait in the system's backlog.
Result<std::unique_ptr<Relay>> Relay::open(RelayOptions o) {
  if (!o.now) o.now = [] { return std::chrono::steady_clock::now(); };
  auto impl = std::make_unique<Impl>(o.limits, o.now);
  beast::error_code ec;
  if (!o.certFile.empty() || !o.keyFile.empty()) {
    if (o.certFile.empty() || o.keyFile.empty()) return fail("TLS needs both -cert and -key");
    impl->ssl.emplace(asio::ssl::context::tls_server);
    impl->ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
    impl->ssl->use_certificate_chain_file(o.certFile, ec);
    if (ec) return fail("the certificate " + o.certFile + ": " + ec.message());
    impl->ssl->use_private_key_file(o.keyFile, asio::ssl::context::pem, ec);
    if (ec) return fail("the key " + o.keyFile + ": " + ec.message());
  }
  auto addr = asio::ip::make_address(o.host, ec);
  if (ec) return fail("not an address: " + o.host);
  tcp::endpoint ep(addr, o.port);
  impl->acceptor.open(ep.protocol(), ec);
  // Lets a restarted relay bind again on POSIX systems while connections of the previous run are
  // still in TIME_WAIT.
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("can't listen on " + o.host + ":" + std::to_string(o.port) + ": " + ec.message());
  impl->accept();
  impl->scheduleSweep();
  return std::unique_ptr<Relay>(new Relay(std::move(impl)));
}

Relay::Relay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Relay::~Relay() = default;

// Asks the socket and not the options, so with port 0 this is the port the system picked.
uint16_t Relay::port() const { return impl_->acceptor.local_endpoint().port(); }
bool Relay::tls() const { return impl_->ssl.has_value(); }
// Blocks until stop, since the accept and the sweep timer always leave work pending.
void Relay::run() { impl_->io.run(); }
void Relay::stop() { impl_->io.stop(); }

// Runs a sweep on the network thread and waits for it. Call it from another thread while run is
// going; on the network thread itself the wait would never end.
void Relay::sweep() {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    impl_->rooms.sweep();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace velmora
