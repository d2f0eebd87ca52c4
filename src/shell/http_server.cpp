#include "shell/http_server.hpp"

#include <httplib.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "platform/listener.hpp"

namespace velmora {

namespace {
constexpr size_t poolThreads = 64;

// A request that changes something; any web page could send one to 127.0.0.1.
bool changesSomething(const httplib::Request& req) {
  if (req.method == "POST") return true;
  for (const char* p : {"/api/quit", "/api/rescan", "/api/report", "/api/tv"})
    if (req.path == p) return true;
  return false;
}
}  // namespace

ServerGuard guardFor(int port, int otherPort) {
  ServerGuard g;
  g.port = port;
  for (int p : {port, otherPort})
    for (const char* host : {"127.0.0.1", "localhost"}) g.origins.push_back(fmt::format("http://{}:{}", host, p));
  return g;
}

int ServerGuard::check(const httplib::Request& req) const {
  // A page from elsewhere that rebinds its own name to 127.0.0.1 still sends
  // its own name as Host; only our own addresses may talk to us.
  std::string host = req.get_header_value("Host");
  if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) return 403;
  if (!changesSomething(req)) return 0;
  if (req.has_header("Origin")) {
    std::string origin = req.get_header_value("Origin");
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) return 403;
  }
  if (req.get_header_value("Sec-Fetch-Site") == "cross-site") return 403;
  return 0;
}

void configureServer(httplib::Server& srv, const ServerGuard& guard) {
  srv.new_task_queue = [] { return new httplib::ThreadPool(poolThreads); };
  srv.set_read_timeout(10, 0);
  // Media transfers and event streams may last as long as they need.
  srv.set_write_timeout(24 * 3600, 0);
  srv.set_keep_alive_max_count(1000);
  srv.set_payload_max_length(64 * 1024 * 1024);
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
