#pragma once
// KaraFun's volume: the mixer's level for KaraFun reaches KaraFun's own sound
// through the system's per-application mixer. A worker of its own applies the
// newest level at most every 100 ms, walks the sessions again every 2 s (so a
// KaraFun that starts playing is found), keeps the status text the control
// screen shows, and gives KaraFun its full volume back at quit.
//
// Locks: mu_ guards the target, the status text and the hand-back; it is a
// leaf, never held while the audio calls run or the status hook is called.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/sync.hpp"
#include "base/timers.hpp"
#include "platform/app_audio.hpp"

namespace velmora {

// How the volume worker waits: for a wake-up (one slot: a wake-up finding it
// full is dropped) or for a time. The worker's thread blocks here between
// applications, which the clock's timer tasks cannot do; tests put a fake in
// its place whose time moves only when they say, and which tells them when
// the worker sits idle.
class VolumeWaits {
 public:
  virtual ~VolumeWaits() = default;
  virtual Clock::Time now() = 0;
  // Posts a wake-up without waiting.
  virtual void wake() = 0;
  // Until a wake-up (which it takes) or the time until; false once stopped.
  virtual bool waitWake(Clock::Time until) = 0;
  // Until the time until, leaving a wake-up in its slot; false once stopped.
  virtual bool sleepUntil(Clock::Time until) = 0;
  // Ends every wait, now and later.
  virtual void stop() = 0;
};

// The program's: steady time and a condition variable.
class RealVolumeWaits final : public VolumeWaits {
 public:
  Clock::Time now() override;
  void wake() override VELMORA_EXCLUDES(mu_);
  bool waitWake(Clock::Time until) override VELMORA_EXCLUDES(mu_);
  bool sleepUntil(Clock::Time until) override VELMORA_EXCLUDES(mu_);
  void stop() override VELMORA_EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar cv_;
  bool woken_ VELMORA_GUARDED_BY(mu_) = false;
  bool stopped_ VELMORA_GUARDED_BY(mu_) = false;
};

class KfVolume {
 public:
  // The pacing of the applications.
  static constexpr auto minGap = std::chrono::milliseconds(100);
  static constexpr auto beat = std::chrono::seconds(2);
  // How long the quit sequence waits for the hand-back at most.
  static constexpr auto handBackLimit = std::chrono::seconds(2);

  explicit KfVolume(platform::AppAudio& audio);
  // Tests: waits of their own. waits outlives this.
  KfVolume(platform::AppAudio& audio, VolumeWaits& waits);
  // Stops the worker and waits for it to end its current application.
  ~KfVolume();
  KfVolume(const KfVolume&) = delete;
  KfVolume& operator=(const KfVolume&) = delete;

  // Called whenever the status text has changed (start-up pushes the views).
  // Set before the first kfSetVolume; called on the worker's thread.
  std::function<void()> onStatus;

  // The mixer's level for KaraFun, kept to 0..1. The first call starts the
  // worker. Never waits for the audio calls.
  void kfSetVolume(double level) VELMORA_EXCLUDES(mu_);
  // "Windows volume", "waiting for KaraFun's sound", "not available (…)", or
  // empty before the first application.
  std::string kfVolumeState() VELMORA_EXCLUDES(mu_);
  // The quit sequence: sets every KaraFun session to full volume on a thread
  // of its own and waits for it at most handBackLimit. The worker applies
  // nothing after it, so KaraFun keeps its full volume.
  void kfRestoreVolume() VELMORA_EXCLUDES(mu_);

 private:
  void work() VELMORA_EXCLUDES(mu_);

  platform::AppAudio& audio_;
  std::unique_ptr<VolumeWaits> ownWaits_;
  VolumeWaits& waits_;

  Mutex mu_;
  double target_ VELMORA_GUARDED_BY(mu_) = -1;  // below 0: no level asked for yet
  std::string status_ VELMORA_GUARDED_BY(mu_);
  bool handedBack_ VELMORA_GUARDED_BY(mu_) = false;

  std::once_flag started_;
  std::jthread worker_;  // last: it runs only while everything above exists
};

}  // namespace velmora
