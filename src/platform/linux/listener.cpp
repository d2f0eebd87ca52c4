#include "platform/listener.hpp"

#include <sys/socket.h>

namespace velmora::platform {

void makeListenerExclusive(std::uintptr_t socket) {
  // SO_REUSEADDR only lets a restarted copy bind past connections still in
  // TIME_WAIT; without SO_REUSEPORT a second live listener cannot bind.
  int yes = 1;
  setsockopt(int(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace velmora::platform
