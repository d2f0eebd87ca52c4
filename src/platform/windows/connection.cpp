// Windows: Winsock's poll, recv and send on the server's sockets.
// <winsock2.h> before <windows.h>' relatives; the blank line keeps
// clang-format from sorting them.
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/connection.hpp"

namespace velmora::platform {

bool waitSocket(SocketHandle s, bool forWriting, std::chrono::milliseconds ms) {
  const SHORT events = forWriting ? POLLWRNORM : POLLRDNORM;
  WSAPOLLFD p{SOCKET(s), events, 0};
  // The clamp keeps a negative ms from meaning an endless wait. A failed poll returns a negative n
  // and gives false, just as a timeout does.
  int n = ::WSAPoll(&p, 1, INT(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 0, 1 << 30)));
  return n > 0 && (p.revents & events);
}

bool peerGone(SocketHandle s) {
  WSAPOLLFD p{SOCKET(s), POLLRDNORM, 0};
  // With no event the peer counts as present, and so it does when the poll itself fails.
  if (::WSAPoll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  // Readable: a close reads as 0 bytes, unread data as more.
  char c;
  // Peeking leaves the byte queued for the next receiveSome. While unread data waits, n is 1 and
  // the answer is false.
  int n = ::recv(SOCKET(s), &c, 1, MSG_PEEK);
  return n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

long long receiveSome(SocketHandle s, char* into, std::size_t n) {
  // recv takes an int length, so n is capped at 1 << 30; a larger buffer needs further calls.
  return ::recv(SOCKET(s), into, int(std::min<std::size_t>(n, 1 << 30)), 0);
}

long long sendSome(SocketHandle s, const char* from, std::size_t n) {
  return ::send(SOCKET(s), from, int(std::min<std::size_t>(n, 1 << 30)), 0);
}

void endpointOf(SocketHandle s, bool peer, std::string& ip, int& port) {
  sockaddr_in a{};
  int len = sizeof a;
  int rc = peer ? ::getpeername(SOCKET(s), reinterpret_cast<sockaddr*>(&a), &len)
                : ::getsockname(SOCKET(s), reinterpret_cast<sockaddr*>(&a), &len);
  char text[INET_ADDRSTRLEN] = {};
  // On failure or a non-IPv4 address, ip and port keep what the caller put in them.
  if (rc != 0 || a.sin_family != AF_INET || !::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return;
  ip = text;
  port = ::ntohs(a.sin_port);
}

void shutDownWriting(SocketHandle s) { ::shutdown(SOCKET(s), SD_SEND); }

bool keepAlive(SocketHandle s, int idleSeconds) {
  // Winsock wants milliseconds: 30 seconds becomes 30000, both for the idle time and between
  // probes.
  tcp_keepalive k{1, ULONG(idleSeconds) * 1000, ULONG(idleSeconds) * 1000};
  DWORD got = 0;
  return ::WSAIoctl(SOCKET(s), SIO_KEEPALIVE_VALS, &k, sizeof k, nullptr, 0, &got, nullptr, nullptr) == 0;
}

}  // namespace velmora::platform
