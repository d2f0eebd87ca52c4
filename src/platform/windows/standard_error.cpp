// Windows: a pipe is switched to PIPE_NOWAIT, in which a write takes what fits
// and returns at once. A console stops every write while the user selects
// text in it, so a thread of its own writes there from a bounded queue. A
// file takes the text as it comes.
#include <windows.h>

#include <string>
#include <thread>

#include "base/sync.hpp"
#include "platform/standard_error.hpp"

namespace velmora::platform {

namespace {
enum class Kind { unprobed, none, direct, console };

Mutex stderrMu;
Kind kind VELMORA_GUARDED_BY(stderrMu) = Kind::unprobed;
std::string queued VELMORA_GUARDED_BY(stderrMu);  // for the console writer
CondVar queuedChanged;
constexpr size_t queueLimit = 256 * 1024;

void writeAll(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    DWORD done = 0;
    if (!WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr) || done == 0) return;
    text.remove_prefix(done);
  }
}

void consoleWriter(HANDLE h) {
  for (;;) {
    std::string text;
    {
      MutexLock lock(stderrMu);
      queuedChanged.wait(stderrMu, []() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return !queued.empty(); });
      text.swap(queued);
    }
    writeAll(h, text);
  }
}

Kind probe(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return Kind::none;
  switch (GetFileType(h)) {
    case FILE_TYPE_PIPE: {
      DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
      // A pipe that will not stop waiting is left alone rather than risk the
      // show on it.
      return SetNamedPipeHandleState(h, &mode, nullptr, nullptr) ? Kind::direct : Kind::none;
    }
    case FILE_TYPE_CHAR:
      std::thread(consoleWriter, h).detach();
      return Kind::console;
    default:
      return Kind::direct;
  }
}
}  // namespace

void writeStandardError(std::string_view text) {
  MutexLock lock(stderrMu);
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (kind == Kind::unprobed) kind = probe(h);
  switch (kind) {
    case Kind::direct:
      writeAll(h, text);
      break;
    case Kind::console:
      if (queued.size() + text.size() <= queueLimit) {
        queued.append(text);
        queuedChanged.notifyAll();
      }
      break;
    default:
      break;
  }
}

}  // namespace velmora::platform
