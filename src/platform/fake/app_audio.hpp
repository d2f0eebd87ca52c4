#pragma once
// A scriptable stand-in for the per-application audio volume in tests:
// processes by name, sound sessions per process, a failure, and a hang (the
// system's audio service not answering). It records every application.
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/sync.hpp"
#include "platform/app_audio.hpp"

namespace velmora::platform {

class FakeAppAudio final : public AppAudio {
 public:
  struct Application {
    float level = 0;
    int sessions = 0;
    std::string reason;
  };

  // The scene; a worker may read it at any moment.
  void setProcess(std::uint32_t pid, std::string name, int sessions) VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    processes_[pid] = {std::move(name), sessions};
  }
  void setFailure(std::string reason) VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    failure_ = std::move(reason);
  }
  // While hanging, an application waits (after it is recorded as begun)
  // until the hang is lifted.
  void setHang(bool on) VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    hang_ = on;
    cv_.notifyAll();
  }

  std::set<std::uint32_t> processIds(std::string_view part) override VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::set<std::uint32_t> out;
    for (const auto& [pid, p] : processes_) {
      std::string name = p.name;
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (name.find(part) != std::string::npos) out.insert(pid);
    }
    return out;
  }

  AudioApplied kfApplyVolume(float level) override VELMORA_EXCLUDES(mu_) {
    auto karafun = karafunPIDs();
    MutexLock lock(mu_);
    ++begun_;
    cv_.notifyAll();
    cv_.wait(mu_, [&]() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return !hang_; });
    AudioApplied a;
    if (!karafun.empty()) {
      if (!failure_.empty()) {
        a.reason = failure_;
      } else {
        for (auto pid : karafun) {
          if (processes_[pid].sessions > 0) sessionLevel_[pid] = level;
          a.sessions += processes_[pid].sessions;
        }
      }
    }
    applied_.push_back({level, a.sessions, a.reason});
    cv_.notifyAll();
    return a;
  }

  void inAudioThread(const std::function<void()>& body) override VELMORA_EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      ++threads_;
    }
    body();
    MutexLock lock(mu_);
    ++left_;
    cv_.notifyAll();
  }

  // Every finished application, oldest first.
  std::vector<Application> applied() VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return applied_;
  }
  // The level each process's sessions were last set to.
  std::map<std::uint32_t, float> sessionLevels() VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return sessionLevel_;
  }
  int threadsSetUp() VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return threads_;
  }
  // Waits until n threads have left inAudioThread, after which they no
  // longer touch the fake, for at most a generous limit.
  bool waitThreadsLeft(int n) VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return cv_.waitFor(mu_, std::chrono::seconds(30), [&]() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return left_ >= n; });
  }
  // Waits until n applications have finished (or, begun only, have started),
  // for at most a generous limit; answers whether they did.
  bool waitApplied(size_t n, bool begun = false) VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return cv_.waitFor(mu_, std::chrono::seconds(30),
                       [&]() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return (begun ? begun_ : applied_.size()) >= n; });
  }

 private:
  struct Proc {
    std::string name;
    int sessions = 0;
  };
  Mutex mu_;
  CondVar cv_;
  std::map<std::uint32_t, Proc> processes_ VELMORA_GUARDED_BY(mu_);
  std::string failure_ VELMORA_GUARDED_BY(mu_);
  bool hang_ VELMORA_GUARDED_BY(mu_) = false;
  size_t begun_ VELMORA_GUARDED_BY(mu_) = 0;
  int threads_ VELMORA_GUARDED_BY(mu_) = 0;
  int left_ VELMORA_GUARDED_BY(mu_) = 0;
  std::vector<Application> applied_ VELMORA_GUARDED_BY(mu_);
  std::map<std::uint32_t, float> sessionLevel_ VELMORA_GUARDED_BY(mu_);
};

}  // namespace velmora::platform
