#pragma once
// The few calls a served connection makes on its socket: waiting for it, the
// peer's close, moving bytes and naming the two ends. The handle is the
// system's socket handle as the HTTP library holds it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::platform {

using SocketHandle = std::uintptr_t;

// Waits up to ms until the socket can be read (or written); false on time-out
// or error.
bool waitSocket(SocketHandle s, bool forWriting, std::chrono::milliseconds ms);
// The peer closed or reset the connection; data it sent that is still unread
// is not a close.
bool peerGone(SocketHandle s);
// Bytes moved; 0 from receiveSome when the peer closed, -1 on failure.
long long receiveSome(SocketHandle s, char* into, std::size_t n);
long long sendSome(SocketHandle s, const char* from, std::size_t n);
// The dotted address and port of the peer (or of this end); left as they are
// when the socket cannot say.
void endpointOf(SocketHandle s, bool peer, std::string& ip, int& port);
// Ends this side's writing, so the peer sees the answer's end.
void shutDownWriting(SocketHandle s);
// Turns on TCP keep-alive probes after that many idle seconds, so a peer that
// vanished without a word is noticed; false when the system refused.
bool keepAlive(SocketHandle s, int idleSeconds);

}  // namespace velmora::platform
