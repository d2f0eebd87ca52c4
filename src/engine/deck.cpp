// The karaoke deck: what is loaded, and the short deck messages to the TV page.
// Every load takes the next token, so nothing meant for an earlier song can
// act on a later one.
#include <algorithm>

#include "shell/log.hpp"
#include "base/strings.hpp"
#include "engine/engine.hpp"

namespace velmora {

namespace {

std::map<std::string, std::string> mediaFor(const std::string& kind, const std::string& itemId) {
  if (kind == "kf") return {};
  if (kind == "cdg" || kind == "zip")
    return {{"audio", "/media/" + itemId + "?part=audio"}, {"cdg", "/media/" + itemId + "?part=cdg"}};
  if (kind == "video") return {{"video", "/media/" + itemId}};
  return {{"audio", "/media/" + itemId}};
}

}  // namespace

// Lower case; letters and digits of any script kept; apostrophes dropped;
// every other run of characters one blank, never leading or trailing.
std::string normName(std::string_view text) {
  std::string lowered = lower(text), out;
  bool gap = false;
  for (size_t i = 0; i < lowered.size();) {
    auto c = static_cast<unsigned char>(lowered[i]);
    if (c == '\'') {
      ++i;
      continue;
    }
    if (lowered.compare(i, 3, "\xE2\x80\x99") == 0) {  // ’
      i += 3;
      continue;
    }
    size_t n = std::max<size_t>(utf8At(lowered, i), 1);
    // Multi-byte characters are letters of other scripts for this purpose,
    // except the general punctuation block (dashes, quotes, bullets).
    bool word = n == 1 ? std::isalnum(c) != 0 : !(c == 0xE2 && static_cast<unsigned char>(lowered[i + 1]) == 0x80);
    if (word) {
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

ItemRef Engine::findByNameLocked(const std::string& title, const std::string& artist) {
  std::vector<std::pair<std::string, std::string>> tries = {{title, artist}};
  if (auto at = title.rfind(" - "); at != std::string::npos && title.find(" - ") >= 1)
    tries.emplace_back(trim(title.substr(at + 3)), trim(title.substr(0, at)));
  for (const auto& [t, a] : tries) {
    std::string nt = normName(t), na = normName(a);
    if (nt.empty()) continue;
    ItemRef byArtist, byTitle;
    lib_.Each([&](const ItemRef& it) {
      if (byArtist || failed_.contains(it->id) || normName(it->title) != nt) return;
      if (!byTitle) byTitle = it;
      std::string ia = normName(it->artist);
      if (!na.empty() && !ia.empty() && (ia.find(na) != std::string::npos || na.find(ia) != std::string::npos))
        byArtist = it;
    });
    if (byArtist) return byArtist;
    if (byTitle && (na.empty() || tries.size() == 1)) return byTitle;
  }
  return nullptr;
}

ItemRef Engine::findByName(const std::string& title, const std::string& artist) {
  std::lock_guard lock(mu_);
  return findByNameLocked(title, artist);
}

Result<> Engine::Load(const std::string& singerId, const std::string& songId) {
  State st = store_.Snapshot();
  const Venue& v = st.venues.at(size_t(st.active));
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

  Current c;
  c.singerId = singer->id;
  c.singer = singer->name;
  c.song = *song;
  c.state = "loading";
  if (song->src == "kf") {
    if (song->kfId.empty())
      return fail(fmt::format("{} has no KaraFun number - pick it again from the KaraFun search", song->title));
    c.kind = "kf";
  } else {
    ItemRef item = song->libId.empty() ? nullptr : lib_.Get(song->libId);
    bool itemFailed = false;
    ItemRef other;
    {
      std::lock_guard lock(mu_);
      itemFailed = item && failed_.contains(item->id);
      if (!item || itemFailed) other = findByNameLocked(song->title, song->artist);
    }
    if (other) {
      if (itemFailed) logf("show: {} - using another copy ({})", song->title, baseName(other->path));
      item = other;
    }
    if (!item)
      return fail(fmt::format("{} isn't in the karaoke library (drive not connected, or the file moved)", song->title));
    c.kind = item->kind;
    c.libId = item->id;
  }
  c.media = mediaFor(c.kind, c.libId);

  bool kfUp;
  std::string kfProblem;
  {
    std::lock_guard lock(mu_);
    c.token = ++token_;
    cur_ = c;
    cancelLocked();
    kfUp = kf_.up;
    kfProblem = kf_.problem;
  }
  tvLoad(c, false, 0, std::nullopt, nullptr);
  if (c.kind == "kf") {
    if (kfUp)
      say("{} (KaraFun) loaded for {}. Press Play when they're ready.", c.song.title, c.singer);
    else
      say("{} loaded for {} - KaraFun isn't linked yet{}", c.song.title, c.singer,
          kfProblem.empty() ? "" : ": " + kfProblem);
  } else {
    say("{} loaded for {}. Press Play when they're ready.", c.song.title, c.singer);
  }
  push();
  return {};
}

void Engine::tvLoad(const Current& c, bool play, double at, std::optional<bool> pressed, const Hub::SendFn& send) {
  Json m = {{"op", "load"},
            {"token", c.token},
            {"kind", c.kind},
            {"media", toJson(c.media)},
            {"title", c.song.title},
            {"artist", c.song.artist},
            {"singer", c.singer},
            {"kfId", c.song.kfId},
            {"at", at},
            {"play", play}};
  if (pressed) m["pressed"] = *pressed;
  if (send)
    send("deck", m);
  else
    hub_.send("tv", "deck", m);
}

Result<> Engine::deckOp(const std::string& op, Json extra) {
  int token;
  {
    std::lock_guard lock(mu_);
    if (!cur_) return fail("no song is loaded");
    token = cur_->token;
  }
  Json m = {{"op", op}, {"token", token}};
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  hub_.send("tv", "deck", m);
  return {};
}

bool Engine::isKf() {
  std::lock_guard lock(mu_);
  return cur_ && cur_->kind == "kf";
}

Result<> Engine::Play() {
  bool loaded;
  {
    std::lock_guard lock(mu_);
    if (cd_ && cd_->what == "skip") return fail("that song won't play - moving on to the next singer (Cancel to stay)");
    loaded = cur_.has_value();
    if (cur_) {
      cur_->pressed = true;
      if (cur_->state == "ended") {
        cur_->state = "ready";
        cur_->pos = 0;
      }
    }
    cancelLocked();
  }
  if (loaded) {
    if (hub_.count("tv") == 0) {
      say("The TV window isn't open - opening it");
      if (onTVStale_) onTVStale_();
    }
    auto r = deckOp("play");
    push();
    return r;
  }
  if (auto r = Load("", ""); !r) return r;
  return Play();
}

Result<> Engine::Stop() {
  bool loaded;
  {
    std::lock_guard lock(mu_);
    loaded = cur_.has_value();
    if (cur_) cur_->pressed = false;
    cancelLocked();
  }
  if (!loaded) return {};
  deckOp("stop");
  push();
  return {};
}

Result<> Engine::Seek(double pos) {
  if (isKf()) return fail("KaraFun songs can't jump to a place - Restart starts it over");
  return deckOp("seek", {{"pos", pos}});
}

Result<> Engine::Restart() {
  if (isKf()) {
    say("Starting the KaraFun song over");
    return deckOp("restart");
  }
  return deckOp("seek", {{"pos", 0}});
}

void Engine::seekBy(const std::string& deck, double seconds) {
  if (deck != "k") return;  // the music deck's relative seek comes with the music deck
  std::lock_guard lock(mu_);
  if (!cur_ || cur_->kind == "kf") return;
  auto now = std::chrono::steady_clock::now();
  double base = seekAt_ != std::chrono::steady_clock::time_point{} && now - seekAt_ < std::chrono::seconds(1)
                    ? seekTo_
                    : cur_->pos;
  double target = std::max(0.0, base + seconds);
  if (cur_->dur > 0) target = std::min(target, cur_->dur - 1);
  seekTo_ = target;
  seekAt_ = now;
  hub_.send("tv", "deck", Json{{"op", "seek"}, {"token", cur_->token}, {"pos", target}});
}

Result<> Engine::deckCommand(const Cmd& c, bool& handled) {
  handled = true;
  const std::string& n = c.cmd;
  if (n == "play") return Play();
  if (n == "pause") return deckOp("pause");
  if (n == "stop") return Stop();
  if (n == "seek") return Seek(c.pos);
  if (n == "restart") return Restart();
  if (n == "key" || n == "tempo") {
    if (!isKf()) return fail("key and tempo work on KaraFun songs (files come in a later build)");
    return deckOp(n, {{"by", c.to}});
  }
  if (n == "load") return Load(c.singerId, c.songId);
  if (n == "done") return Done();
  if (n == "skip") return Skip(c.id);
  if (n == "skipUp") {
    std::string up = upSingerID();
    if (up.empty()) return fail("nobody to skip");
    return Skip(up);
  }
  if (n == "skipBad") return SkipBad();
  if (n == "cancel") {
    Cancel();
    return {};
  }
  handled = false;
  return {};
}

}  // namespace velmora
