/*
 * Keeps delayed tasks ordered by due time and runs them from two kinds of clock. RealClock has a
 * thread that sleeps until the earliest task is due, takes it off the queue and runs it; FakeClock
 * does the same on the thread that calls advance. TimerQueue has no lock of its own, so both
 * clocks touch it under mu_ and let go of that lock before a task runs.
 */
#include "base/timers.hpp"

namespace velmora {

TimerQueue::Id TimerQueue::add(Clock::Time at, std::function<void()> task) {
  // Ids count up from 1, so 0 names no waiting timer.
  Id id = ++last_;
  due_.emplace(at, std::make_pair(id, std::move(task)));
  return id;
}

void TimerQueue::remove(Id id) {
  for (auto it = due_.begin(); it != due_.end(); ++it)
    if (it->second.first == id) {
      due_.erase(it);
      return;
    }
}

std::optional<Clock::Time> TimerQueue::next() const {
  if (due_.empty()) return std::nullopt;
  return due_.begin()->first;
}

std::function<void()> TimerQueue::takeDue(Clock::Time t) {
  if (due_.empty() || due_.begin()->first > t) return nullptr;
  auto task = std::move(due_.begin()->second.second);
  due_.erase(due_.begin());
  return task;
}

RealClock::RealClock() : thread_([this](std::stop_token stop) { run(stop); }) {}

RealClock::~RealClock() {
  // thread_ is declared last and so destroyed first: its join waits for a running task while the
  // queue and the lock still exist.
  thread_.request_stop();
  cv_.notify_all();
}

Clock::Time RealClock::now() { return std::chrono::steady_clock::now(); }

long long RealClock::unixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Clock::Id RealClock::after(Duration delay, std::function<void()> task) {
  Id id;
  {
    MutexLock lock(mu_);
    id = queue_.add(now() + delay, std::move(task));
  }
  // The new task may be due before the one the thread is sleeping for.
  cv_.notify_all();
  return id;
}

void RealClock::cancel(Id id) {
  MutexLock lock(mu_);
  queue_.remove(id);
}

void RealClock::run(std::stop_token stop) {
  MutexLock lock(mu_);
  while (!stop.stop_requested()) {
    auto at = queue_.next();
    if (!at) {
      cv_.wait(mu_, stop, [&]() VELMORA_REQUIRES(mu_) { return queue_.next().has_value(); });
      continue;
    }
    if (now() < *at) {
      // An empty optional compares less than a time, so a queue emptied by cancel also satisfies
      // this.
      cv_.wait_until(mu_, stop, *at, [&]() VELMORA_REQUIRES(mu_) { return queue_.next() < at; });
      continue;
    }
    auto task = queue_.takeDue(*at);
    // The task may call after or cancel, which take mu_.
    lock.unlock();
    task();
    lock.lock();
  }
}

FakeClock::FakeClock() : now_(std::chrono::hours(1000)), start_(now_) {}

Clock::Time FakeClock::now() {
  MutexLock lock(mu_);
  return now_;
}

long long FakeClock::unixMillis() {
  // 2026-01-01 00:00 UTC, moving with the fake time.
  constexpr long long origin = 1'767'225'600'000LL;
  MutexLock lock(mu_);
  return origin + std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
}

Clock::Id FakeClock::after(Duration delay, std::function<void()> task) {
  MutexLock lock(mu_);
  return queue_.add(now_ + delay, std::move(task));
}

void FakeClock::cancel(Id id) {
  MutexLock lock(mu_);
  queue_.remove(id);
}

void FakeClock::advance(Duration d) {
  Time end;
  {
    MutexLock lock(mu_);
    end = now_ + d;
  }
  // A task can queue another inside the same span: in advance(10 s), one due at 3 s that asks for
  // 5 s more gets it run at 8 s.
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mu_);
      auto at = queue_.next();
      if (!at || *at > end) {
        now_ = end;
        return;
      }
      // A negative delay gives a time already past; now_ must not go back to it.
      now_ = std::max(now_, *at);
      task = queue_.takeDue(*at);
    }
    task();  // without the lock: a task starts or cancels timers of its own
  }
}

std::vector<std::function<void()>> FakeClock::takeDue(Duration d) {
  MutexLock lock(mu_);
  now_ += d;
  std::vector<std::function<void()>> out;
  while (auto task = queue_.takeDue(now_)) out.push_back(std::move(task));
  return out;
}

size_t FakeClock::waiting() {
  MutexLock lock(mu_);
  return queue_.size();
}

}  // namespace velmora
