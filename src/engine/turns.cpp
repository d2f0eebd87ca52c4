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

void toBottom(std::vector<Singer>& list, std::vector<Singer>::iterator it) {
  Singer s = std::move(*it);
  list.erase(it);
  list.push_back(std::move(s));
}

}  // namespace

std::string Engine::upSingerID() {
  {
    std::lock_guard lock(mu_);
    if (cur_) return cur_->singerId;
  }
  State st = store_.Snapshot();
  const Venue& v = st.venues.at(size_t(st.active));
  if (const Singer* s = nextWithSong(v)) return s->id;
  for (const auto& s : v.singers)
    if (!s.away) return s.id;
  return "";
}

void Engine::remember(Venue& v, const std::string& singer, const Song& song) {
  std::string today = timeText(platform::localParts(std::time(nullptr)), "%Y-%m-%d");
  long long now = unixNow();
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

Result<> Engine::Done() {
  std::optional<Current> cur;
  {
    std::lock_guard lock(mu_);
    cur = std::move(cur_);
    cur_.reset();
    cancelLocked();
  }
  if (cur) hub_.send("tv", "deck", Json{{"op", "unload"}, {"token", cur->token}});
  std::string name;
  auto r = store_.Update([&](State& st) -> Result<> {
    auto& v = st.venues.at(size_t(st.active));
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
    std::erase_if(it->songs, [](const Song& s) { return s.played; });
    toBottom(v.singers, it);
    return {};
  });
  if (!name.empty()) logf("show: {} done", name);
  autoLoad();
  return r;
}

Result<> Engine::Skip(const std::string& singerId) {
  {
    std::lock_guard lock(mu_);
    if (cur_ && cur_->singerId == singerId) {
      hub_.send("tv", "deck", Json{{"op", "unload"}, {"token", cur_->token}});
      cur_.reset();
      cancelLocked();
    }
  }
  return store_.Update([&](State& st) -> Result<> {
    auto& v = st.venues.at(size_t(st.active));
    auto it = std::find_if(v.singers.begin(), v.singers.end(), [&](const Singer& s) { return s.id == singerId; });
    if (it == v.singers.end()) return fail("not in the rotation");
    toBottom(v.singers, it);
    return {};
  });
}

Result<> Engine::SkipBad() {
  std::optional<Current> cur;
  {
    std::lock_guard lock(mu_);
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
  size_t tries = st.venues.at(size_t(st.active)).singers.size() + 1;
  for (size_t i = 0; i < tries; ++i) {
    State now = store_.Snapshot();
    const Singer* s = nextWithSong(now.venues.at(size_t(now.active)));
    if (!s) {
      say("Nobody in the rotation has a song waiting.");
      break;
    }
    std::string id = s->id, name = s->name;
    std::string title = std::find_if(s->songs.begin(), s->songs.end(), [](const Song& x) { return !x.played; })->title;
    auto r = Load("", "");
    if (r) return countdown("play", now.settings.autoPlaySecs);
    problem("song", "{}'s song {} couldn't be loaded ({}) - {} waits a round", name, quote(title), r.error().text,
            name);
    say("{}'s song couldn't be loaded: {}", name, r.error().text);
    Skip(id);
  }
  push();
}

void Engine::countdown(const std::string& what, int seconds) {
  {
    std::lock_guard lock(mu_);
    cancelLocked();
    std::string label = "Next singer";
    if (cur_ && what == "play") label = cur_->singer + " starts";
    if (cur_ && what == "skip") label = cur_->song.title + " won't play - next singer";
    cd_ = Countdown{what, unixMillisNow() + seconds * 1000LL, label};
    logf("show: countdown - {} in {} s", label, seconds);
    Countdown mine = *cd_;
    cdT_ = timers_.after(std::chrono::seconds(seconds), [this, mine] {
      safely("the " + mine.what + " countdown", [&] {
        {
          std::lock_guard lock(mu_);
          if (!cd_ || cd_->what != mine.what || cd_->until != mine.until || cd_->label != mine.label) return;
          cd_.reset();
          cdT_ = 0;
        }
        if (mine.what == "next")
          Done();
        else if (mine.what == "skip")
          SkipBad();
        else
          Play();
      });
    });
  }
  push();
}

void Engine::cancelLocked() {
  if (!cd_) return;
  logf("show: countdown ({}) cancelled", cd_->what);
  timers_.cancel(cdT_);
  cd_.reset();
  cdT_ = 0;
}

void Engine::Cancel() {
  {
    std::lock_guard lock(mu_);
    cancelLocked();
  }
  push();
}

}  // namespace velmora
