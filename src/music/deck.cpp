// The music deck's track: starting it, playing and pausing, following the TV
// page's reports, the start watch and the greeting of a new TV page.
#include "music/deck.hpp"

#include <algorithm>
#include <random>
#include <thread>

#include "base/numbers.hpp"
#include "base/strings.hpp"
#include "music/mixer.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "shell/safely.hpp"

namespace velmora {

namespace {

constexpr double transportFade = 1.5;
constexpr double helloFade = 1;
constexpr double seekMemory = 1;     // seconds a relative seek's target is built on
constexpr double mixBelowSecs = 20;  // shorter tracks are followed only at their end
constexpr size_t maxErrBytes = 300;  // a page's error text, cut to a line's worth
constexpr int nextAttempts = 5;
// A watch that failed starts again this much later.
constexpr auto watchRestart = std::chrono::seconds(1);

// The `music` member of a TV report.
struct ReportIn {
  // 0 stands for no track, as in MusicPlay and MusicPause.
  int token = 0;
  std::string state;
  double pos = 0;
  double dur = 0;
  std::string err;
  static constexpr auto fields() {
    return std::tuple{jf::opt("token", &ReportIn::token), jf::opt("state", &ReportIn::state),
                      jf::opt("pos", &ReportIn::pos), jf::opt("dur", &ReportIn::dur), jf::opt("err", &ReportIn::err)};
  }
};

bool knownState(std::string_view s) {
  for (std::string_view k : {"idle", "loading", "paused", "playing", "ended", "error"})
    if (s == k) return true;
  return false;
}

}  // namespace

// A number from 0 to n - 1. n must be at least 1, because n - 1 wraps around for 0. Each thread
// has its own generator, so no lock is needed.
size_t randomDraw(size_t n) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, n - 1)(gen);
}

// Nothing joins the thread, so whatever the task uses has to outlive it. safely is there because
// an exception leaving a thread's function would end the process.
void MusicDeck::detached(std::string name, std::function<void()> task) {
  std::thread([name = std::move(name), task = std::move(task)] { safely(name, task); }).detach();
}

MusicDeck::MusicDeck(Engine& engine, Store& store, Library& lib, Hub& hub, Clock& clock, Mixer& mixer, Runner runner)
    : engine_(engine), store_(store), lib_(lib), hub_(hub), clock_(clock), mixer_(mixer), runner_(std::move(runner)) {}

MusicDeck::~MusicDeck() {
  MutexLock lock(engine_.mutex());
  if (watchTimer_) clock_.cancel(watchTimer_);
}

// The catalogue finds karaoke items by id too; the "m" prefix that Scan gives music ids keeps them
// out.
bool MusicDeck::musicItem(std::string_view id) const { return id.starts_with('m') && lib_.Get(id) != nullptr; }

void MusicDeck::sendTV(const Json& message) { hub_.send("tv", "music", message); }

int MusicDeck::musicLevel() { return int(std::lround(mixer_.levels().m * 100)); }

// Makes the track current under the engine mutex, then tells the TV page from the local copy once
// the mutex is released. The page's reports later move the state on from "loading".
Result<> MusicDeck::musicStart(const std::string& id) {
  ItemRef item = id.starts_with('m') ? lib_.Get(id) : nullptr;
  if (!item) return fail("that track isn't in the music library");
  int xfade = store_.Settings().xfade;
  MusicNow now;
  bool parked, mixing;
  {
    MutexLock lock(engine_.mutex());
    // A new token for each start lets MusicReport drop late reports about the track before.
    now.token = ++mtoken_;
    now.id = item->id;
    now.title = item->title;
    now.artist = item->artist;
    now.kind = item->kind;
    now.state = "loading";
    now.media = "/media/" + item->id;
    parked = mixer_.parkedLocked(engine_);
    // The TV page mixes from the track that sounds into the new one.
    mixing = mus_ && mus_->state == "playing" && !parked;
    mus_ = now;
    mWant_ = true;
  }
  Json m = {{"op", mixing ? "xfade" : "load"},
            {"token", now.token},
            {"media", now.media},
            {"kind", now.kind},
            {"title", now.title},
            {"artist", now.artist},
            {"vol", musicLevel()}};
  if (mixing) {
    // At least one second: an xfade setting of 0 still sends 1.
    m["secs"] = std::max(xfade, 1);
  } else {
    // While parked, the page loads the track without playing it.
    m["play"] = !parked;
    m["fade"] = transportFade;
  }
  sendTV(m);
  logf("music: {} - {}{}", now.artist, now.title, mixing ? " (mixed in)" : "");
  engine_.push();
  return {};
}

// An id that can't be started is passed over for the next one. The limit on attempts keeps a long
// run of ids gone from the library from holding the caller.
Result<> MusicDeck::MusicNext() {
  for (int i = 0; i < nextAttempts; ++i) {
    std::string id = nextTrack();
    if (id.empty()) return fail("nothing more to play - add songs or pick a playlist");
    if (musicStart(id)) return {};
  }
  return fail("the next tracks aren't in the music library");
}

Result<> MusicDeck::MusicPlay() {
  int token;
  {
    MutexLock lock(engine_.mutex());
    mWant_ = true;
    // A track that ended or failed can't be resumed, so it counts as none and the next one starts
    // instead.
    token = mus_ && mus_->state != "ended" && mus_->state != "error" ? mus_->token : 0;
  }
  if (token == 0) return MusicNext();
  sendTV({{"op", "resume"}, {"token", token}, {"fade", transportFade}});
  engine_.push();
  return {};
}

Result<> MusicDeck::MusicPause() {
  int token;
  {
    MutexLock lock(engine_.mutex());
    // Besides pausing, this keeps MusicReport from starting another track and watchCheck from
    // timing a loading one. The deck's state itself changes only when the page reports it.
    mWant_ = false;
    token = mus_ ? mus_->token : 0;
  }
  if (token != 0) sendTV({{"op", "pause"}, {"token", token}, {"fade", transportFade}});
  engine_.push();
  return {};
}

// Brings the music up when it is asked for, unless a singer's song is playing or paused. A fader
// at 0.99 or more counts as already there.
void MusicDeck::musicAsked() {
  bool singerOn;
  double xf;
  {
    MutexLock lock(engine_.mutex());
    auto kar = engine_.karaokeLocked();
    singerOn = kar && (kar->state == DeckState::playing || kar->state == DeckState::paused);
    xf = mixer_.xfLocked(engine_);
  }
  if (!singerOn && xf < 0.99) mixer_.glide(1, transportFade);
}

// Takes over what the page reports and decides whether the next track is due. Decisions are made
// under the mutex on one consistent state; logging, sending and starting follow after it is
// released.
void MusicDeck::MusicReport(const Json& member) {
  if (!member.is_object()) return;
  auto in = decode<ReportIn>(member);
  if (!in || !knownState(in->state)) return;
  in->pos = clampFinite(in->pos, 0, maxSongSeconds);
  in->dur = clampFinite(in->dur, 0, maxSongSeconds);
  in->err = cutBytes(in->err, maxErrBytes);

  Settings s = store_.Settings();
  bool changed, due = false, failed, want;
  MusicNow now;
  {
    MutexLock lock(engine_.mutex());
    if (!mus_ || in->token != mus_->token) return;
    changed = in->state != mus_->state;
    mus_->state = in->state;
    mus_->pos = in->pos;
    mus_->dur = in->dur;
    mus_->err = in->err;
    double window = std::max(s.xfade, 1);
    // With an xfade of 8 and a 200 second track, the next one is due from position 192. The mixed
    // flag keeps the reports that follow within the window from starting yet another.
    if (s.autoMix && in->state == "playing" && !mus_->mixed && in->dur > mixBelowSecs && in->dur - in->pos <= window)
      due = true;
    // Covers tracks that were not mixed out: those too short for it, and all of them when autoMix
    // is off.
    if (in->state == "ended" && changed && !mus_->mixed) due = true;
    if (due) mus_->mixed = true;
    // Only the first error report counts, so a repeated one doesn't skip a further track.
    failed = in->state == "error" && changed;
    want = mWant_;
    now = *mus_;
  }
  if (failed) problemK("music", now.id, "{} - {} would not play: {}", now.artist, now.title, now.err);
  if ((due || failed) && want) {
    runner_("the next track", [this] {
      if (auto r = MusicNext(); !r) {
        logf("music: {}", r.error().text);
        // musicStart pushes when a track starts; when none does, the state change reported above
        // still has to reach the listeners.
        engine_.push();
      }
    });
  } else if (changed) {
    engine_.push();
  } else {
    // Position alone goes out as a small message, sparing a full push for each report.
    hub_.send("control", "mpos", Json{{"token", now.token}, {"pos", now.pos}, {"dur", now.dur}});
  }
}

void MusicDeck::musicHello(const Hub::SendFn& send) {
  std::optional<MusicNow> now;
  bool parked;
  {
    MutexLock lock(engine_.mutex());
    now = mus_;
    parked = mixer_.parkedLocked(engine_);
  }
  if (!now) return;
  // The token stays the same, so the new page's reports are accepted for the track already on the
  // deck, which it picks up at the last reported position.
  send("music", Json{{"op", "load"},
                     {"token", now->token},
                     {"media", now->media},
                     {"kind", now->kind},
                     {"title", now->title},
                     {"artist", now->artist},
                     {"vol", musicLevel()},
                     {"play", now->state == "playing" && !parked},
                     {"fade", helloFade},
                     {"at", now->pos}});
}

void MusicDeck::seekBy(double seconds) {
  Json m;
  {
    MutexLock lock(engine_.mutex());
    if (!mus_) return;
    auto now = clock_.now();
    bool recent = mseekAt_ != Clock::Time{} && std::chrono::duration<double>(now - mseekAt_).count() < seekMemory;
    // Quick presses add up even though the reported position lags: at 60, two steps of +10 within
    // a second aim for 70 and then 80, not 70 twice.
    double target = clampFinite((recent ? mseekTo_ : mus_->pos) + seconds, 0, maxSongSeconds);
    // Stops a second before the end. A duration of 0 means it isn't known yet, so no such limit
    // applies.
    if (mus_->dur > 0) target = std::max(0.0, std::min(target, mus_->dur - 1));
    mseekTo_ = target;
    mseekAt_ = now;
    m = Json{{"op", "seek"}, {"token", mus_->token}, {"at", target}};
  }
  sendTV(m);
}

void MusicDeck::startWatch() {
  MutexLock lock(engine_.mutex());
  // A timer already set means the watch is running; a second one would double the ticks.
  if (watchTimer_) return;
  watchTimer_ = clock_.after(watchEvery, [this] { watchTick(); });
}

void MusicDeck::watchTick() {
  bool finished = false;
  safely("the music watch", [&] {
    watchCheck();
    finished = true;
  });
  // Taken only now because watchCheck locks the same mutex itself. Each timer fires once, so the
  // tick has to set the next one even after a failure.
  MutexLock lock(engine_.mutex());
  if (!finished) watchToken_ = 0;  // it starts again, remembering nothing
  watchTimer_ = clock_.after(finished ? watchEvery : watchRestart, [this] { watchTick(); });
}

void MusicDeck::watchCheck() {
  std::optional<MusicNow> stuck;
  {
    MutexLock lock(engine_.mutex());
    if (mus_ && mus_->state == "loading" && mWant_) {
      auto now = clock_.now();
      // The time runs from the first tick that sees this token loading, not from the start of the
      // track.
      if (mus_->token != watchToken_) {
        watchToken_ = mus_->token;
        watchAt_ = now;
      } else if (now - watchAt_ > loadingLimit) {
        stuck = mus_;
        watchToken_ = 0;
      }
    } else {
      watchToken_ = 0;
    }
  }
  if (!stuck) return;
  problem("music", "{} - {} didn't start within 30 s - next track", stuck->artist, stuck->title);
  (void)MusicNext();
}

// A track in "error" doesn't count as ended here.
bool MusicDeck::deckEmptyOrEnded() {
  MutexLock lock(engine_.mutex());
  return !mus_ || mus_->state == "ended";
}

// Call with the engine mutex held: the deck's values are copied now, and the returned function
// builds the view from them later without touching mus_.
std::function<Json(const State&)> MusicDeck::musicViewLocked() {
  return [this, now = mus_, want = mWant_, parked = mixer_.parkedLocked(engine_)](const State& st) {
    Json queue = Json::array();
    // At most 100 entries are listed; queueLen below still tells the full length.
    for (size_t i = 0; i < st.music.queue.size() && i < 100; ++i) {
      const std::string& id = st.music.queue[i];
      ItemRef item = id.starts_with('m') ? lib_.Get(id) : nullptr;
      // Ids no longer in the library keep their place, so positions in the view match the queue.
      if (item)
        queue.push_back({{"id", id}, {"title", item->title}, {"artist", item->artist}, {"kind", item->kind}});
      else
        queue.push_back({{"id", id}, {"title", "(not in the music library)"}, {"kind", "gone"}});
    }
    auto playlist = lib_.Playlist(st.music.playlist);
    return Json{{"now", now ? toJson(*now) : Json(nullptr)},
                {"media", now ? now->media : ""},
                {"want", want},
                {"parked", parked},
                {"queue", std::move(queue)},
                {"queueLen", st.music.queue.size()},
                {"playlist", playlist ? playlist->name : ""},
                {"shuffle", st.music.shuffle}};
  };
}

}  // namespace velmora
