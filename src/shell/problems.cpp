/*
 * Keeps the problem list behind one mutex and folds recent repeats into the entry already there. A
 * new entry is also logged and announced through the hook, both after the lock is released; a
 * merged repeat does neither.
 */
#include "shell/problems.hpp"

#include <mutex>

#include "shell/log.hpp"
#include "base/texts.hpp"

namespace velmora {

namespace {
struct ProblemList {
  std::mutex mu;
  std::vector<Problem> list;                 // guarded by mu
  std::function<void()> hook;                // guarded by mu
  std::function<long long()> now = unixNow;  // guarded by mu
};
ProblemList& problems() {
  static ProblemList p;
  return p;
}
}  // namespace

void recordProblem(std::string_view area, std::string_view key, std::string msg) {
  auto& p = problems();
  std::function<void()> hook;
  {
    std::lock_guard lock(p.mu);
    // The clock runs with the lock held, so it must not call back into this list.
    long long now = p.now();
    size_t looked = 0;
    // Looks at the 10 newest entries at most, newest first. An empty key never matches by itself,
    // so such problems merge only on equal text.
    for (auto it = p.list.rbegin(); it != p.list.rend() && looked < 10; ++it, ++looked) {
      bool same = it->area == area && (it->msg == msg || (!key.empty() && it->key == key));
      // The window slides, as each repeat renews the time: repeats at 0, 500 and 1000 seconds all
      // merge, while a gap of exactly 600 starts a new entry.
      if (same && now - it->at < 600) {
        it->times++;
        it->at = now;
        it->msg = std::move(msg);
        return;
      }
    }
    // Copies msg, which the log line below still needs.
    p.list.push_back(Problem{now, std::string(area), msg, 1, std::string(key)});
    if (p.list.size() > 60) p.list.erase(p.list.begin(), p.list.end() - 60);
    // Copied out to be called without the lock: a hook that reads the list would otherwise lock
    // the same mutex twice.
    hook = p.hook;
  }
  logf("PROBLEM {}: {}", area, msg);
  if (hook) hook();
}

std::vector<Problem> problemList() {
  std::lock_guard lock(problems().mu);
  return problems().list;
}

Json problemSummary() {
  std::lock_guard lock(problems().mu);
  const auto& list = problems().list;
  Json s = {{"count", list.size()}};
  if (!list.empty()) {
    s["last"] = list.back().msg;
    s["at"] = list.back().at;
  }
  return s;
}

void clearProblems() {
  std::lock_guard lock(problems().mu);
  problems().list.clear();
}

void setProblemHook(std::function<void()> hook) {
  std::lock_guard lock(problems().mu);
  problems().hook = std::move(hook);
}

void setProblemClock(std::function<long long()> now) {
  std::lock_guard lock(problems().mu);
  problems().now = std::move(now);
}

}  // namespace velmora
