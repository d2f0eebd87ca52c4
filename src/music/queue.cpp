// What the music deck plays next (the queue, then the chosen playlist, in
// order or shuffled), and the music commands that edit it.
#include <algorithm>

#include "base/numbers.hpp"
#include "music/deck.hpp"
#include "music/mixer.hpp"

namespace velmora {

namespace {

// The members of the music commands; each reads those it needs.
struct Args {
  // The track for mNow and the playlist for mPlaylist. For mMove and mRemove it is the id expected
  // at the given position.
  std::string id;
  std::vector<std::string> ids;
  // mQueue knows "next", "at" and "play", mPlaylist "add" and "now"; other values take the
  // command's default path.
  std::string mode;
  // A fader level for mVol, a queue position for mQueue, mMove and mRemove.
  int to = 0;
  int from = 0;
  double pos = 0;
  static constexpr auto fields() {
    return std::tuple{jf::opt("id", &Args::id), jf::opt("ids", &Args::ids),   jf::opt("mode", &Args::mode),
                      jf::opt("to", &Args::to), jf::opt("from", &Args::from), jf::opt("pos", &Args::pos)};
  }
};

// True only for the position of an existing entry; the end of the list, where mQueue may still
// insert, does not count.
bool validAt(const std::vector<std::string>& list, int at) { return at >= 0 && size_t(at) < list.size(); }

}  // namespace

std::string pickFromPlaylist(const std::vector<std::string>& items, const MusicState& m, const Draw& draw) {
  if (m.shuffle) {
    // At most half the playlist is barred: with 10 items and 60 recent ids only the newest 5 are
    // held back, and a single item is never barred.
    size_t barredN = std::min(items.size() / 2, m.recent.size());
    std::vector<std::string> barred(m.recent.end() - long(barredN), m.recent.end());
    std::vector<const std::string*> open;
    for (const auto& it : items)
      if (std::find(barred.begin(), barred.end(), it) == barred.end()) open.push_back(&it);
    // A playlist that repeats ids can be barred completely: {a, a} with a as the latest track
    // leaves nothing open. The draw needs at least one candidate, so it then goes over all items.
    if (open.empty()) return items.at(draw(items.size()));
    return *open.at(draw(open.size()));
  }
  auto at = std::find(items.begin(), items.end(), m.last);
  // An unknown or cleared `last`, and the end of the list, both lead to the front: in {a, b, c}, c
  // is followed by a.
  if (at == items.end() || ++at == items.end()) return items.front();
  return *at;
}

std::string MusicDeck::nextTrack() {
  std::string chosen;
  auto r = store_.Update([&](State& st) -> Result<> {
    MusicState& m = st.music;
    bool dropped = false;
    // Takes heads off until one is still a music item: from {gone, b, c} it chooses b and leaves
    // {c}.
    while (!m.queue.empty() && chosen.empty()) {
      std::string head = m.queue.front();
      m.queue.erase(m.queue.begin());
      if (musicItem(head))
        chosen = head;
      else
        dropped = true;  // gone from the library since it was queued
    }
    if (chosen.empty() && !m.playlist.empty())
      if (auto pl = lib_.Playlist(m.playlist); pl && !pl->items.empty()) chosen = pickFromPlaylist(pl->items, m);
    if (chosen.empty()) {
      // Succeeding here keeps the removal of the dropped entries, although the caller still gets
      // an empty id.
      if (dropped) return {};
      return fail("nothing to play");  // nothing changed: no save, no push
    }
    // Queued tracks are recorded as well, so shuffle holds them back in the playlist too. The
    // newest id goes to the end, where pickFromPlaylist looks, and the trim below removes from the
    // front.
    m.last = chosen;
    m.recent.push_back(chosen);
    if (m.recent.size() > recentKept) m.recent.erase(m.recent.begin(), m.recent.end() - long(recentKept));
    return {};
  });
  // A failed update answers empty even if `chosen` was already set.
  return r ? chosen : std::string();
}

void MusicDeck::registerCommands(Subsystem& s) {
  // `take` refers to `s` only during this call; the handlers it stores capture `this` alone and
  // can outlive it.
  auto take = [&](std::string name, std::function<Result<>(const Args&)> run) {
    s.commands.emplace_back(std::move(name), command<Args>(std::move(run)));
  };
  take("mNow", [this](const Args& a) -> Result<> {
    if (!musicItem(a.id)) return fail("that track isn't in the music library");
    // Setting `last` lets an unshuffled playlist continue from this track: after b in {a, b, c}
    // comes c. If the update fails, nothing is started.
    if (auto r = store_.Update([&](State& st) -> Result<> {
          st.music.last = a.id;
          return {};
        });
        !r)
      return r;
    musicAsked();
    return musicStart(a.id);
  });
  take("mPlay", [this](const Args&) {
    musicAsked();
    return MusicPlay();
  });
  take("mPause", [this](const Args&) { return MusicPause(); });
  take("mNext", [this](const Args&) {
    musicAsked();
    return MusicNext();
  });
  take("mSeek", [this](const Args& a) -> Result<> {
    int token;
    {
      // The token is copied under the lock and sent after it. With no track on the deck the
      // command succeeds and sends nothing.
      MutexLock lock(engine_.mutex());
      token = mus_ ? mus_->token : 0;
    }
    if (token != 0) sendTV({{"op", "seek"}, {"token", token}, {"at", clampFinite(a.pos, 0, maxSongSeconds)}});
    return {};
  });
  take("mVol", [this](const Args& a) { return mixer_.level("m", a.to); });
  take("mQueue", [this](const Args& a) -> Result<> {
    // Unknown ids are left out silently; the command fails only when none remain.
    std::vector<std::string> known;
    for (const auto& id : a.ids)
      if (musicItem(id)) known.push_back(id);
    if (known.empty()) return fail("nothing to add");
    auto r = store_.Update([&](State& st) -> Result<> {
      auto& q = st.music.queue;
      // The end is the default, also for "play" and for a position out of range. With queue {x, y}
      // and ids {a, b}, "at" 1 gives {x, a, b, y}, while 3 or -1 appends.
      auto at = q.end();
      if (a.mode == "next")
        at = q.begin();
      else if (a.mode == "at" && a.to >= 0 && size_t(a.to) <= q.size())
        at = q.begin() + a.to;
      q.insert(at, known.begin(), known.end());
      return {};
    });
    if (!r) return r;
    // The new ids were appended, so entries that already waited stay ahead of them.
    if (a.mode == "play" && deckEmptyOrEnded()) return MusicNext();
    return {};
  });
  take("mMove", [this](const Args& a) {
    return store_.Update([&](State& st) -> Result<> {
      auto& q = st.music.queue;
      if (!validAt(q, a.from) || q[size_t(a.from)] != a.id) return {};  // the queue changed meanwhile
      std::string entry = std::move(q[size_t(a.from)]);
      q.erase(q.begin() + a.from);
      // `to` counts in the queue after the removal: in {a, b, c}, moving from 0 to 2 gives {b, c,
      // a}. Larger values are clamped to the end.
      q.insert(q.begin() + std::clamp<long>(a.to, 0, long(q.size())), std::move(entry));
      return {};
    });
  });
  take("mRemove", [this](const Args& a) {
    return store_.Update([&](State& st) -> Result<> {
      auto& q = st.music.queue;
      // Position and id must both match, so a command sent against an older queue normally removes
      // nothing and still succeeds.
      if (validAt(q, a.to) && q[size_t(a.to)] == a.id) q.erase(q.begin() + a.to);
      return {};
    });
  });
  take("mClear", [this](const Args&) {
    return store_.Update([](State& st) -> Result<> {
      st.music.queue.clear();
      return {};
    });
  });
  take("mShuffle", [this](const Args&) {
    return store_.Update([](State& st) -> Result<> {
      st.music.shuffle = !st.music.shuffle;
      return {};
    });
  });
  take("mPlaylist", [this](const Args& a) -> Result<> {
    auto pl = lib_.Playlist(a.id);
    if (!pl) return fail("that playlist isn't in the music library");
    if (a.mode == "add")
      return store_.Update([&](State& st) -> Result<> {
        // Copies the items into the queue as they are; nextTrack drops those that are not music
        // items when it reaches them. The chosen playlist stays as it was.
        st.music.queue.insert(st.music.queue.end(), pl->items.begin(), pl->items.end());
        return {};
      });
    // Said before the update, so the view it pushes carries the line.
    engine_.say("Music: carrying on from the playlist {}", pl->name);
    if (auto r = store_.Update([&](State& st) -> Result<> {
          st.music.playlist = pl->id;
          // With `last` empty, an unshuffled playlist begins at its first item. The recent ids
          // stay, so shuffle still avoids them.
          st.music.last.clear();
          return {};
        });
        !r)
      return r;
    bool playing;
    {
      MutexLock lock(engine_.mutex());
      // Only "playing" counts: a paused or loading track does not keep the deck, and the command
      // goes on to MusicNext.
      playing = mus_ && mus_->state == "playing";
    }
    // A playing track goes on; the playlist takes over when the queue is used up.
    if (playing && a.mode != "now") return {};
    musicAsked();
    return MusicNext();
  });
}

Subsystem MusicDeck::subsystem() {
  Subsystem s;
  s.name = "music";
  registerCommands(s);
  s.viewKey = "music";
  // Called by the engine with its lock held.
  s.viewCopy = [this]() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return musicViewLocked(); };
  s.hello = [this](const Hub::SendFn& send) { musicHello(send); };
  s.report = [this](const TvReport& r) { MusicReport(r.music); };
  return s;
}

}  // namespace velmora
