#pragma once
// The engine holds the live show: the song on the karaoke deck, the countdown,
// the message line and the TV link. Every host action arrives at Do as one
// command; every change of the state goes through the store, whose change hook
// is push.
//
// Subsystems above the engine join it through one contract (Subsystem below),
// registered by start-up before any thread starts; then start-up seals the
// engine, and the tables are only read from then on.
//
// Locks: mu_ guards every live field below it. A store snapshot or settings
// copy is taken before mu_, never under it; push, problem(), store changes,
// log writes and catalogue searches never happen while mu_ is held; hub sends
// never wait, but they too are made after mu_ is released.
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "base/timers.hpp"
#include "library/library.hpp"
#include "shell/hub.hpp"
#include "show/state.hpp"
#include "show/store.hpp"

namespace velmora {

// The KaraFun link as the TV page last reported it.
struct KfLink {
  bool up = false;
  std::string name;
  std::string problem;
  std::string state;
  std::string title;
  int pitch = 0;
  int tempo = 0;

  static constexpr auto fields() {
    return std::tuple{jf::req("up", &KfLink::up),           jf::opt("name", &KfLink::name),
                      jf::opt("problem", &KfLink::problem), jf::opt("state", &KfLink::state),
                      jf::opt("title", &KfLink::title),     jf::req("pitch", &KfLink::pitch),
                      jf::req("tempo", &KfLink::tempo)};
  }
  bool operator==(const KfLink&) const = default;
};

// The body of the TV page's /report.
struct TvReport {
  int token = 0;
  std::string state;
  double pos = 0;
  double dur = 0;
  std::string err;
  std::optional<KfLink> kf;
  std::string id;
  double heap = 0;
  Json music;
  std::vector<int> pads;

  static constexpr auto fields() {
    return std::tuple{jf::req("token", &TvReport::token), jf::req("state", &TvReport::state),
                      jf::req("pos", &TvReport::pos),     jf::req("dur", &TvReport::dur),
                      jf::req("err", &TvReport::err),     jf::req("kf", &TvReport::kf),
                      jf::req("id", &TvReport::id),       jf::req("heap", &TvReport::heap),
                      jf::req("music", &TvReport::music), jf::req("pads", &TvReport::pads)};
  }
};

// The deck's states; the TV page reports the same set, "idle" when it holds
// nothing. Their texts are the JSON's.
enum class DeckState { idle, loading, ready, playing, paused, ended, error };
std::string_view textOf(DeckState s);
std::optional<DeckState> deckStateOf(std::string_view text);

// What a countdown does when it fires: "next" → Done, "play" → Play,
// "skip" → SkipBad.
enum class CountdownKind { next, play, skip };
std::string_view textOf(CountdownKind k);

// The deck messages to the TV page ("op" of the event "deck").
enum class DeckOp { load, play, pause, stop, seek, restart, key, tempo, unload };
std::string_view textOf(DeckOp op);

// The message line when a song is loaded or played and no TV page answers.
inline constexpr std::string_view tvClosedText = "The TV page is not open: open it to play the song.";
// The message line when the TV page stops answering with a song on the deck.
inline constexpr std::string_view tvGoneText = "The TV page stopped answering: open it again to go on with the song.";
// Positions and lengths from outside are held to a day: a song is shorter.
inline constexpr double maxSongSeconds = 86400;

// Lower case, letters and digits only, apostrophes dropped, other runs one
// blank: how titles are compared when a song's file has moved.
std::string normName(std::string_view text);

// Who is singing now, as guard and the confirmation question see it.
struct Performing {
  std::string singer;
  std::string title;
  std::string singerId;
  double secondsIn = 0;
};

// The longest text a command may put into the show (names, titles, artists):
// past it the command is refused, so no command can grow the state file
// without bound.
inline constexpr size_t maxTextChars = 200;
// "the name is too long (at most 200 characters)" when text is longer than
// maxTextChars characters; what names the member.
Result<> checkLength(std::string_view what, std::string_view text);

// One command of a command table: it decodes its own arguments from the
// command's JSON (the whole body of /api/cmd) and answers what is to run. A
// body whose members do not decode is a bad request, not a command's answer.
using Action = std::function<Result<>()>;
using Handler = std::function<Result<Action>(const Json& body)>;

// A handler whose arguments are the record Args (a type with fields()).
template <class Args, class Run>
Handler command(Run run) {
  return [run](const Json& body) -> Result<Action> {
    auto args = decode<Args>(body);
    if (!args) return std::unexpected(args.error());
    return Action([run, a = std::move(*args)] { return run(a); });
  };
}
// A handler that takes no arguments.
template <class Run>
Handler command(Run run) {
  return [run](const Json&) -> Result<Action> { return Action(run); };
}

// How a subsystem above the engine joins it. Every member may be left empty.
struct Subsystem {
  std::string name;  // for start-up's messages ("music", "pads")
  // Its commands by name; a name taken by the engine or by another
  // subsystem fails at start-up.
  std::vector<std::pair<std::string, Handler>> commands;
  // Its member of the control view. viewCopy runs under the engine's lock and
  // copies the live fields the member needs; the function it answers builds
  // the member from that copy and the store snapshot, after the lock is gone.
  std::string viewKey;
  std::function<std::function<Json(const State&)>()> viewCopy;
  // Its events in a new TV page's hello, between "screen" and "deck".
  std::function<void(const Hub::SendFn& send)> hello;
  // Its member of each TV report ("music").
  std::function<void(const TvReport& r)> report;
  // Its members of the TV's screen message, added after the engine's own
  // (the requests' address). Runs without the engine's lock.
  std::function<void(Json& screen)> screen;
  // Catching up after every push (the mixer's fade, the relay, windows).
  std::function<void()> afterPush;
  // The TV page is wanted but not answering (the windows subsystem opens it).
  std::function<void()> onTVStale;
};

class Engine {
 public:
  // tvRefreshMB: the -tvrefreshmb figure past which an idle TV page is
  // refreshed. The clock must outlive the engine; the destructor cancels the
  // engine's timers but cannot stop a task already running, so an engine on
  // a real clock lives as long as the process (start-up's does).
  Engine(Store& store, Library& lib, Hub& hub, Clock& clock, double tvRefreshMB);
  ~Engine();

  // Start-up: every subsystem joins, then the engine is sealed; joining after
  // the seal, or with a command name already taken, fails with the reason.
  Result<> join(Subsystem s);
  void seal();

  // A command decoded by its handler, ready to run; Parse answers an error
  // only for a body that is not a command (the route answers 400).
  struct Command {
    std::string name;
    Action run;
  };
  Result<Command> Parse(const Json& body);
  Result<> Do(const Command& c);
  // Parse and Do in one; a body that does not decode is the command's error.
  Result<> Do(const Json& body);

  // The karaoke deck.
  Result<> Load(const std::string& singerId, const std::string& songId);
  Result<> Play();
  Result<> Stop();
  Result<> Seek(double pos);
  Result<> Restart();
  Result<> deckOp(DeckOp op, Json extra = Json::object());
  bool isKf() VELMORA_EXCLUDES(mu_);
  ItemRef findByName(const std::string& title, const std::string& artist) VELMORA_EXCLUDES(mu_);
  // Relative seek on the karaoke deck (a controller's jog wheel); the music
  // deck has its own.
  void seekBy(double seconds) VELMORA_EXCLUDES(mu_);

  // The lock of every live engine field, also of those that subsystems keep
  // on the engine's behalf (the mixer, the music deck): they take this lock,
  // never one of their own for that state.
  Mutex& mutex() const VELMORA_RETURN_CAPABILITY(mu_) { return mu_; }
  // What a subsystem needs to know of the song on the karaoke deck; none
  // with an empty deck.
  struct KaraokeGlance {
    DeckState state = DeckState::loading;
    bool pressed = false;
    std::string kind;
    std::string singerId;
  };
  std::optional<KaraokeGlance> karaokeLocked() const VELMORA_REQUIRES(mu_);

  // The TV page's side.
  void Report(const TvReport& r);
  void TVHello(const std::string& id, const Hub::SendFn& send);
  // A TV page is connected and its last report came less than 2 s ago.
  bool TVAnswering() VELMORA_EXCLUDES(mu_);
  bool ThumbWait() VELMORA_EXCLUDES(mu_);
  // The pad players sounding on the TV page, as its last report said.
  std::vector<int> padsOn() VELMORA_EXCLUDES(mu_);

  // Turns.
  std::string upSingerID();
  Result<> Done();
  Result<> Skip(const std::string& singerId);
  Result<> SkipBad();
  void Cancel();

  // Sets the message line for 30 s and logs it; callers push afterwards.
  template <class... A>
  void say(fmt::format_string<A...> f, A&&... args) {
    setMessage(fmt::format(f, std::forward<A>(args)...), false);
  }
  // The control screen's view as compact JSON text, and as a document.
  std::string viewText();
  Json view();
  Json screen();
  void push();

 private:
  // The song on the deck, live; current() is its JSON record.
  struct Deck {
    int token = 0;
    std::string singerId;
    std::string singer;
    Song song;
    std::string kind;
    DeckState state = DeckState::loading;
    double pos = 0;
    double dur = 0;
    std::string err;
    bool pressed = false;
    std::map<std::string, std::string> media;
    std::string libId;
    Clock::Time loadingAt{};
    Current current() const;
  };
  struct RunningCountdown {
    CountdownKind kind;
    Countdown shown;
    unsigned long long gen = 0;  // which countdown this is; a late firing of another does nothing
    Clock::Id timer = 0;
  };
  // The message line and what it is about, so that the paths that end what a
  // message speaks of can clear it.
  struct Message {
    std::string text;
    Clock::Time at{};
    int token = 0;        // the deck's token when it was set; 0 with an empty deck
    bool prompt = false;  // "Press Play when they're ready.": over once the song plays
  };

  // The engine's own commands, first in the table (from the constructor).
  void registerOwnCommands();
  void tvLoad(const Deck& d, bool play, double at, std::optional<bool> pressed, const Hub::SendFn& send);
  void autoLoad();
  void countdown(CountdownKind kind, int seconds) VELMORA_EXCLUDES(mu_);
  void fire(CountdownKind kind, unsigned long long gen) VELMORA_EXCLUDES(mu_);
  // Answers the log line of a cancelled countdown, for the caller to write
  // after releasing the lock; empty when none ran.
  [[nodiscard]] std::string cancelLocked() VELMORA_REQUIRES(mu_);
  void remember(Venue& v, const std::string& singer, const Song& song);
  // Empties the deck; answers the token that was on it (0 for none) and the
  // cancelled countdown's log line.
  std::pair<std::optional<Deck>, std::string> unloadLocked() VELMORA_REQUIRES(mu_);
  // After a song left the deck: unload it on the TV, log the countdown's
  // end, and clear a message that spoke of that song.
  void unloaded(const std::optional<Deck>& d, const std::string& cdLog) VELMORA_EXCLUDES(mu_);

  Result<> guard(const std::string& name, const std::string& id, bool confirm) VELMORA_EXCLUDES(mu_);
  std::optional<Performing> performingLocked() const VELMORA_REQUIRES(mu_);
  Result<> removeSinger(const std::string& id);
  void setMessage(std::string text, bool prompt) VELMORA_EXCLUDES(mu_);
  bool answeringLocked(Clock::Time now) VELMORA_REQUIRES(mu_);
  void watchSilence() VELMORA_REQUIRES(mu_);
  void silenceCheck() VELMORA_EXCLUDES(mu_);
  void logCancelled(const std::string& line);

  Store& store_;
  Library& lib_;
  Hub& hub_;
  Clock& clock_;
  const double tvRefreshMB_;

  // Written by start-up before the seal, only read afterwards: no lock.
  std::atomic<bool> sealed_{false};
  std::map<std::string, Handler, std::less<>> commands_;
  std::map<std::string, std::string, std::less<>> commandOwner_;
  std::vector<Subsystem> subsystems_;

  mutable Mutex mu_;
  std::optional<Deck> cur_ VELMORA_GUARDED_BY(mu_);
  int token_ VELMORA_GUARDED_BY(mu_) = 0;
  std::optional<RunningCountdown> cd_ VELMORA_GUARDED_BY(mu_);
  unsigned long long cdGen_ VELMORA_GUARDED_BY(mu_) = 0;
  Message msg_ VELMORA_GUARDED_BY(mu_);
  Clock::Time tvAt_ VELMORA_GUARDED_BY(mu_){};
  long long tvSeen_ VELMORA_GUARDED_BY(mu_) = 0;  // seconds since 1970 of the last report
  bool tvUp_ VELMORA_GUARDED_BY(mu_) = false;
  Clock::Id silenceT_ VELMORA_GUARDED_BY(mu_) = 0;  // watches for the TV page going quiet
  KfLink kf_ VELMORA_GUARDED_BY(mu_);
  std::vector<int> padsOn_ VELMORA_GUARDED_BY(mu_);
  std::string tvID_ VELMORA_GUARDED_BY(mu_);
  int counted_ VELMORA_GUARDED_BY(mu_) = 0;
  std::set<std::string> failed_ VELMORA_GUARDED_BY(mu_);
  Clock::Time refreshAt_ VELMORA_GUARDED_BY(mu_){};
  double seekTo_ VELMORA_GUARDED_BY(mu_) = 0;
  Clock::Time seekAt_ VELMORA_GUARDED_BY(mu_){};
};

}  // namespace velmora
