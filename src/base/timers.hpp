#pragma once
// One thread that fires delayed tasks. A cancelled timer never fires; a task
// that has started runs to its end. The destructor stops the thread and drops
// what has not fired.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velmora {

class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = unsigned long long;

  Timers();
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  Id after(Clock::duration delay, std::function<void()> task);
  void cancel(Id id);

 private:
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::pair<Id, std::function<void()>>> due_;  // guarded by mu_
  Id next_ = 0;                                                                 // guarded by mu_
  std::jthread thread_;
};

}  // namespace velmora
