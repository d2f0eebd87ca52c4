#pragma once
// A listening port that no other process can take over while it is bound:
// the single-instance check relies on a second bind failing.
#include <cstdint>

namespace velmora::platform {

// Sets the socket options for an exclusive listener on socket (the system's
// socket handle), before it is bound.
void makeListenerExclusive(std::uintptr_t socket);

}  // namespace velmora::platform
