#include "platform/stop_requests.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace velmora::platform {

namespace {
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void holdStopRequests() {
  // Every thread started from here on inherits the blocked signals, so only
  // the waiter below ever takes them. (A program started from here inherits
  // the mask too and must clear it.)
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void whenStopAsked(std::function<void()> then) {
  std::thread([then = std::move(then)] {
    sigset_t set = stopSignals();
    int sig = 0;
    sigwait(&set, &sig);
    then();
  }).detach();
}

}  // namespace velmora::platform
