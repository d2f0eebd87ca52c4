#pragma once
// How both local servers are set up: bound to 127.0.0.1 only, a pool large
// enough for long-lived event streams, request headers within 10 seconds, and
// a guard that keeps other web sites out.
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace velmora {

struct ServerGuard {
  int port = 0;                      // this server's port
  std::vector<std::string> origins;  // Velmora's own origins (both servers)
  // 0 when the request may go on, otherwise the status to refuse it with.
  int check(const httplib::Request& req) const;
};

ServerGuard guardFor(int port, int otherPort);
// Pool, time-outs, socket options and the guard.
void configureServer(httplib::Server& srv, const ServerGuard& guard);
// Opens the listener on 127.0.0.1:port; false when the port is taken.
bool bindServer(httplib::Server& srv, int port);

}  // namespace velmora
