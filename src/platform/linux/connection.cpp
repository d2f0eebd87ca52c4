/*
 * Thin wrappers over socket calls on a handle the caller owns; nothing here opens, closes or
 * remembers one. Waiting, receiving and sending repeat a call that a signal interrupted, so the
 * caller never sees EINTR. Other failures of those three come back as false or a negative count.
 */
#include "platform/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace velmora::platform {

// A negative ms becomes 0, an immediate check, because poll would take it as waiting for ever.
bool waitSocket(SocketHandle s, bool forWriting, std::chrono::milliseconds ms) {
  const short events = forWriting ? POLLOUT : POLLIN;
  pollfd p{int(s), events, 0};
  int n;
  do n = ::poll(&p, 1, int(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 0, 1 << 30)));
  while (n < 0 && errno == EINTR);
  // A hang-up or error alone sets neither requested flag and gives false.
  return n > 0 && (p.revents & events);
}

bool peerGone(SocketHandle s) {
  pollfd p{int(s), short(POLLIN | POLLRDHUP), 0};
  // POLLRDHUP reports a peer that has finished sending even while its last data is still unread.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

long long receiveSome(SocketHandle s, char* into, std::size_t n) {
  ssize_t got;
  do got = ::recv(int(s), into, n, 0);
  while (got < 0 && errno == EINTR);
  return got;
}

long long sendSome(SocketHandle s, const char* from, std::size_t n) {
  ssize_t sent;
  // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by default
  // ends the process.
  do sent = ::send(int(s), from, n, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent;
}

void endpointOf(SocketHandle s, bool peer, std::string& ip, int& port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int rc = peer ? ::getpeername(int(s), reinterpret_cast<sockaddr*>(&a), &len)
                : ::getsockname(int(s), reinterpret_cast<sockaddr*>(&a), &len);
  char text[INET_ADDRSTRLEN] = {};
  if (rc != 0 || a.sin_family != AF_INET || !::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return;
  ip = text;
  port = ntohs(a.sin_port);
}

void shutDownWriting(SocketHandle s) { ::shutdown(int(s), SHUT_WR); }

bool keepAlive(SocketHandle s, int idleSeconds) {
  int on = 1;
  return ::setsockopt(int(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(int(s), IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
         ::setsockopt(int(s), IPPROTO_TCP, TCP_KEEPINTVL, &idleSeconds, sizeof idleSeconds) == 0;
}

}  // namespace velmora::platform
