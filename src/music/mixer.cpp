// The mixer's levels, the crossfader and its glides, fader start, the
// automatic fade to karaoke and KaraFun's volume.
#include "music/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numbers.hpp"
#include "music/deck.hpp"
#include "shell/log.hpp"
#include "shell/safely.hpp"

namespace velmora {

namespace {

// Talk-over multiplies every channel by this: a karaoke fader at 80 with the crossfader in the
// middle reaches the TV as 0.8 * 0.25 = 0.2.
constexpr double talkLevel = 0.25;
// At or below this the crossfader counts as fully on karaoke.
constexpr double parkedBelow = 0.001;
constexpr double autoFadeSecs = 2;
constexpr double commandGlideSecs = 2.5;

struct Args {
  std::string mode;
  int to = 0;
  double pos = 0;
  static constexpr auto fields() {
    return std::tuple{jf::opt("mode", &Args::mode), jf::opt("to", &Args::to), jf::opt("pos", &Args::pos)};
  }
};

// Three decimals, halves away from zero, as the control screen shows it.
double round3(double x) { return std::round(x * 1000) / 1000; }

}  // namespace

// Each gain stays at 1 over its own half and falls in a straight line to 0 over the other: x =
// 0.75 gives karaoke min(1, 0.5) = 0.5 and music min(1, 1.5) = 1.
std::pair<double, double> xfGains(double x) { return {std::min(1.0, 2 * (1 - x)), std::min(1.0, 2 * x)}; }

Mixer::Mixer(Engine& engine, Store& store, Hub& hub, Clock& clock)
    : engine_(engine), store_(store), hub_(hub), clock_(clock) {}

// The waiting glide step holds `this`, so it is cancelled before the members go.
Mixer::~Mixer() {
  MutexLock lock(engine_.mutex());
  if (glideTimer_) clock_.cancel(glideTimer_);
}

Subsystem Mixer::subsystem() {
  Subsystem s;
  s.name = "mixer";
  s.commands = {
      {"xf", command<Args>([this](const Args& a) -> Result<> {
         setXF(0, a.pos);
         return {};
       })},
      {"talk", command<Args>([this](const Args& a) -> Result<> {
         {
           MutexLock lock(engine_.mutex());
           // A negative `to` toggles, 1 switches on, and any other value, the default 0 included,
           // switches off.
           talk_ = a.to < 0 ? !talk_ : a.to == 1;
         }
         // sendMix takes the engine's lock itself, so the block above has to release it first.
         sendMix();
         return {};
       })},
      {"level", command<Args>([this](const Args& a) { return level(a.mode, a.to); })},
      {"xfGlide", command<Args>([this](const Args& a) -> Result<> {
         glide(a.mode == "k" ? 0 : 1, commandGlideSecs);
         return {};
       })},
  };
  s.viewKey = "mix";
  // Called by the engine with its lock held.
  s.viewCopy = [this]() VELMORA_NO_THREAD_SAFETY_ANALYSIS {
    // kfVol is read when the member is built, after the engine's lock is gone.
    return std::function<Json(const State&)>([this, xf = xf_, talk = talk_](const State&) {
      return Json{{"xf", xf}, {"talk", talk}, {"kfVol", kfVolumeState ? kfVolumeState() : std::string()}};
    });
  };
  // Gives the caller the same four members that sendMix sends to the TV, with levels and boost
  // taken from one copy of the settings.
  s.hello = [this](const Hub::SendFn& send) {
    Settings st = store_.Settings();
    Levels l = levelsFrom(st);
    send("mix", Json{{"k", l.k}, {"m", l.m}, {"p", l.p}, {"b", st.boost}});
  };
  s.afterPush = [this] { afterPush(); };
  return s;
}

Levels Mixer::levels() { return levelsFrom(store_.Settings()); }

Levels Mixer::levelsFrom(const Settings& s) {
  double xf;
  bool talk;
  {
    MutexLock lock(engine_.mutex());
    xf = xf_;
    talk = talk_;
  }
  // The pads follow talk-over but not the crossfader. With xf = 0.75, talk off, karLevel 80 and
  // musicVol 60, k is 0.5 * 0.8 = 0.4 and m is 1 * 0.6 = 0.6.
  double t = talk ? talkLevel : 1;
  auto [kg, mg] = xfGains(xf);
  return {kg * s.karLevel / 100.0 * t, mg * s.musicVol / 100.0 * t, s.padLevel / 100.0 * t};
}

void Mixer::sendMix() { sendMix(store_.Settings()); }

void Mixer::sendMix(const Settings& s) {
  Levels l = levelsFrom(s);
  hub_.send("tv", "mix", Json{{"k", l.k}, {"m", l.m}, {"p", l.p}, {"b", s.boost}});
  // The control strip shows fader positions, not the multiplied gains, so the crossfader and the
  // talk switch are read here as well.
  double xf;
  bool talk;
  {
    MutexLock lock(engine_.mutex());
    xf = xf_;
    talk = talk_;
  }
  hub_.send("control", "mix",
            Json{{"xf", round3(xf)}, {"talk", talk}, {"kar", s.karLevel}, {"mus", s.musicVol}, {"pad", s.padLevel}});
  kfVolume(s, l.k);
  faderStart(s);
}

void Mixer::kfVolume(const Settings& s, double k) {
  std::optional<double> volume;
  {
    MutexLock lock(engine_.mutex());
    if (s.kfVolOff) {
      // KaraFun gets its full volume back once, and is left alone after.
      if (!kfOff_) volume = 1.0;
      // Remembers that the full volume was handed back. The other branch clears it, so switching
      // the option off and on again hands it back once more.
      kfOff_ = true;
    } else {
      kfOff_ = false;
      auto kar = engine_.karaokeLocked();
      bool kfSong = kar && kar->kind == "kf" && kar->state != DeckState::ended && kar->state != DeckState::error;
      // A KaraFun song is the singer's: neither the crossfader nor talk-over
      // lowers it.
      volume = kfSong ? s.karLevel / 100.0 : k;
    }
  }
  // This runs on each sendMix and after each push, so kfSetVolume can receive the same volume many
  // times.
  if (volume && kfSetVolume) kfSetVolume(*volume);
}

bool Mixer::setXF(unsigned long long gen, double x) {
  // Outside 0..1 the law in xfGains would go negative: x = 1.2 gives a karaoke gain of -0.4.
  x = clampFinite(x, 0, 1);
  {
    MutexLock lock(engine_.mutex());
    if (gen == 0) {
      // Cancelling stops only a step that is still waiting. One that has already fired and waits
      // for the lock is stopped by the new generation, which no longer matches its own.
      ++gen_;
      if (glideTimer_) clock_.cancel(glideTimer_);
      glideTimer_ = 0;
    } else if (gen != gen_) {
      return false;
    }
    xf_ = x;
  }
  sendMix();
  return true;
}

void Mixer::glide(double to, double secs) {
  to = clampFinite(to, 0, 1);
  unsigned long long gen;
  double from;
  {
    // The new generation and the starting position are taken under one lock, so no step of an
    // older glide can move the crossfader after `from` is read.
    MutexLock lock(engine_.mutex());
    gen = ++gen_;
    from = xf_;
    if (glideTimer_) clock_.cancel(glideTimer_);
    glideTimer_ = 0;
  }
  // Written as !(secs > 0) so that a NaN duration jumps too; a zero one would otherwise be a
  // divisor in glideStepAt.
  if (!(secs > 0) || std::abs(to - from) < parkedBelow) {
    setXF(gen, to);
    return;
  }
  glideStepAt(gen, from, to, secs, clock_.now());
}

// Progress comes from the time elapsed since `began`, not from counting steps, so late timers do
// not stretch the glide. For a 2 s glide from 1 to 0, after 0.5 s u is 0.25, the curve gives 0.5 -
// 0.5 * cos(45°) = 0.146, and the crossfader stands at 0.854.
void Mixer::glideStepAt(unsigned long long gen, double from, double to, double secs, Clock::Time began) {
  double u = std::chrono::duration<double>(clock_.now() - began).count() / secs;
  if (u >= 1) {
    setXF(gen, to);
    return;
  }
  if (!setXF(gen, from + (to - from) * (0.5 - 0.5 * std::cos(std::numbers::pi * u)))) return;
  MutexLock lock(engine_.mutex());
  if (gen != gen_) return;  // taken over while this step was sending
  // The timer id is stored under the same lock as the generation check, so whoever takes over next
  // finds it and can cancel it.
  glideTimer_ = clock_.after(glideStep, [this, gen, from, to, secs, began] {
    safely("a crossfader glide", [&] { glideStepAt(gen, from, to, secs, began); });
  });
}

void Mixer::faderStart(const Settings& s) {
  bool changed, parked;
  int token = 0;
  bool want = false;
  {
    MutexLock lock(engine_.mutex());
    // Switching the faderStart setting off while parked also counts as leaving, and releases the
    // music at the next sendMix.
    parked = s.faderStart && xf_ <= parkedBelow;
    changed = parked != parked_;
    parked_ = parked;
    if (deck_) {
      token = deck_->tokenLocked(engine_);
      want = deck_->wantLocked(engine_);
    }
  }
  if (!changed) return;
  // While the deck's want flag is false, parking sends no pause and leaving sends no resume; only
  // the parked state changes.
  if (token != 0 && want) {
    if (parked) {
      hub_.send("tv", "music", Json{{"op", "pause"}, {"token", token}, {"fade", 0.2}});
      logLine("music: waits (crossfader on karaoke)");
    } else {
      hub_.send("tv", "music", Json{{"op", "resume"}, {"token", token}, {"fade", 0.3}});
      logLine("music: carries on");
    }
  }
  // The push leads to afterPush, which may come back here through sendMix. parked_ is already
  // stored by then, so that pass ends at the test of `changed`.
  engine_.push();
}

void Mixer::syncAutoFade() {
  bool duck = store_.Settings().duck;
  bool started;
  {
    MutexLock lock(engine_.mutex());
    auto kar = engine_.karaokeLocked();
    // A song that is pressed but still loading or ready already counts, so the fade can begin
    // before it plays. Going from playing to paused and back keeps `on` true and starts no second
    // fade.
    bool on = kar && (kar->state == DeckState::playing || kar->state == DeckState::paused ||
                      (kar->pressed && (kar->state == DeckState::loading || kar->state == DeckState::ready)));
    started = on && !auto_;
    // Stored even when the duck setting is off, so switching duck on in the middle of a song does
    // not start a fade.
    auto_ = on;
  }
  if (!started || !duck) return;
  logLine("mixer: auto fade to karaoke");
  glide(0, autoFadeSecs);
}

bool Mixer::talking() {
  MutexLock lock(engine_.mutex());
  return talk_;
}

Result<> Mixer::level(const std::string& mode, int to) {
  int v = std::clamp(to, 0, 100);
  auto r = store_.UpdateQuiet([&](State& st) -> Result<> {
    (mode == "k" ? st.settings.karLevel : mode == "p" ? st.settings.padLevel : st.settings.musicVol) = v;
    return {};
  });
  // Sent whether or not the update succeeded, so the control screen's strip shows the levels the
  // store really holds.
  sendMix();
  return r;
}

void Mixer::afterPush() {
  syncAutoFade();
  Settings s = store_.Settings();
  // A push can follow a change of the karaoke deck or the settings that sent no mix, so KaraFun's
  // volume is decided again here.
  kfVolume(s, levelsFrom(s).k);
  bool boostChanged;
  {
    MutexLock lock(engine_.mutex());
    boostChanged = s.boost != boostSent_;
    // Stored before sendMix, whose fader start may push and so lead back here; that pass then sees
    // no change of boost.
    boostSent_ = s.boost;
  }
  if (boostChanged) sendMix(s);
}

}  // namespace velmora
