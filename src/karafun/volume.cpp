#include "karafun/volume.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <optional>

#include "shell/log.hpp"
#include "shell/safely.hpp"

namespace velmora {

Clock::Time RealVolumeWaits::now() { return std::chrono::steady_clock::now(); }

void RealVolumeWaits::wake() {
  MutexLock lock(mu_);
  woken_ = true;
  cv_.notifyAll();
}

bool RealVolumeWaits::waitWake(Clock::Time until) {
  MutexLock lock(mu_);
  cv_.waitFor(mu_, until - now(), [&]() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return woken_ || stopped_; });
  woken_ = false;
  return !stopped_;
}

bool RealVolumeWaits::sleepUntil(Clock::Time until) {
  MutexLock lock(mu_);
  cv_.waitFor(mu_, until - now(), [&]() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return stopped_; });
  return !stopped_;
}

void RealVolumeWaits::stop() {
  MutexLock lock(mu_);
  stopped_ = true;
  cv_.notifyAll();
}

KfVolume::KfVolume(platform::AppAudio& audio)
    : audio_(audio), ownWaits_(std::make_unique<RealVolumeWaits>()), waits_(*ownWaits_) {}

KfVolume::KfVolume(platform::AppAudio& audio, VolumeWaits& waits) : audio_(audio), waits_(waits) {}

KfVolume::~KfVolume() { waits_.stop(); }

void KfVolume::kfSetVolume(double level) {
  // Not a number is no level at all; the last one stands.
  if (std::isnan(level)) return;
  std::call_once(started_, [this] { worker_ = std::jthread([this] { audio_.inAudioThread([this] { work(); }); }); });
  {
    MutexLock lock(mu_);
    target_ = std::clamp(level, 0.0, 1.0);
  }
  waits_.wake();
}

std::string KfVolume::kfVolumeState() {
  MutexLock lock(mu_);
  return status_;
}

void KfVolume::work() {
  std::optional<Clock::Time> last;  // the last application's time
  int lastSessions = -1;
  double lastLevel = -1;
  Clock::Time nextBeat = waits_.now() + beat;
  auto target = [this] {
    MutexLock lock(mu_);
    return handedBack_ ? -1.0 : target_;
  };
  while (waits_.waitWake(nextBeat)) {
    auto now = waits_.now();
    // Beats missed while an application took long are not made up.
    while (nextBeat <= now) nextBeat += beat;
    double level = target();
    if (level < 0) continue;
    // An unchanged level is worth a session walk only every beat: KaraFun
    // may have started a session since.
    if (level == lastLevel && last && now - *last < beat) continue;
    if (last && now - *last < minGap) {
      // However fast the crossfader moves, one application per gap; the
      // levels in between are skipped and the newest one wins.
      if (!waits_.sleepUntil(*last + minGap)) return;
      level = target();
      if (level < 0) continue;
    }
    platform::AudioApplied a;
    safely("the KaraFun volume", [&] { a = audio_.kfApplyVolume(float(level)); });
    last = waits_.now();
    std::string status = !a.reason.empty() ? "not available (" + a.reason + ")"
                         : a.sessions > 0  ? "Windows volume"
                                           : "waiting for KaraFun's sound";
    bool changed;
    {
      MutexLock lock(mu_);
      changed = status != status_;
      status_ = status;
    }
    if (changed || (a.sessions != lastSessions && a.sessions > 0))
      logf("karafun volume: {} ({} sound sessions)", status, a.sessions);
    if (changed && onStatus) onStatus();
    lastSessions = a.sessions;
    lastLevel = level;
  }
}

void KfVolume::kfRestoreVolume() {
  {
    MutexLock lock(mu_);
    handedBack_ = true;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  // A thread of its own, left behind if the system's audio service hangs:
  // the program ends all the same.
  std::thread([&audio = audio_, done] {
    safely("the KaraFun volume hand-back", [&] { audio.inAudioThread([&] { audio.kfApplyVolume(1.0f); }); });
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lock(done->mu);
  done->cv.wait_for(lock, handBackLimit, [&] { return done->done; });
}

}  // namespace velmora
