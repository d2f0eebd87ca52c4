#include "shell/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "base/sync.hpp"
#include "platform/connection.hpp"
#include "platform/listener.hpp"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- One thread per connection, up to a cap ----

// The library's pool holds a thread for every idle or streaming connection
// and queues the rest behind them; here each connection starts on a thread of
// its own, so a few dozen held connections cannot keep the pages waiting.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t most) : most_(most) {}

  void enqueue(std::function<void()> fn) override {
    MutexLock lock(mu_);
    if (live_ >= most_) {
      waiting_.push_back(std::move(fn));
      return;
    }
    ++live_;
    try {
      std::thread([this, fn = std::move(fn)]() mutable { run(std::move(fn)); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the connection waits for one that ends.
      --live_;
      waiting_.push_back(std::move(fn));
    }
  }

  void shutdown() override {
    MutexLock lock(mu_);
    ended_.wait(mu_, [&]() VELMORA_REQUIRES(mu_) { return live_ == 0 && waiting_.empty(); });
  }

 private:
  void run(std::function<void()> fn) {
    for (;;) {
      fn();
      MutexLock lock(mu_);
      if (waiting_.empty()) {
        --live_;
        ended_.notifyAll();
        return;
      }
      fn = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  const size_t most_;
  Mutex mu_;
  CondVar ended_;
  size_t live_ VELMORA_GUARDED_BY(mu_) = 0;
  std::deque<std::function<void()>> waiting_ VELMORA_GUARDED_BY(mu_);
};

// ---- One connection: a read buffer that outlives each request ----

enum class HeadRead { complete, closed, tooLarge };

struct HeadFacts {
  std::string path;
  std::optional<uint64_t> length;  // Content-Length, when given
  bool chunked = false;
};

class Connection final : public httplib::Stream {
 public:
  Connection(socket_t sock, const httplib::Server& srv, const ConnectionLimits& limits, milliseconds writeTime)
      : sock_(sock), srv_(srv), limits_(limits), writeTime_(writeTime), opened_(Clock::now()) {}

  // Waits for the next request head and buffers it whole: the first from the
  // moment of connecting, later ones after at most the idle time, and each
  // within the head time from its first byte.
  HeadRead readHead(bool first) {
    buf_.erase(0, pos_);
    pos_ = 0;
    headEnd_ = 0;
    body_ = 0;
    budget_.reset();
    if (buf_.empty()) {
      auto until = first ? opened_ + limits_.head : Clock::now() + limits_.idle;
      if (!waitReadable(until) || !fill()) return HeadRead::closed;
    }
    auto until = first ? opened_ + limits_.head : Clock::now() + limits_.head;
    for (size_t scanned = 0;;) {
      size_t end = buf_.find("\r\n\r\n", scanned);
      if (end != std::string::npos) {
        headEnd_ = end + 4;
        return HeadRead::complete;
      }
      if (buf_.size() > limits_.headBytes) return HeadRead::tooLarge;
      scanned = buf_.size() < 3 ? 0 : buf_.size() - 3;
      if (!waitReadable(until) || !fill()) return HeadRead::closed;
    }
  }

  // What the routing needs to know before the library reads on, and the
  // Range header renamed (see rangeHeader).
  HeadFacts prepareHead() {
    std::string_view head(buf_.data(), headEnd_);
    std::string out;
    out.reserve(head.size() + 8);
    HeadFacts f;
    for (size_t at = 0, line = 0; at < head.size(); ++line) {
      size_t nl = head.find('\n', at);
      size_t end = nl == std::string_view::npos ? head.size() : nl + 1;
      std::string_view text = head.substr(at, end - at);
      at = end;
      if (line == 0) {
        size_t sp1 = text.find(' '), sp2 = sp1 == text.npos ? text.npos : text.find(' ', sp1 + 1);
        if (sp2 != text.npos) {
          std::string_view target = text.substr(sp1 + 1, sp2 - sp1 - 1);
          f.path = httplib::detail::decode_url(std::string(target.substr(0, target.find('?'))), false);
        }
        out += text;
        continue;
      }
      size_t colon = text.find(':');
      std::string_view name = colon == text.npos ? std::string_view() : text.substr(0, colon);
      std::string value = colon == text.npos ? std::string() : trim(text.substr(colon + 1));
      if (iequals(name, "content-length")) {
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // A length that does not parse is the library's to refuse; it is never small.
        f.length = std::max(f.length.value_or(0), ec == std::errc() ? n : UINT64_MAX);
      } else if (iequals(name, "transfer-encoding") && lower(value).find("chunked") != std::string::npos) {
        f.chunked = true;
      }
      if (iequals(name, "range")) {
        out += rangeHeader;
        out += text.substr(colon);
      } else {
        out += text;
      }
    }
    buf_.replace(0, headEnd_, out);
    headEnd_ = out.size();
    return f;
  }

  // A chunked body may bring at most this many bytes, framing included.
  void limitBody(size_t bytes) { budget_ = bytes; }

  // Answers without the library (the body is not read) and ends the connection.
  void refuse(int status, const std::string& text, const std::string& type = "text/plain; charset=utf-8") {
    const char* reason = status == 204   ? "No Content"
                         : status == 400 ? "Bad Request"
                         : status == 413 ? "Payload Too Large"
                                         : "Request Header Fields Too Large";
    std::string answer = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", status, reason);
    if (status != 204)
      answer += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n\r\n{}", type, text.size(), text);
    else
      answer += "\r\n";
    for (size_t at = 0; at < answer.size();) {
      ssize_t n = write(answer.data() + at, answer.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    failed_ = true;
  }

  bool failed() const { return failed_; }

  // After a refusal the peer may still be sending: closing with its bytes
  // unread would reset the connection before it reads the answer, so they are
  // read and thrown away for a while first.
  void close() {
    if (failed_) {
      platform::shutDownWriting(sock_);
      char sink[16 << 10];
      size_t thrown = 0;
      while (thrown < (64u << 20) && waitReadable(Clock::now() + milliseconds(1000))) {
        ssize_t n = platform::receiveSome(sock_, sink, sizeof sink);
        if (n <= 0) break;
        thrown += size_t(n);
      }
    }
    httplib::detail::close_socket(sock_);
  }

  bool is_readable() const override {
    return pos_ < buf_.size() || platform::waitSocket(sock_, false, limits_.bodyRead);
  }
  // Also false once the peer has gone, so that an event stream ends with its page.
  bool is_writable() const override {
    return !failed_ && platform::waitSocket(sock_, true, writeTime_) && !platform::peerGone(sock_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = headEnd_ = 0;
      if (!waitReadable(Clock::now() + limits_.bodyRead) || !fill()) {
        failed_ = true;
        return -1;
      }
    }
    size_t n = std::min(size, buf_.size() - pos_);
    size_t from = pos_;
    pos_ += n;
    if (pos_ > headEnd_) body_ += pos_ - std::max(from, headEnd_);
    if (budget_ && body_ > *budget_) {
      failed_ = true;
      return -1;
    }
    std::memcpy(ptr, buf_.data() + from, n);
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!platform::waitSocket(sock_, true, writeTime_)) return -1;
    return ssize_t(platform::sendSome(sock_, ptr, size));
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::endpointOf(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::endpointOf(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Waits in short steps, so that a stopping server lets go of idle connections.
  bool waitReadable(Clock::time_point until) const {
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (left.count() <= 0 || !srv_.is_running()) return false;
      if (platform::waitSocket(sock_, false, std::min(left, milliseconds(250)))) return true;
    }
  }

  bool fill() {
    char chunk[16 << 10];
    ssize_t n = platform::receiveSome(sock_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, size_t(n));
    return true;
  }

  socket_t sock_;
  const httplib::Server& srv_;
  const ConnectionLimits& limits_;
  milliseconds writeTime_;
  Clock::time_point opened_;
  std::string buf_;     // bytes received and not yet handed to the library
  size_t pos_ = 0;      // the next byte of buf_ to hand out
  size_t headEnd_ = 0;  // the end of the current head in buf_
  size_t body_ = 0;     // body bytes handed out for the current request
  std::optional<size_t> budget_;
  bool failed_ = false;
};

// Requests another web site must not be able to make: those that change
// something (any web page can send one to 127.0.0.1, an <img> a GET) and the
// event streams, whose opening alone tells a TV page to retire.
bool onlyFromOwnPages(const httplib::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return true;
  for (const char* p : {"/api/quit", "/api/rescan", "/api/report", "/api/tv", "/events"})
    if (req.path == p) return true;
  return false;
}

}  // namespace

ServerGuard guardFor(int port) {
  ServerGuard g;
  g.port = port;
  for (const char* host : {"127.0.0.1", "localhost"}) g.origins.push_back(fmt::format("http://{}:{}", host, port));
  return g;
}

int ServerGuard::check(const httplib::Request& req) const {
  // A page from elsewhere that rebinds its own name to 127.0.0.1 still sends
  // its own name as Host; only our own addresses may talk to us.
  std::string host = req.get_header_value("Host");
  if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) return 403;
  if (!onlyFromOwnPages(req)) return 0;
  // A browser names the page that makes a request; another port of the same
  // host is "same-site" and still another web site. Programs send neither.
  if (req.has_header("Origin") &&
      std::find(origins.begin(), origins.end(), req.get_header_value("Origin")) == origins.end())
    return 403;
  if (req.has_header("Sec-Fetch-Site")) {
    std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") return 403;
  }
  return 0;
}

HttpServer::HttpServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [n = limits_.threads] { return new ConnectionThreads(n); };
  // The library writes an answer's head and body in two sends; with Nagle's
  // delay every answer on a kept-alive connection would wait about 40 ms for
  // the client's delayed acknowledgement.
  set_tcp_nodelay(true);
  // Media transfers and event streams may last as long as they need.
  set_write_timeout(24 * 3600, 0);
  set_keep_alive_max_count(1000);
}

void HttpServer::limitBody(const std::string& path, BodyLimit limit) { bodyLimits_[path] = std::move(limit); }

const BodyLimit& HttpServer::limitFor(std::string_view path) const {
  auto it = bodyLimits_.find(path);
  return it == bodyLimits_.end() ? fallback_ : it->second;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  Connection conn(sock, *this, limits_, milliseconds(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
  bool ok = true;
  for (size_t served = 0; served < keep_alive_max_count_ && is_running(); ++served) {
    HeadRead got = conn.readHead(served == 0);
    if (got == HeadRead::tooLarge) conn.refuse(431, "request head too large\n");
    if (got != HeadRead::complete) break;
    HeadFacts head = conn.prepareHead();
    const BodyLimit& limit = limitFor(head.path);
    if (head.length && *head.length > limit.max) {
      conn.refuse(limit.status, limit.text, limit.type);
      break;
    }
    // Chunk sizes and line ends come on top of the data itself.
    if (head.chunked) conn.limitBody(2 * limit.max + 4096);
    bool closed = false;
    ok = process_request(conn, served + 1 == keep_alive_max_count_, closed, nullptr);
    if (!ok || closed || conn.failed()) break;
  }
  conn.close();
  return ok;
}

void configureServer(HttpServer& srv, const ServerGuard& guard) {
  // The library's default adds SO_REUSEPORT, which would let a second copy
  // bind the same port and defeat the single-instance check.
  srv.set_socket_options([](socket_t sock) { platform::makeListenerExclusive(std::uintptr_t(sock)); });
  srv.set_pre_routing_handler([guard](const httplib::Request& req, httplib::Response& res) {
    if (int status = guard.check(req)) {
      res.status = status;
      res.set_content("403 forbidden: not one of Velmora's own pages\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

bool bindServer(httplib::Server& srv, int port) { return srv.bind_to_port("127.0.0.1", port); }

}  // namespace velmora
