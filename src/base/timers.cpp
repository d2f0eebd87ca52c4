#include "base/timers.hpp"

namespace velmora {

Timers::Timers() : thread_([this](std::stop_token stop) { run(stop); }) {}

Timers::~Timers() {
  thread_.request_stop();
  cv_.notify_all();
}

Timers::Id Timers::after(Clock::duration delay, std::function<void()> task) {
  Id id;
  {
    std::lock_guard lock(mu_);
    id = ++next_;
    due_.emplace(Clock::now() + delay, std::make_pair(id, std::move(task)));
  }
  cv_.notify_all();
  return id;
}

void Timers::cancel(Id id) {
  std::lock_guard lock(mu_);
  for (auto it = due_.begin(); it != due_.end(); ++it)
    if (it->second.first == id) {
      due_.erase(it);
      return;
    }
}

void Timers::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (due_.empty()) {
      cv_.wait(lock, stop, [&] { return !due_.empty(); });
      continue;
    }
    auto at = due_.begin()->first;
    if (Clock::now() < at) {
      cv_.wait_until(lock, stop, at, [&] { return due_.empty() || due_.begin()->first < at; });
      continue;
    }
    auto task = std::move(due_.begin()->second.second);
    due_.erase(due_.begin());
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace velmora
