// Windows: a pipe is switched to PIPE_NOWAIT, in which a write takes what fits
// and returns at once; a console or a file takes the text as it comes.
#include <windows.h>

#include "base/sync.hpp"
#include "platform/standard_error.hpp"

namespace velmora::platform {

namespace {
Mutex stderrMu;
bool probed VELMORA_GUARDED_BY(stderrMu) = false;
bool usable VELMORA_GUARDED_BY(stderrMu) = false;
}  // namespace

void writeStandardError(std::string_view text) {
  MutexLock lock(stderrMu);
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (!probed) {
    probed = true;
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      usable = true;
      if (GetFileType(h) == FILE_TYPE_PIPE) {
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        // A pipe that will not stop waiting is left alone rather than risk
        // the show on it.
        usable = SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
      }
    }
  }
  if (!usable) return;
  while (!text.empty()) {
    DWORD done = 0;
    if (!WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr) || done == 0) return;
    text.remove_prefix(done);
  }
}

}  // namespace velmora::platform
