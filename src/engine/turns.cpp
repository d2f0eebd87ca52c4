// Turns: who is up, ending and skipping a turn, the countdowns that give the
// host a few seconds to step in, and the venue's memory of its regulars.
#include <algorithm>
#include <ctime>

#include "base/strings.hpp"
#include "base/texts.hpp"
#include "engine/engine.hpp"
#include "platform/local_time.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "shell/safely.hpp"

namespace velmora {

namespace {

bool hasUnplayed(const Singer& s) {
  return std::any_of(s.songs.begin(), s.songs.end(), [](const Song& x) { return !x.played; });
}

// The first singer from the top who is not away and has a song waiting.
const Singer* nextWithSong(const Venue& v) {
  for (const auto& s : v.singers)
    if (!s.away && hasUnplayed(s)) return &s;
  return nullptr;
}

// The singer is moved out before the erase, and the erase invalidates `it`, so a caller must read
// whatever it needs from the iterator before calling this.
void toBottom(std::vector<Singer>& list, std::vector<Singer>::iterator it) {
  Singer s = std::move(*it);
  list.erase(it);
  list.push_back(std::move(s));
}

}  // namespace

std::string_view textOf(CountdownKind k) {
  switch (k) {
    case CountdownKind::next:
      return "next";
    case CountdownKind::play:
      return "play";
    case CountdownKind::skip:
      return "skip";
  }
  return "";
}

// A loaded deck outranks the rotation. Without one, the answer is the first present singer with an
// unplayed song, then the first who is merely present, and an empty string when everyone is away.
std::string Engine::upSingerID() {
  {
    MutexLock lock(mu_);
    if (cur_) return cur_->singerId;
  }
  State st = store_.Snapshot();
  const Venue& v = activeVenue(st);
  if (const Singer* s = nextWithSong(v)) return s->id;
  for (const auto& s : v.singers)
    if (!s.away) return s.id;
  return "";
}

// Changes `v` in place, so it has to run inside a store update, as it does from Done. Regulars are
// matched by name without regard to case, and a song by title and artist. Two different songs on
// one local date leave `nights` at 1 with two entries in `sang`; repeating one of them on a later
// date makes `nights` 2 and that entry's `times` 2.
void Engine::remember(Venue& v, const std::string& singer, const Song& song) {
  long long now = clock_.unixMillis() / 1000;
  std::string today = timeText(platform::localParts(std::time_t(now)), "%Y-%m-%d");
  Sung fresh;
  fresh.title = song.title;
  fresh.artist = song.artist;
  fresh.src = song.src;
  fresh.libId = song.libId;
  fresh.kfId = song.kfId;
  fresh.times = 1;
  fresh.last = now;
  auto reg =
      std::find_if(v.regulars.begin(), v.regulars.end(), [&](const Regular& r) { return iequals(r.name, singer); });
  if (reg == v.regulars.end()) {
    Regular r;
    r.name = singer;
    r.nights = 1;
    r.last = today;
    r.sang.push_back(std::move(fresh));
    v.regulars.push_back(std::move(r));
    return;
  }
  if (reg->last != today) {
    reg->nights++;
    reg->last = today;
  }
  auto sung = std::find_if(reg->sang.begin(), reg->sang.end(), [&](const Sung& x) {
    return iequals(x.title, song.title) && iequals(x.artist, song.artist);
  });
  if (sung == reg->sang.end()) {
    reg->sang.push_back(std::move(fresh));
  } else {
    sung->times++;
    sung->last = now;
  }
}

// The caller must hold mu_. The deck and the cancelled countdown's log line are handed back so
// that unloaded can log and tell the TV once the lock is released.
std::pair<std::optional<Engine::Deck>, std::string> Engine::unloadLocked() {
  std::optional<Deck> d = std::move(cur_);
  // Moving from an optional leaves it engaged, so without this reset cur_ would still count as a
  // loaded deck.
  cur_.reset();
  return {std::move(d), cancelLocked()};
}

// Second half of unloadLocked, called after mu_ is released because it takes the lock itself. With
// no deck it only logs the cancelled countdown.
void Engine::unloaded(const std::optional<Deck>& d, const std::string& cdLog) {
  logCancelled(cdLog);
  if (!d) return;
  {
    // What the message line said of that song no longer holds.
    MutexLock lock(mu_);
    // setMessage stamps each message with the deck's token, so a message about another song stays.
    if (msg_.token == d->token) msg_ = {};
  }
  hub_.send("tv", "deck", Json{{"op", textOf(DeckOp::unload)}, {"token", d->token}});
}

// Ends the turn of the singer on deck, or with no deck moves the first singer with a song waiting.
// Only a real deck earns a turn and an entry among the regulars. With A on deck and the rotation
// A, B, C, the list becomes B, C, A, and autoLoad then looks from B.
Result<> Engine::Done() {
  std::optional<Deck> cur;
  std::string cdLog;
  {
    MutexLock lock(mu_);
    std::tie(cur, cdLog) = unloadLocked();
  }
  unloaded(cur, cdLog);
  std::string name;
  auto r = store_.Update([&](State& st) -> Result<> {
    auto& v = activeVenue(st);
    std::string id;
    if (cur)
      id = cur->singerId;
    else if (const Singer* s = nextWithSong(v))
      id = s->id;
    auto it =
        std::find_if(v.singers.begin(), v.singers.end(), [&](const Singer& s) { return !id.empty() && s.id == id; });
    if (it == v.singers.end()) return {};
    name = it->name;
    if (cur) {
      for (auto& song : it->songs)
        if (song.id == cur->song.id) song.played = true;
      it->turns++;
      remember(v, it->name, cur->song);
    }
    // Has to come before toBottom, which leaves `it` invalid.
    std::erase_if(it->songs, [](const Song& s) { return s.played; });
    toBottom(v.singers, it);
    return {};
  });
  if (!name.empty()) logf("show: {} done", name);
  autoLoad();
  return r;
}

// The singer's songs stay unplayed, so the same song is waiting when the turn comes round again.
// The deck is unloaded only if it belongs to this singer; loading the next one is left to the
// caller.
Result<> Engine::Skip(const std::string& singerId) {
  std::optional<Deck> gone;
  std::string cdLog;
  {
    MutexLock lock(mu_);
    if (cur_ && cur_->singerId == singerId) std::tie(gone, cdLog) = unloadLocked();
  }
  unloaded(gone, cdLog);
  return store_.Update([&](State& st) -> Result<> {
    auto& v = activeVenue(st);
    auto it = std::find_if(v.singers.begin(), v.singers.end(), [&](const Singer& s) { return s.id == singerId; });
    if (it == v.singers.end()) return fail("not in the rotation");
    toBottom(v.singers, it);
    return {};
  });
}

// Works from a copy of the deck, since Skip clears cur_ and the log line still needs the names.
Result<> Engine::SkipBad() {
  std::optional<Deck> cur;
  {
    MutexLock lock(mu_);
    cur = cur_;
  }
  if (!cur) return {};
  if (auto r = Skip(cur->singerId); !r) return r;
  logf("show: {} skipped ({} would not play)", cur->singer, cur->song.title);
  autoLoad();
  return {};
}

void Engine::autoLoad() {
  State st = store_.Snapshot();
  if (!st.settings.autoPlay) return push();
  // A failed singer goes to the bottom with the song still unplayed, so if every load failed the
  // loop would never run out of candidates. The bound ends it: three singers give at most four
  // tries.
  size_t tries = activeVenue(st).singers.size() + 1;
  for (size_t i = 0; i < tries; ++i) {
    // A fresh snapshot each time round, because the Skip below has reordered the rotation.
    State now = store_.Snapshot();
    const Singer* s = nextWithSong(now.venues.at(size_t(now.active)));
    if (!s) {
      say("Nobody in the rotation has a song waiting.");
      break;
    }
    std::string id = s->id, name = s->name;
    std::string title = std::find_if(s->songs.begin(), s->songs.end(), [](const Song& x) { return !x.played; })->title;
    auto r = Load("", "");
    // countdown pushes the view itself, so the push after the loop is not needed here.
    if (r) return countdown(CountdownKind::play, now.settings.autoPlaySecs);
    problem("song", "{}'s song {} couldn't be loaded ({}) - {} waits a round", name, quote(title), r.error().text,
            name);
    say("{}'s song couldn't be loaded: {}", name, r.error().text);
    Skip(id);
  }
  push();
}

// Replaces any running countdown. The timer is set and cd_ filled under one hold of mu_, so even a
// timer of zero seconds cannot get through fire's check before cd_ carries its generation.
void Engine::countdown(CountdownKind kind, int seconds) {
  std::string cdLog, label = "Next singer";
  {
    MutexLock lock(mu_);
    cdLog = cancelLocked();
    if (cur_ && kind == CountdownKind::play) label = cur_->singer + " starts";
    if (cur_ && kind == CountdownKind::skip) label = cur_->song.title + " won't play - next singer";
    unsigned long long gen = ++cdGen_;
    Countdown shown{std::string(textOf(kind)), clock_.unixMillis() + seconds * 1000LL, label};
    Clock::Id timer = clock_.after(std::chrono::seconds(seconds), [this, kind, gen] { fire(kind, gen); });
    cd_ = RunningCountdown{kind, std::move(shown), gen, timer};
  }
  logCancelled(cdLog);
  logf("show: countdown - {} in {} s", label, seconds);
  push();
}

void Engine::fire(CountdownKind kind, unsigned long long gen) {
  safely("the " + std::string(textOf(kind)) + " countdown", [&] {
    {
      // A countdown cancelled or replaced after its task left the clock's
      // queue is no longer the engine's: its firing does nothing.
      MutexLock lock(mu_);
      if (!cd_ || cd_->gen != gen) return;
      // Cleared before the action runs, so unloadLocked finds no countdown and doesn't log one
      // that ran its full course as cancelled. The lock is also released first, as the actions
      // take mu_ themselves.
      cd_.reset();
    }
    switch (kind) {
      case CountdownKind::next:
        Done();
        break;
      case CountdownKind::skip:
        SkipBad();
        break;
      case CountdownKind::play:
        Play();
        break;
    }
  });
}

// The caller must hold mu_ and pass the returned line to logCancelled after releasing it; an empty
// line means nothing was running.
std::string Engine::cancelLocked() {
  if (!cd_) return "";
  std::string line = fmt::format("show: countdown ({}) cancelled", textOf(cd_->kind));
  clock_.cancel(cd_->timer);
  cd_.reset();
  return line;
}

void Engine::logCancelled(const std::string& line) {
  if (!line.empty()) logLine(line);
}

void Engine::Cancel() {
  std::string cdLog;
  {
    MutexLock lock(mu_);
    cdLog = cancelLocked();
  }
  logCancelled(cdLog);
  push();
}

}  // namespace velmora
