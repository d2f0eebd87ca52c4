// Do: the route of every host command, the confirmation guard and the
// rotation and venue edits.
#include <algorithm>

#include "shell/log.hpp"
#include "base/ids.hpp"
#include "base/strings.hpp"
#include "base/texts.hpp"
#include "engine/engine.hpp"

namespace velmora {

namespace {

Venue& activeVenue(State& st) { return st.venues.at(static_cast<size_t>(st.active)); }

Singer* findSinger(Venue& v, const std::string& id) {
  for (auto& s : v.singers)
    if (s.id == id) return &s;
  return nullptr;
}

// Takes element `from` out and puts it back at `to`, clamped to the list.
template <class T>
void moveTo(std::vector<T>& list, size_t from, int to) {
  T item = std::move(list[from]);
  list.erase(list.begin() + long(from));
  long at = std::clamp<long>(to, 0, long(list.size()));
  list.insert(list.begin() + at, std::move(item));
}

const Regular* regularWithIntro(const Venue& v, const std::string& name) {
  for (const auto& r : v.regulars)
    if (iequals(trim(r.name), name) && !r.intro.empty()) return &r;
  return nullptr;
}

// Replaces each member of the settings named in `changes` whole, then decodes
// the result; a member of the wrong type is the command's error.
Result<> mergeSettings(State& st, const Json& changes) {
  if (!changes.is_object())
    return fail("json: cannot unmarshal " + jf::typeName(changes) + " into a value of type object");
  Json merged = toJson(st.settings);
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    // A member replaces the one whose key it names, letter case aside.
    std::string key = it.key();
    if (!merged.contains(key))
      for (auto m = merged.begin(); m != merged.end(); ++m)
        if (iequals(m.key(), key)) {
          key = m.key();
          break;
        }
    merged[key] = it.value();
  }
  auto decoded = decode<Settings>(merged);
  if (!decoded) return std::unexpected(decoded.error());
  st.settings = std::move(*decoded);
  return {};
}

}  // namespace

void Engine::addFamily(Family f) { families_.push_back(std::move(f)); }
void Engine::setMusicFamily(Family f) { music_ = std::move(f); }

Result<> Engine::Do(const Cmd& c) {
  for (const auto& family : families_)
    if (auto answer = family(c)) return *answer;
  if (music_ && c.cmd.size() >= 2 && c.cmd[0] == 'm' && c.cmd[1] >= 'A' && c.cmd[1] <= 'Z')
    if (auto answer = music_(c)) return *answer;
  if (auto g = guard(c); !g) return g;
  bool handled = false;
  auto result = deckCommand(c, handled);
  if (handled) return result;
  result = rotation(c, handled);
  if (handled) return result;
  return fail("unknown request " + quote(c.cmd));
}

std::optional<Performing> Engine::performingLocked() const {
  if (!cur_) return std::nullopt;
  if (cur_->state != "playing" && !(cur_->state == "paused" && cur_->pos > 2)) return std::nullopt;
  return Performing{cur_->singer, cur_->song.title, cur_->singerId, cur_->pos};
}

Result<> Engine::guard(const Cmd& c) {
  if (c.confirm) return {};
  std::optional<Performing> p;
  {
    std::lock_guard lock(mu_);
    p = performingLocked();
  }
  if (!p) return {};
  const char* question = nullptr;
  if (c.cmd == "skip" && c.id == p->singerId) question = "Skip them and end the song?";
  // While a song is loaded the singer who is up is always the one on the deck.
  else if (c.cmd == "skipUp")
    question = "Skip them and end the song?";
  else if (c.cmd == "stop")
    question = "Stop the song?";
  else if (c.cmd == "done")
    question = "End the song and go to the next singer?";
  else if (c.cmd == "load")
    question = "Load another song over it?";
  else if (c.cmd == "restart")
    question = "Start the song again from the top?";
  else if (c.cmd == "removeSinger" && c.id == p->singerId)
    question = "Take them out of the rotation and end the song?";
  if (!question) return {};
  int secs = static_cast<int>(p->secondsIn);
  return fail(fmt::format("confirm: {} is singing “{}” ({}:{:02d} in). {}", p->singer, p->title, secs / 60, secs % 60,
                          question));
}

Result<> Engine::removeSinger(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    if (cur_ && cur_->singerId == id) {
      hub_.send("tv", "deck", Json{{"op", "unload"}, {"token", cur_->token}});
      cur_.reset();
      cd_.reset();
    }
  }
  return store_.Update([&](State& st) -> Result<> {
    auto& v = activeVenue(st);
    auto it = std::find_if(v.singers.begin(), v.singers.end(), [&](const Singer& s) { return s.id == id; });
    if (it == v.singers.end()) return fail("not in the rotation");
    logf("show: {} taken out of the rotation", it->name);
    v.singers.erase(it);
    return {};
  });
}

Result<> Engine::rotation(const Cmd& c, bool& handled) {
  handled = true;
  const std::string& n = c.cmd;
  if (n == "removeSinger") return removeSinger(c.id);
  if (n == "addSinger") {
    std::string name = trim(c.name);
    if (name.empty()) return fail("type a name");
    return store_.Update([&](State& st) -> Result<> {
      auto& v = activeVenue(st);
      Singer s;
      s.id = newID();
      s.name = name;
      if (const Regular* r = regularWithIntro(v, name)) s.intro = r->intro;
      v.singers.push_back(std::move(s));
      return {};
    });
  }
  if (n == "renameSinger") {
    std::string name = trim(c.name);
    return store_.Update([&](State& st) -> Result<> {
      if (Singer* s = findSinger(activeVenue(st), c.id); s && !name.empty()) s->name = name;
      return {};
    });
  }
  if (n == "moveSinger") {
    return store_.Update([&](State& st) -> Result<> {
      auto& list = activeVenue(st).singers;
      auto it = std::find_if(list.begin(), list.end(), [&](const Singer& s) { return s.id == c.id; });
      if (it == list.end()) return fail("not in the rotation");
      moveTo(list, size_t(it - list.begin()), c.to);
      return {};
    });
  }
  if (n == "away") {
    return store_.Update([&](State& st) -> Result<> {
      if (Singer* s = findSinger(activeVenue(st), c.id)) s->away = !s->away;
      return {};
    });
  }
  if (n == "addSong") {
    if (!c.song || trim(c.song->title).empty()) return fail("no song");
    return store_.Update([&](State& st) -> Result<> {
      Singer* s = findSinger(activeVenue(st), c.singerId);
      if (!s) return fail("pick a singer first");
      Song song = *c.song;
      song.id = newID();
      song.played = false;
      s->songs.push_back(std::move(song));
      return {};
    });
  }
  if (n == "removeSong") {
    return store_.Update([&](State& st) -> Result<> {
      if (Singer* s = findSinger(activeVenue(st), c.singerId)) {
        auto it = std::find_if(s->songs.begin(), s->songs.end(), [&](const Song& x) { return x.id == c.songId; });
        if (it != s->songs.end()) s->songs.erase(it);
      }
      return {};
    });
  }
  if (n == "moveSong") {
    return store_.Update([&](State& st) -> Result<> {
      Singer* s = findSinger(activeVenue(st), c.singerId);
      if (!s) return fail("not in the rotation");
      auto it = std::find_if(s->songs.begin(), s->songs.end(), [&](const Song& x) { return x.id == c.songId; });
      if (it != s->songs.end()) moveTo(s->songs, size_t(it - s->songs.begin()), c.to);
      return {};
    });
  }
  if (n == "venue") {
    std::string name = trim(c.name);
    return store_.Update([&](State& st) -> Result<> {
      for (size_t i = 0; i < st.venues.size(); ++i)
        if (!c.id.empty() && st.venues[i].id == c.id) {
          st.active = int(i);
          return {};
        }
      if (name.empty()) return fail("no such venue");
      Venue v;
      v.id = newID();
      v.name = name;
      st.venues.push_back(std::move(v));
      st.active = int(st.venues.size() - 1);
      return {};
    });
  }
  if (n == "renameVenue") {
    std::string name = trim(c.name);
    return store_.Update([&](State& st) -> Result<> {
      if (!name.empty()) activeVenue(st).name = name;
      return {};
    });
  }
  if (n == "settings") return store_.Update([&](State& st) { return mergeSettings(st, c.settings); });
  handled = false;
  return {};
}

}  // namespace velmora
