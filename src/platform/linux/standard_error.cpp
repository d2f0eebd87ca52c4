#include "platform/standard_error.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/sync.hpp"

namespace velmora::platform {

namespace {
Mutex stderrMu;
// One writer at a time, so that the room poll() saw is still there for it.
bool isSocket VELMORA_GUARDED_BY(stderrMu) = false;
bool probed VELMORA_GUARDED_BY(stderrMu) = false;
}  // namespace

void writeStandardError(std::string_view text) {
  MutexLock lock(stderrMu);
  if (!probed) {
    struct stat st {};
    isSocket = ::fstat(2, &st) == 0 && S_ISSOCK(st.st_mode);
    probed = true;
  }
  while (!text.empty()) {
    ssize_t n;
    if (isSocket) {
      n = ::send(2, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      // A pipe that has room for anything takes PIPE_BUF bytes without
      // waiting; one with no reader left says so here instead of raising
      // SIGPIPE at the write.
      pollfd p{2, POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLOUT)) return;
      n = ::write(2, text.data(), std::min<size_t>(text.size(), PIPE_BUF));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

}  // namespace velmora::platform
