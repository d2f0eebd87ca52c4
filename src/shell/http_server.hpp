#pragma once
// How both local servers are set up: bound to 127.0.0.1 only, a thread per
// connection so that long-lived event streams and slow clients cannot use up
// the server, request heads within 10 seconds, and a guard that keeps other
// web sites out.
#include <httplib.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velmora {

// The name under which a request's Range header reaches the handlers. The
// library answers any Range it cannot parse with 416 before a handler runs,
// where HTTP says to ignore it, and applies ranges to every answer; so the
// header is renamed on arrival and only file answers read it.
inline constexpr const char* rangeHeader = "Velmora-Range";

struct ServerGuard {
  int port = 0;                      // this server's port
  std::vector<std::string> origins;  // this server's own origins
  // 0 when the request may go on, otherwise the status to refuse it with.
  int check(const httplib::Request& req) const;
};

ServerGuard guardFor(int port);

// What a route does with a body larger than it takes: the status and text it
// answers with. The limit is applied from the head (Content-Length), and a
// chunked body is cut off while it is read, so no body is buffered beyond it.
struct BodyLimit {
  size_t max = 0;
  int status = 413;
  std::string text = "request body too large\n";
  std::string type = "text/plain; charset=utf-8";  // of text
};

struct ConnectionLimits {
  std::chrono::milliseconds head{10'000};      // a whole request head, from its first byte
  std::chrono::milliseconds idle{5'000};       // between requests on a kept-alive connection
  std::chrono::milliseconds bodyRead{10'000};  // between two reads of a request body
  size_t headBytes = 64 << 10;
  size_t threads = 1024;  // connections served at once; more wait for a free one
};

// cpp-httplib's server with its own connection handling: its own reads one
// head with a time-out per read (a byte every few seconds holds a thread for
// ever), drops pipelined requests (each request starts a fresh read buffer),
// waits on its pool for every idle connection, and buffers a whole body
// before any route can refuse it. The library still parses, routes and writes.
class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(ConnectionLimits limits = {});

  // Bodies of requests for exactly this path; other paths take defaultBody.
  void limitBody(const std::string& path, BodyLimit limit);
  static constexpr size_t defaultBody = 64 << 10;

 protected:
  bool process_and_close_socket(socket_t sock) override;

 private:
  const BodyLimit& limitFor(std::string_view path) const;

  ConnectionLimits limits_;
  // Set before the server runs, read only afterwards.
  std::map<std::string, BodyLimit, std::less<>> bodyLimits_;
  BodyLimit fallback_{defaultBody};
};

// Socket options and the guard.
void configureServer(HttpServer& srv, const ServerGuard& guard);
// Opens the listener on 127.0.0.1:port; false when the port is taken.
bool bindServer(httplib::Server& srv, int port);

}  // namespace velmora
