// Do: the command table, the confirmation guard and the rotation and venue
// edits.
#include <algorithm>
#include <filesystem>

#include "base/ids.hpp"
#include "base/strings.hpp"
#include "base/texts.hpp"
#include "engine/engine.hpp"
#include "shell/log.hpp"

namespace velmora {

namespace {

// The members every command body may carry; the table looks up `cmd`.
struct Envelope {
  std::string cmd;
  static constexpr auto fields() { return std::tuple{jf::opt("cmd", &Envelope::cmd)}; }
};

// The members of the engine's own commands; each command reads those it needs.
struct Args {
  // The singer for skip, removeSinger, renameSinger, moveSinger and away; the venue for "venue".
  std::string id;
  std::string name;
  std::string singerId;
  std::string songId;
  // The new index for moveSinger and moveSong, but a relative step for key and tempo.
  int to = 0;
  double pos = 0;
  std::optional<Song> song;
  Json settings;  // any JSON value, merged by the "settings" command
  bool confirm = false;

  static constexpr auto fields() {
    return std::tuple{jf::opt("id", &Args::id),
                      jf::opt("name", &Args::name),
                      jf::opt("singerId", &Args::singerId),
                      jf::opt("songId", &Args::songId),
                      jf::opt("to", &Args::to),
                      jf::opt("pos", &Args::pos),
                      jf::opt("song", &Args::song),
                      jf::opt("settings", &Args::settings),
                      jf::opt("confirm", &Args::confirm)};
  }
};

// The pointer leads into v.singers, so it holds only until that list grows, shrinks or is
// reordered; callers use it within one store update. Null when no singer has the id.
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
  // The index counts in the list after the removal: moving A in [A, B, C] to 1 gives [B, A, C],
  // and to 9 is held to 2, giving [B, C, A]. A negative index means the front.
  long at = std::clamp<long>(to, 0, long(list.size()));
  list.insert(list.begin() + at, std::move(item));
}

// Replaces each member of the settings named in `changes` whole, then decodes
// the result; a member of the wrong type is the command's error. The store's
// repairs of a file it opens apply here too, so a value the next start would
// put right (a countdown below 1 s) is put right now.
Result<> mergeSettings(State& st, const Json& changes, const std::string& folder) {
  if (!changes.is_object())
    return fail("json: cannot unmarshal " + jf::typeName(changes) + " into a value of type object");
  // The changes go into a JSON copy, so a failed decode leaves st.settings as it was.
  Json merged = toJson(st.settings);
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    // A member replaces the one whose key it names, letter case aside.
    std::string key = it.key();
    // An exact key wins; the search that ignores case runs only without one. A key that matches
    // nothing is added under its own name and left to decode.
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
  fix(st, folder);
  return {};
}

Result<> checkSong(const Song& s) {
  // The first text over the limit decides the answer, so the error names one member even when
  // several are too long.
  for (auto [what, text] : {std::pair<std::string_view, const std::string&>{"title", s.title},
                            {"artist", s.artist},
                            {"src", s.src},
                            {"libId", s.libId},
                            {"kfId", s.kfId},
                            {"id", s.id}})
    if (auto r = checkLength(what, text); !r) return r;
  return {};
}

}  // namespace

Result<> checkLength(std::string_view what, std::string_view text) {
  size_t chars = 0;
  // Counts characters, not bytes: 200 two-byte letters take 400 bytes and still pass. The minimum
  // step of 1 keeps the loop moving where utf8At answers 0; such a byte counts as one character.
  for (size_t i = 0; i < text.size(); ++chars) i += std::max<size_t>(utf8At(text, i), 1);
  if (chars <= maxTextChars) return {};
  return fail(fmt::format("the {} is too long (at most {} characters)", what, maxTextChars));
}

Result<> Engine::join(Subsystem s) {
  // Pairs with the release store in seal.
  if (sealed_.load(std::memory_order_acquire))
    return fail("the " + s.name + " subsystem joined the engine after the seal");
  // All or nothing: a clash leaves the tables as they were.
  std::set<std::string> names;
  // This pass only checks; handlers are moved in the second loop, once no name can fail any more.
  // The engine's own names are already in commandOwner_, so a subsystem cannot take one of them.
  for (const auto& [name, handler] : s.commands) {
    if (auto owner = commandOwner_.find(name); owner != commandOwner_.end())
      return fail("the " + s.name + " subsystem's command " + quote(name) + " is already " + owner->second + "'s");
    // Finds a name listed twice within this one subsystem, which commandOwner_ cannot show yet;
    // emplace would silently keep the first handler.
    if (!names.insert(name).second)
      return fail("the " + s.name + " subsystem names the command " + quote(name) + " twice");
  }
  for (auto& [name, handler] : s.commands) {
    commands_.emplace(name, std::move(handler));
    commandOwner_.emplace(name, "the " + s.name + " subsystem");
  }
  // The handlers have been moved from, so the list is emptied before the subsystem is stored.
  s.commands.clear();
  subsystems_.push_back(std::move(s));
  return {};
}

void Engine::seal() { sealed_.store(true, std::memory_order_release); }

// Finds the handler by name and lets it decode its arguments now, while the work itself waits in
// the returned Command. Wrong arguments therefore surface before anything has changed.
Result<Engine::Command> Engine::Parse(const Json& body) {
  auto env = decode<Envelope>(body);
  if (!env) return std::unexpected(env.error());
  auto it = commands_.find(env->cmd);
  // An unknown name is still a well-formed command: it parses, and its run gives the error. Only a
  // body that does not decode fails here.
  if (it == commands_.end())
    return Command{env->cmd, [name = env->cmd]() -> Result<> { return fail("unknown request " + quote(name)); }};
  auto action = it->second(body);
  if (!action) return std::unexpected(action.error());
  return Command{env->cmd, std::move(*action)};
}

Result<> Engine::Do(const Command& c) { return c.run(); }

Result<> Engine::Do(const Json& body) {
  auto c = Parse(body);
  if (!c) return std::unexpected(c.error());
  return Do(*c);
}

std::optional<Performing> Engine::performingLocked() const {
  if (!cur_) return std::nullopt;
  // A song paused within its first 2 s does not count as a performance: paused at 1.5 s gives
  // none, paused at 2.5 s gives the singer. Playing counts from any position.
  if (cur_->state != DeckState::playing && !(cur_->state == DeckState::paused && cur_->pos > 2)) return std::nullopt;
  return Performing{cur_->singer, cur_->song.title, cur_->singerId, cur_->pos};
}

// Answers an error holding the question when the command would disturb a running performance, and
// success otherwise. The same command sent again with confirm set passes at once.
Result<> Engine::guard(const std::string& name, const std::string& id, bool confirm) {
  if (confirm) return {};
  std::optional<Performing> p;
  {
    MutexLock lock(mu_);
    p = performingLocked();
  }
  if (!p) return {};
  // Stays null for commands that need no question, such as pause or seek, and for a skip or
  // removeSinger aimed at someone other than the performer.
  const char* question = nullptr;
  if (name == "skip" && id == p->singerId) question = "Skip them and end the song?";
  // While a song is loaded the singer who is up is always the one on the deck.
  else if (name == "skipUp")
    question = "Skip them and end the song?";
  else if (name == "stop")
    question = "Stop the song?";
  else if (name == "done")
    question = "End the song and go to the next singer?";
  else if (name == "load")
    question = "Load another song over it?";
  else if (name == "restart")
    question = "Start the song again from the top?";
  else if (name == "removeSinger" && id == p->singerId)
    question = "Take them out of the rotation and end the song?";
  if (!question) return {};
  // Whole seconds, split for display: 83 s reads as 1:23.
  long long secs = clampTo<long long>(p->secondsIn);
  return fail(fmt::format("confirm: {} is singing “{}” ({}:{:02d} in). {}", p->singer, p->title, secs / 60, secs % 60,
                          question));
}

Result<> Engine::removeSinger(const std::string& id) {
  std::optional<Deck> gone;
  std::string cdLog;
  {
    MutexLock lock(mu_);
    // The deck is emptied before the rotation changes, so the push that follows the store change
    // cannot show a song whose singer is gone. The lock ends with this block because unloaded
    // takes mu_ itself and the store must not be changed under it.
    if (cur_ && cur_->singerId == id) std::tie(gone, cdLog) = unloadLocked();
  }
  unloaded(gone, cdLog);
  std::string name;
  auto r = store_.Update([&](State& st) -> Result<> {
    auto& v = activeVenue(st);
    auto it = std::find_if(v.singers.begin(), v.singers.end(), [&](const Singer& s) { return s.id == id; });
    if (it == v.singers.end()) return fail("not in the rotation");
    // Copied before the erase destroys the singer; the log line below still needs it.
    name = it->name;
    v.singers.erase(it);
    return {};
  });
  if (r) logf("show: {} taken out of the rotation", name);
  return r;
}

void Engine::registerOwnCommands() {
  // Each of the engine's commands asks for confirmation first where the guard
  // says so; a subsystem's commands never do.
  auto own = [this](std::string name, std::function<Result<>(const Args&)> run) {
    // Recorded so that join can refuse a subsystem command of the same name.
    commandOwner_.emplace(name, "the engine");
    // The guard sits inside the action, so it looks at the deck when the command runs and not when
    // it is parsed. A refusal returns before run is called, leaving the show untouched.
    commands_.emplace(name, command<Args>([this, name, run](const Args& a) -> Result<> {
                        if (auto g = guard(name, a.id, a.confirm); !g) return g;
                        return run(a);
                      }));
  };

  own("play", [this](const Args&) { return Play(); });
  own("pause", [this](const Args&) { return deckOp(DeckOp::pause); });
  own("stop", [this](const Args&) { return Stop(); });
  own("seek", [this](const Args& a) { return Seek(a.pos); });
  own("restart", [this](const Args&) { return Restart(); });
  for (auto [name, op] : {std::pair{"key", DeckOp::key}, std::pair{"tempo", DeckOp::tempo}})
    own(name, [this, op](const Args& a) -> Result<> {
      if (!isKf()) return fail("key and tempo work on KaraFun songs (files come in a later build)");
      // Sent to the page as a step in `by`, beside the op and token that deckOp fills in.
      return deckOp(op, {{"by", a.to}});
    });
  own("load", [this](const Args& a) { return Load(a.singerId, a.songId); });
  own("done", [this](const Args&) { return Done(); });
  own("skip", [this](const Args& a) { return Skip(a.id); });
  own("skipUp", [this](const Args&) -> Result<> {
    // The singer is looked up when the command runs, so it skips whoever is up at that moment.
    std::string up = upSingerID();
    if (up.empty()) return fail("nobody to skip");
    return Skip(up);
  });
  own("skipBad", [this](const Args&) { return SkipBad(); });
  own("cancel", [this](const Args&) -> Result<> {
    Cancel();
    return {};
  });

  own("removeSinger", [this](const Args& a) { return removeSinger(a.id); });
  own("addSinger", [this](const Args& a) -> Result<> {
    // Trimmed before both checks: a name of blanks counts as empty, and blanks at the ends do not
    // use up the length limit.
    std::string name = trim(a.name);
    if (name.empty()) return fail("type a name");
    if (auto r = checkLength("name", name); !r) return r;
    return store_.Update([&](State& st) -> Result<> {
      auto& v = activeVenue(st);
      Singer s;
      s.id = newID();
      s.name = name;
      // Asked before the new singer is added, so introOf sees the venue without them.
      s.intro = introOf(v, name);
      v.singers.push_back(std::move(s));
      return {};
    });
  });
  own("renameSinger", [this](const Args& a) -> Result<> {
    std::string name = trim(a.name);
    if (auto r = checkLength("name", name); !r) return r;
    return store_.Update([&](State& st) -> Result<> {
      // An unknown singer or an empty name changes nothing, yet the command succeeds.
      if (Singer* s = findSinger(activeVenue(st), a.id); s && !name.empty()) s->name = name;
      return {};
    });
  });
  own("moveSinger", [this](const Args& a) {
    return store_.Update([&](State& st) -> Result<> {
      auto& list = activeVenue(st).singers;
      auto it = std::find_if(list.begin(), list.end(), [&](const Singer& s) { return s.id == a.id; });
      if (it == list.end()) return fail("not in the rotation");
      moveTo(list, size_t(it - list.begin()), a.to);
      return {};
    });
  });
  own("away", [this](const Args& a) {
    return store_.Update([&](State& st) -> Result<> {
      // A toggle: sending the command twice puts the singer back as they were.
      if (Singer* s = findSinger(activeVenue(st), a.id)) s->away = !s->away;
      return {};
    });
  });
  own("addSong", [this](const Args& a) -> Result<> {
    if (!a.song || trim(a.song->title).empty()) return fail("no song");
    // Checked before the store update, so an overlong text never reaches the state.
    if (auto r = checkSong(*a.song); !r) return r;
    return store_.Update([&](State& st) -> Result<> {
      Singer* s = findSinger(activeVenue(st), a.singerId);
      if (!s) return fail("pick a singer first");
      Song song = *a.song;
      // The sender's id and played mark are overwritten. A new id keeps two copies of one song
      // apart for removeSong and moveSong, and an unplayed mark lets Load pick the song up.
      song.id = newID();
      song.played = false;
      s->songs.push_back(std::move(song));
      return {};
    });
  });
  own("removeSong", [this](const Args& a) {
    return store_.Update([&](State& st) -> Result<> {
      // A singer or song that is already gone is no error, so a repeated request succeeds too.
      if (Singer* s = findSinger(activeVenue(st), a.singerId)) {
        auto it = std::find_if(s->songs.begin(), s->songs.end(), [&](const Song& x) { return x.id == a.songId; });
        if (it != s->songs.end()) s->songs.erase(it);
      }
      return {};
    });
  });
  own("moveSong", [this](const Args& a) {
    return store_.Update([&](State& st) -> Result<> {
      Singer* s = findSinger(activeVenue(st), a.singerId);
      // A missing singer is an error here, while a missing song just leaves the order alone.
      if (!s) return fail("not in the rotation");
      auto it = std::find_if(s->songs.begin(), s->songs.end(), [&](const Song& x) { return x.id == a.songId; });
      if (it != s->songs.end()) moveTo(s->songs, size_t(it - s->songs.begin()), a.to);
      return {};
    });
  });
  own("venue", [this](const Args& a) -> Result<> {
    std::string name = trim(a.name);
    if (auto r = checkLength("name", name); !r) return r;
    return store_.Update([&](State& st) -> Result<> {
      // A matching id selects that venue and the name is ignored. Without a match the name creates
      // a new venue, which becomes the active one; with neither, the command fails.
      for (size_t i = 0; i < st.venues.size(); ++i)
        if (!a.id.empty() && st.venues[i].id == a.id) {
          st.active = int(i);
          return {};
        }
      if (name.empty()) return fail("no such venue");
      Venue v;
      v.id = newID();
      v.name = name;
      st.venues.push_back(std::move(v));
      // Read after the push_back: with two venues before, the new one has index 2.
      st.active = int(st.venues.size() - 1);
      return {};
    });
  });
  own("renameVenue", [this](const Args& a) -> Result<> {
    std::string name = trim(a.name);
    if (auto r = checkLength("name", name); !r) return r;
    return store_.Update([&](State& st) -> Result<> {
      if (!name.empty()) activeVenue(st).name = name;
      return {};
    });
  });
  own("settings", [this](const Args& a) {
    // The folder holding the state file, which mergeSettings hands on to fix.
    std::string folder = std::filesystem::path(store_.path()).parent_path().string();
    return store_.Update([&](State& st) { return mergeSettings(st, a.settings, folder); });
  });
}

}  // namespace velmora
