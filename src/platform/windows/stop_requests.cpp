// Windows: Ctrl-C, Ctrl-Break, closing the console and the end of the session
// reach a console control handler, which the system runs on a thread of its
// own.
#include <windows.h>

#include <thread>

#include "base/sync.hpp"
#include "platform/stop_requests.hpp"

namespace velmora::platform {

namespace {
Mutex mu;
std::function<void()> action VELMORA_GUARDED_BY(mu);
bool asked VELMORA_GUARDED_BY(mu) = false;
bool started VELMORA_GUARDED_BY(mu) = false;

// Runs the action once, whichever of the two callers gets there second.
std::function<void()> takeAction() VELMORA_REQUIRES(mu) {
  if (started || !asked || !action) return {};
  started = true;
  return action;
}

BOOL WINAPI onControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  std::function<void()> run;
  {
    MutexLock lock(mu);
    asked = true;
    run = takeAction();
  }
  // The action ends the process; for a closing console the system waits for
  // this handler a few seconds before ending it anyway.
  if (run) run();
  return TRUE;
}
}  // namespace

void holdStopRequests() { SetConsoleCtrlHandler(onControl, TRUE); }

void whenStopAsked(std::function<void()> then) {
  std::function<void()> run;
  {
    MutexLock lock(mu);
    action = std::move(then);
    run = takeAction();
  }
  if (run) std::thread(std::move(run)).detach();
}

}  // namespace velmora::platform
