// winsock2.h must come before windows.h, which would pull in the old winsock.
#include <winsock2.h>

#include "platform/listener.hpp"

namespace velmora::platform {

void makeListenerExclusive(std::uintptr_t socket) {
  // On Windows SO_REUSEADDR would let another process bind the same port and
  // steal its connections; SO_EXCLUSIVEADDRUSE refuses every other bind.
  BOOL yes = TRUE;
  setsockopt(SOCKET(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace velmora::platform
