#pragma once
// The music deck: the break music between singers. It picks the next track
// from the queue or the chosen playlist, starts it on the TV page, follows
// the TV's reports of it, and moves on by itself at the end of a track,
// mixing the next one in when the host wants that. Each start takes the next
// token of its own series, so a late message or report about an earlier
// track acts on nothing.
//
// Locks: the live fields are the engine's, guarded by the engine's lock
// (engine.mutex()). The queue, playlist, shuffle switch and recent tracks are
// the persisted MusicState and change only inside store updates. Settings are
// copied before the engine's lock; hub sends, the log, problems, store
// changes and pushes happen after it is released.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/timers.hpp"
#include "engine/engine.hpp"

namespace velmora {

class Mixer;

// The track on the music deck.
struct MusicNow {
  int token = 0;
  std::string id;
  std::string title;
  std::string artist;
  std::string kind;    // "audio" or "video"
  std::string state;   // "loading" at the start, then what the TV reports
  double pos = 0;      // seconds, from the last report
  double dur = 0;      // seconds, 0 while unknown
  std::string err;     // the TV's error text
  std::string media;   // "/media/" + id; not in the JSON
  bool mixed = false;  // its follower has been started; not in the JSON

  static constexpr auto fields() {
    return std::tuple{
        jf::req("token", &MusicNow::token),   jf::req("id", &MusicNow::id),     jf::req("title", &MusicNow::title),
        jf::req("artist", &MusicNow::artist), jf::req("kind", &MusicNow::kind), jf::req("state", &MusicNow::state),
        jf::req("pos", &MusicNow::pos),       jf::req("dur", &MusicNow::dur),   jf::opt("err", &MusicNow::err)};
  }
};

// A uniform draw in 0 .. n-1 (n ≥ 1).
using Draw = std::function<size_t(size_t n)>;
// The program's draw, from a generator seeded once per thread.
size_t randomDraw(size_t n);

// The next item of a playlist (at least one item): at random without the
// tracks played lately when shuffling, else the one after `last`.
std::string pickFromPlaylist(const std::vector<std::string>& items, const MusicState& m, const Draw& draw = randomDraw);

class MusicDeck {
 public:
  // Recent keeps this many ids.
  static constexpr size_t recentKept = 60;
  // How often the start watch looks, and how long a track may load.
  static constexpr auto watchEvery = std::chrono::seconds(2);
  static constexpr auto loadingLimit = std::chrono::seconds(30);
  // Runs a named task off the caller's thread ("the next track" after a
  // report); tests run it where they like.
  using Runner = std::function<void(std::string name, std::function<void()> task)>;
  static void detached(std::string name, std::function<void()> task);

  MusicDeck(Engine& engine, Store& store, Library& lib, Hub& hub, Clock& clock, Mixer& mixer, Runner runner = detached);
  ~MusicDeck();
  MusicDeck(const MusicDeck&) = delete;
  MusicDeck& operator=(const MusicDeck&) = delete;

  // Its commands, its "music" member of the view, its TV hello and its part
  // of each TV report.
  Subsystem subsystem();

  Result<> musicStart(const std::string& id) VELMORA_EXCLUDES(engine_.mutex());
  Result<> MusicNext() VELMORA_EXCLUDES(engine_.mutex());
  Result<> MusicPlay() VELMORA_EXCLUDES(engine_.mutex());
  Result<> MusicPause() VELMORA_EXCLUDES(engine_.mutex());
  // The next id from the queue or the playlist, taken in one store update;
  // empty when there is nothing.
  std::string nextTrack();
  // The host asked for music: the crossfader goes back to the music side
  // unless a singer is on.
  void musicAsked() VELMORA_EXCLUDES(engine_.mutex());
  // The `music` member of a TV report (any JSON; a member that does not read
  // as a music report is ignored).
  void MusicReport(const Json& member) VELMORA_EXCLUDES(engine_.mutex());
  void musicHello(const Hub::SendFn& send) VELMORA_EXCLUDES(engine_.mutex());
  // The music fader's level as 0..100.
  int musicLevel();
  // Relative seek (a controller's jog wheel).
  void seekBy(double seconds) VELMORA_EXCLUDES(engine_.mutex());
  // Starts the start watch: every watchEvery it checks for a track stuck
  // loading.
  void startWatch() VELMORA_EXCLUDES(engine_.mutex());

  // For the mixer's fader start, which holds the engine's lock: the track's
  // token (0 for none) and mWant. `held` is the mixer's engine, the same as
  // this one's, which the analysis cannot see by itself.
  int tokenLocked([[maybe_unused]] const Engine& held) const
      VELMORA_REQUIRES(held.mutex()) VELMORA_NO_THREAD_SAFETY_ANALYSIS {
    return mus_ ? mus_->token : 0;
  }
  bool wantLocked([[maybe_unused]] const Engine& held) const
      VELMORA_REQUIRES(held.mutex()) VELMORA_NO_THREAD_SAFETY_ANALYSIS {
    return mWant_;
  }

 private:
  // The "music" member of the view: live fields copied under the lock, the
  // rest built from the snapshot without it.
  std::function<Json(const State&)> musicViewLocked() VELMORA_REQUIRES(engine_.mutex());
  void registerCommands(Subsystem& s);
  void sendTV(const Json& message);
  void watchTick() VELMORA_EXCLUDES(engine_.mutex());
  void watchCheck() VELMORA_EXCLUDES(engine_.mutex());
  bool deckEmptyOrEnded() VELMORA_EXCLUDES(engine_.mutex());
  bool musicItem(std::string_view id) const;

  Engine& engine_;
  Store& store_;
  Library& lib_;
  Hub& hub_;
  Clock& clock_;
  Mixer& mixer_;
  const Runner runner_;

  std::optional<MusicNow> mus_ VELMORA_GUARDED_BY(engine_.mutex());
  int mtoken_ VELMORA_GUARDED_BY(engine_.mutex()) = 0;
  bool mWant_ VELMORA_GUARDED_BY(engine_.mutex()) = false;
  double mseekTo_ VELMORA_GUARDED_BY(engine_.mutex()) = 0;
  Clock::Time mseekAt_ VELMORA_GUARDED_BY(engine_.mutex()){};
  // The start watch: the loading token it saw last and since when.
  int watchToken_ VELMORA_GUARDED_BY(engine_.mutex()) = 0;
  Clock::Time watchAt_ VELMORA_GUARDED_BY(engine_.mutex()){};
  Clock::Id watchTimer_ VELMORA_GUARDED_BY(engine_.mutex()) = 0;
};

}  // namespace velmora
