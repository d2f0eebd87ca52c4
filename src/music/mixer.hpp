#pragma once
// The mixer: how loud the karaoke deck, the break music and the pads sound on
// the TV page. It keeps the crossfader, talk-over, glides, fader start and the
// automatic fade to karaoke, sends the levels to the TV and the mixer strip to
// the control screen, and decides KaraFun's volume.
//
// Locks: its live state is the engine's, guarded by the engine's lock
// (engine.mutex()); it has no lock of its own. Settings are copied before that
// lock is taken; hub sends, log lines and pushes happen after it is released.
#include <functional>
#include <string>
#include <utility>

#include "base/timers.hpp"
#include "engine/engine.hpp"

namespace velmora {

class MusicDeck;

// The crossfader law at position x (0 karaoke .. 1 music): the karaoke and
// the music gain, both full in the middle.
std::pair<double, double> xfGains(double x);

// The channel levels 0..1: karaoke, music, pads.
struct Levels {
  double k = 0;
  double m = 0;
  double p = 0;
};

class Mixer {
 public:
  // Glides move the crossfader in steps this far apart.
  static constexpr auto glideStep = std::chrono::milliseconds(40);

  Mixer(Engine& engine, Store& store, Hub& hub, Clock& clock);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Start-up: the music deck that fader start pauses and releases.
  void attach(MusicDeck& deck) { deck_ = &deck; }
  // Its commands, its "mix" member of the view, its TV hello and its steps
  // after every push.
  Subsystem subsystem();

  Levels levels() VELMORA_EXCLUDES(engine_.mutex());
  // The levels to the TV, the strip to the control screen, then KaraFun's
  // volume and fader start.
  void sendMix() VELMORA_EXCLUDES(engine_.mutex());
  // gen 0 is a manual move, which ends any glide; a glide's step whose
  // generation is no longer the newest changes nothing and answers false.
  bool setXF(unsigned long long gen, double x) VELMORA_EXCLUDES(engine_.mutex());
  // Moves the crossfader to `to` over `secs` seconds on a half-cosine curve,
  // one step at once and then every glideStep.
  void glide(double to, double secs) VELMORA_EXCLUDES(engine_.mutex());
  bool talking() VELMORA_EXCLUDES(engine_.mutex());
  // The "level" command: mode "k", "p", anything else the music fader.
  Result<> level(const std::string& mode, int to) VELMORA_EXCLUDES(engine_.mutex());

  // For the music deck, which holds the engine's lock: `held` is its engine,
  // the same as this one's, which the analysis cannot see by itself.
  double xfLocked([[maybe_unused]] const Engine& held) const
      VELMORA_REQUIRES(held.mutex()) VELMORA_NO_THREAD_SAFETY_ANALYSIS {
    return xf_;
  }
  bool parkedLocked([[maybe_unused]] const Engine& held) const
      VELMORA_REQUIRES(held.mutex()) VELMORA_NO_THREAD_SAFETY_ANALYSIS {
    return parked_;
  }

  // The KaraFun link's volume: applies KaraFun's level (0..1), and reads the
  // status text the mixer's view shows as kfVol. Set by start-up before the
  // engine is sealed; left empty, nothing is applied and kfVol is empty.
  std::function<void(double)> kfSetVolume;
  std::function<std::string()> kfVolumeState;

 private:
  Levels levelsFrom(const Settings& s) VELMORA_EXCLUDES(engine_.mutex());
  void sendMix(const Settings& s) VELMORA_EXCLUDES(engine_.mutex());
  // The automatic fade to karaoke when a singer starts.
  void syncAutoFade() VELMORA_EXCLUDES(engine_.mutex());
  // Parks the music while the crossfader sits fully on karaoke, releases it
  // when the crossfader leaves.
  void faderStart(const Settings& s) VELMORA_EXCLUDES(engine_.mutex());
  // Decides KaraFun's volume from the karaoke level k and hands it to
  // kfSetVolume.
  void kfVolume(const Settings& s, double k) VELMORA_EXCLUDES(engine_.mutex());
  void glideStepAt(unsigned long long gen, double from, double to, double secs, Clock::Time began)
      VELMORA_EXCLUDES(engine_.mutex());
  void afterPush() VELMORA_EXCLUDES(engine_.mutex());

  Engine& engine_;
  Store& store_;
  Hub& hub_;
  Clock& clock_;
  MusicDeck* deck_ = nullptr;  // set once by start-up, before any thread runs

  double xf_ VELMORA_GUARDED_BY(engine_.mutex()) = 1.0;
  bool talk_ VELMORA_GUARDED_BY(engine_.mutex()) = false;
  unsigned long long gen_ VELMORA_GUARDED_BY(engine_.mutex()) = 0;
  bool parked_ VELMORA_GUARDED_BY(engine_.mutex()) = false;
  int boostSent_ VELMORA_GUARDED_BY(engine_.mutex()) = 0;
  bool auto_ VELMORA_GUARDED_BY(engine_.mutex()) = false;
  bool kfOff_ VELMORA_GUARDED_BY(engine_.mutex()) = false;
  Clock::Id glideTimer_ VELMORA_GUARDED_BY(engine_.mutex()) = 0;  // the newest glide's next step
};

}  // namespace velmora
