// The karaoke deck: what is loaded, and the short deck messages to the TV page.
// Every load takes the next token, so nothing meant for an earlier song can
// act on a later one.
#include <algorithm>

#include "base/strings.hpp"
#include "engine/engine.hpp"
#include "shell/log.hpp"

namespace velmora {

namespace {

// Maps an item to the addresses its player loads. A cdg or zip item has two parts under one id:
// item 42 gives /media/42?part=audio and /media/42?part=cdg. A KaraFun song has none, and a kind
// not named here is treated as plain audio.
std::map<std::string, std::string> mediaFor(const std::string& kind, const std::string& itemId) {
  if (kind == "kf") return {};
  if (kind == "cdg" || kind == "zip")
    return {{"audio", "/media/" + itemId + "?part=audio"}, {"cdg", "/media/" + itemId + "?part=cdg"}};
  if (kind == "video") return {{"video", "/media/" + itemId}};
  return {{"audio", "/media/" + itemId}};
}

}  // namespace

std::string_view textOf(DeckState s) {
  switch (s) {
    case DeckState::idle:
      return "idle";
    case DeckState::loading:
      return "loading";
    case DeckState::ready:
      return "ready";
    case DeckState::playing:
      return "playing";
    case DeckState::paused:
      return "paused";
    case DeckState::ended:
      return "ended";
    case DeckState::error:
      return "error";
  }
  // Reached only by a value outside the named states.
  return "";
}

// The reverse of textOf, by exact match. A state added to the enum must join this list as well, or
// its text answers nullopt.
std::optional<DeckState> deckStateOf(std::string_view text) {
  for (auto s : {DeckState::idle, DeckState::loading, DeckState::ready, DeckState::playing, DeckState::paused,
                 DeckState::ended, DeckState::error})
    if (textOf(s) == text) return s;
  return std::nullopt;
}

std::string_view textOf(DeckOp op) {
  switch (op) {
    case DeckOp::load:
      return "load";
    case DeckOp::play:
      return "play";
    case DeckOp::pause:
      return "pause";
    case DeckOp::stop:
      return "stop";
    case DeckOp::seek:
      return "seek";
    case DeckOp::restart:
      return "restart";
    case DeckOp::key:
      return "key";
    case DeckOp::tempo:
      return "tempo";
    case DeckOp::unload:
      return "unload";
  }
  return "";
}

// Copies the live deck into a record that stays valid after the lock is released; the state
// becomes its text on the way.
Current Engine::Deck::current() const {
  Current c;
  c.token = token;
  c.singerId = singerId;
  c.singer = singer;
  c.song = song;
  c.kind = kind;
  c.state = std::string(textOf(state));
  c.pos = pos;
  c.dur = dur;
  c.err = err;
  c.pressed = pressed;
  c.media = media;
  c.libId = libId;
  c.loadingAt = loadingAt;
  return c;
}

// Lower case; letters and digits of any script kept; apostrophes dropped;
// every other run of characters one blank, never leading or trailing.
std::string normName(std::string_view text) {
  // For example, "Don't  Stop – (Live)" becomes "dont stop live": the apostrophe vanishes without
  // a gap, while the blanks, the dash and the brackets each only mark one.
  std::string lowered = lower(text), out;
  bool gap = false;
  for (size_t i = 0; i < lowered.size();) {
    auto c = static_cast<unsigned char>(lowered[i]);
    if (c == '\'') {
      ++i;
      continue;
    }
    // Must come before the test for punctuation below: this apostrophe starts with the same two
    // bytes, and would otherwise split "don’t" into "don t".
    if (lowered.compare(i, 3, "\xE2\x80\x99") == 0) {  // ’
      i += 3;
      continue;
    }
    size_t n = std::max<size_t>(utf8At(lowered, i), 1);
    // Multi-byte characters are letters of other scripts for this purpose,
    // except the general punctuation block (dashes, quotes, bullets).
    bool word = n == 1 ? std::isalnum(c) != 0 : !(c == 0xE2 && static_cast<unsigned char>(lowered[i + 1]) == 0x80);
    if (word) {
      // The blank is written only when another word follows, which is why none can end up at the
      // end.
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(lowered, i, n);
    } else {
      gap = true;
    }
    i += n;
  }
  return out;
}

ItemRef Engine::findByName(const std::string& title, const std::string& artist) {
  std::vector<std::pair<std::string, std::string>> tries = {{title, artist}};
  // A title may carry the artist as well: "Some Band - Some Song" adds a second try with title
  // "Some Song" and artist "Some Band". The split is at the last separator, and something must
  // stand before the first.
  if (auto at = title.rfind(" - "); at != std::string::npos && title.find(" - ") >= 1)
    tries.emplace_back(trim(title.substr(at + 3)), trim(title.substr(0, at)));
  // The walk over the whole catalogue runs on a copy of the failed list, so
  // the engine's lock is held only for the copy.
  std::set<std::string> failed;
  {
    MutexLock lock(mu_);
    failed = failed_;
  }
  for (const auto& [t, a] : tries) {
    std::string nt = normName(t), na = normName(a);
    // A title of punctuation alone normalises to nothing and would match every other such title.
    if (nt.empty()) continue;
    ItemRef byArtist, byTitle;
    lib_.Each([&](const ItemRef& it) {
      // Each has no early exit here, so once an artist match is found the remaining items are
      // passed over.
      if (byArtist || failed.contains(it->id) || normName(it->title) != nt) return;
      if (!byTitle) byTitle = it;
      std::string ia = normName(it->artist);
      // Either name may contain the other, so "anna" matches "anna feat bo". Empty names are ruled
      // out first, because an empty string is found in any text.
      if (!na.empty() && !ia.empty() && (ia.find(na) != std::string::npos || na.find(ia) != std::string::npos))
        byArtist = it;
    });
    if (byArtist) return byArtist;
    // A match on the title alone is enough only when no artist is known or the title had no
    // separator. Otherwise the split form gets its turn, and a wrong artist is not accepted in its
    // place.
    if (byTitle && (na.empty() || tries.size() == 1)) return byTitle;
  }
  return nullptr;
}

Result<> Engine::Load(const std::string& singerId, const std::string& songId) {
  // singer and song below point into this snapshot, so it has to live to the end of the function.
  State st = store_.Snapshot();
  const Venue& v = activeVenue(st);
  const Singer* singer = nullptr;
  const Song* song = nullptr;
  if (!singerId.empty()) {
    for (const auto& s : v.singers)
      if (s.id == singerId) singer = &s;
    if (!singer) return fail("that singer is not in the rotation");
    for (const auto& x : singer->songs)
      if (songId.empty() ? !x.played : x.id == songId) {
        song = &x;
        break;
      }
    if (!song) return fail(fmt::format("{} has no song yet", singer->name));
  } else {
    // With no singer named, the rotation is walked in order, passing over those who are away or
    // have nothing unplayed.
    for (const auto& s : v.singers) {
      if (s.away) continue;
      auto it = std::find_if(s.songs.begin(), s.songs.end(), [](const Song& x) { return !x.played; });
      if (it != s.songs.end()) {
        singer = &s;
        song = &*it;
        break;
      }
    }
    if (!singer) return fail("nobody in the rotation has a song");
  }

  Deck d;
  d.singerId = singer->id;
  d.singer = singer->name;
  d.song = *song;
  d.state = DeckState::loading;
  if (song->src == "kf") {
    if (song->kfId.empty())
      return fail(fmt::format("{} has no KaraFun number - pick it again from the KaraFun search", song->title));
    d.kind = "kf";
  } else {
    ItemRef item = song->libId.empty() ? nullptr : lib_.Get(song->libId);
    bool itemFailed = false;
    {
      // The block ends before findByName, which takes mu_ itself.
      MutexLock lock(mu_);
      itemFailed = item && failed_.contains(item->id);
    }
    // A file that is missing or has failed before is replaced by another copy found by name. When
    // a failed item has no other copy, it is used again.
    if (!item || itemFailed)
      if (ItemRef other = findByName(song->title, song->artist)) {
        if (itemFailed) logf("show: {} - using another copy ({})", song->title, baseName(other->path));
        item = other;
      }
    if (!item)
      return fail(fmt::format("{} isn't in the karaoke library (drive not connected, or the file moved)", song->title));
    d.kind = item->kind;
    d.libId = item->id;
  }
  d.media = mediaFor(d.kind, d.libId);

  bool kfUp, tvAnswering;
  std::string kfProblem, cdLog;
  {
    MutexLock lock(mu_);
    // The new token, the new song and the end of the old countdown come under one lock, so no
    // other thread sees the new song beside the old countdown.
    d.token = ++token_;
    cur_ = d;
    cdLog = cancelLocked();
    kfUp = kf_.up;
    kfProblem = kf_.problem;
    tvAnswering = answeringLocked(clock_.now());
  }
  logCancelled(cdLog);
  // Loaded at the start without playing; the null send means it goes out through the hub.
  tvLoad(d, false, 0, std::nullopt, nullptr);
  // A closed TV page outranks the KaraFun state. The prompt flag goes only with the texts that ask
  // for Play, so that Play can clear them.
  if (!tvAnswering)
    setMessage(fmt::format("{} loaded for {}. {}", d.song.title, d.singer, tvClosedText), false);
  else if (d.kind != "kf")
    setMessage(fmt::format("{} loaded for {}. Press Play when they're ready.", d.song.title, d.singer), true);
  else if (kfUp)
    setMessage(fmt::format("{} (KaraFun) loaded for {}. Press Play when they're ready.", d.song.title, d.singer), true);
  else
    say("{} loaded for {} - KaraFun isn't linked yet{}", d.song.title, d.singer,
        kfProblem.empty() ? "" : ": " + kfProblem);
  push();
  return {};
}

void Engine::tvLoad(const Deck& d, bool play, double at, std::optional<bool> pressed, const Hub::SendFn& send) {
  Json m = {{"op", "load"},
            {"token", d.token},
            {"kind", d.kind},
            {"media", toJson(d.media)},
            {"title", d.song.title},
            {"artist", d.song.artist},
            {"singer", d.singer},
            {"kfId", d.song.kfId},
            {"at", at},
            {"play", play}};
  // Left out altogether when the caller has no value for it.
  if (pressed) m["pressed"] = *pressed;
  if (send)
    send("deck", m);
  else
    hub_.send("tv", "deck", m);
}

Result<> Engine::deckOp(DeckOp op, Json extra) {
  int token;
  {
    MutexLock lock(mu_);
    if (!cur_) return fail("no song is loaded");
    // Copied under the lock, so the message names the song that was loaded when the command came,
    // even if another load follows before it is sent.
    token = cur_->token;
  }
  Json m = {{"op", textOf(op)}, {"token", token}};
  // A member named op or token would replace the one set above, so extra must use other names.
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  hub_.send("tv", "deck", m);
  return {};
}

bool Engine::isKf() {
  MutexLock lock(mu_);
  return cur_ && cur_->kind == "kf";
}

Result<> Engine::Play() {
  bool loaded, answering;
  std::string cdLog;
  {
    MutexLock lock(mu_);
    // A song that failed is being skipped; Play must not cancel that countdown, only Cancel does.
    if (cd_ && cd_->kind == CountdownKind::skip)
      return fail("that song won't play - moving on to the next singer (Cancel to stay)");
    loaded = cur_.has_value();
    if (cur_) {
      cur_->pressed = true;
      // A finished song is set back to the top, so that pressing Play again starts it over.
      if (cur_->state == DeckState::ended) {
        cur_->state = DeckState::ready;
        cur_->pos = 0;
      }
      // The prompt to press Play is over once it is pressed.
      if (msg_.prompt) msg_ = {};
    }
    cdLog = cancelLocked();
    answering = answeringLocked(clock_.now());
  }
  logCancelled(cdLog);
  if (loaded) {
    if (!answering) {
      // Until the windows subsystem opens the TV itself, the host is told to.
      bool opener = false;
      for (const auto& s : subsystems_)
        if (s.onTVStale) {
          s.onTVStale();
          opener = true;
        }
      setMessage(opener ? "The TV window isn't open - opening it" : std::string(tvClosedText), false);
    }
    // Sent even when the page is not answering; pressed already records the host's wish.
    auto r = deckOp(DeckOp::play);
    push();
    return r;
  }
  // With an empty deck, the next song in the rotation is loaded first. The second call then finds
  // it on the deck and takes the branch above; a failed Load ends here, so the calls do not go on.
  if (auto r = Load("", ""); !r) return r;
  return Play();
}

Result<> Engine::Stop() {
  bool loaded;
  std::string cdLog;
  {
    MutexLock lock(mu_);
    loaded = cur_.has_value();
    if (cur_) cur_->pressed = false;
    // Done even with an empty deck, so Stop also ends a countdown that runs between songs.
    cdLog = cancelLocked();
  }
  logCancelled(cdLog);
  if (!loaded) return {};
  deckOp(DeckOp::stop);
  push();
  return {};
}

Result<> Engine::Seek(double pos) {
  if (isKf()) return fail("KaraFun songs can't jump to a place - Restart starts it over");
  // Held to 0 to 86400 s: -5 becomes 0.
  return deckOp(DeckOp::seek, {{"pos", clampFinite(pos, 0, maxSongSeconds)}});
}

Result<> Engine::Restart() {
  if (isKf()) {
    say("Starting the KaraFun song over");
    return deckOp(DeckOp::restart);
  }
  // Other kinds restart by a seek to 0. An empty deck also comes this way, and deckOp answers that
  // no song is loaded.
  return deckOp(DeckOp::seek, {{"pos", 0}});
}

void Engine::seekBy(double seconds) {
  Json m;
  {
    MutexLock lock(mu_);
    if (!cur_ || cur_->kind == "kf") return;
    auto now = clock_.now();
    // The reported position lags behind quick turns. At 60 s, two steps of +5 within a second must
    // give 65 and then 70; counting both from the reported position would give 65 twice. After a
    // second without a step, the reported position is used again.
    double base = seekAt_ != Clock::Time{} && now - seekAt_ < std::chrono::seconds(1) ? seekTo_ : cur_->pos;
    double target = clampFinite(base + seconds, 0, maxSongSeconds);
    // Stops a second short of the end when the length is known: 200 s allows at most 199.
    if (cur_->dur > 0) target = std::min(target, cur_->dur - 1);
    seekTo_ = target;
    seekAt_ = now;
    m = Json{{"op", textOf(DeckOp::seek)}, {"token", cur_->token}, {"pos", target}};
  }
  hub_.send("tv", "deck", m);
}

std::optional<Engine::KaraokeGlance> Engine::karaokeLocked() const {
  if (!cur_) return std::nullopt;
  // A copy, so the caller may keep it after releasing mu_.
  return KaraokeGlance{cur_->state, cur_->pressed, cur_->kind, cur_->singerId};
}

}  // namespace velmora
