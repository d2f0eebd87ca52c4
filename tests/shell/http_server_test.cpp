// The servers' own connection handling, with short limits: a head must be
// whole within its time however slowly it trickles, and an idle kept-alive
// connection is closed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "shell/http_server.hpp"

using namespace velmora;

namespace {

struct Served {
  HttpServer srv;
  std::thread thread;
  int port = 0;
  explicit Served(ConnectionLimits limits) : srv(limits) {
    srv.Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Served() {
    srv.stop();
    thread.join();
  }
  int connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{0, 100'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
};

ConnectionLimits shortLimits() {
  ConnectionLimits l;
  l.head = std::chrono::milliseconds(400);
  l.idle = std::chrono::milliseconds(300);
  return l;
}

// True once the server has closed the connection; reads for at most steps × 100 ms.
bool closedWithin(int fd, int steps, const std::function<void(int)>& each = {}) {
  char buf[4096];
  for (int i = 0; i < steps; ++i) {
    if (each) each(i);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

TEST(Connections, AHeadThatTricklesInIsCutOffAtItsDeadline) {
  Served s(shortLimits());
  int fd = s.connect();
  std::string head = "GET /hi HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'a');
  // One byte every 100 ms would keep a time-out per read waiting for ever.
  bool closed = closedWithin(fd, 100, [&](int i) { ::send(fd, &head[size_t(i) % head.size()], 1, MSG_NOSIGNAL); });
  EXPECT_TRUE(closed);
  ::close(fd);
}

TEST(Connections, AnIdleKeptAliveConnectionIsClosed) {
  Served s(shortLimits());
  int fd = s.connect();
  std::string req = "GET /hi HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  char buf[4096];
  std::string got;
  for (int i = 0; i < 50 && got.find("\r\n\r\nhi") == std::string::npos; ++i)
    if (ssize_t n = ::recv(fd, buf, sizeof buf, 0); n > 0) got.append(buf, size_t(n));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_TRUE(closedWithin(fd, 100));
  ::close(fd);
}

TEST(Connections, ARangeTheLibraryCannotParseStillReachesTheRoute) {
  Served s(shortLimits());
  httplib::Client c("127.0.0.1", s.port);
  auto r = c.Get("/hi", {{"Range", "bytes=100-50"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hi");
}

}  // namespace
