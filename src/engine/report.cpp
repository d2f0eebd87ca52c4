// The TV page's reports, folded into the engine, and the hello that gives a
// newly connected TV page the whole picture at once.
#include "base/numbers.hpp"
#include "base/strings.hpp"
#include "engine/engine.hpp"
#include "health/record.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace {
constexpr auto refreshSpacing = std::chrono::seconds(300);
constexpr auto reportsQuiet = std::chrono::seconds(2);
constexpr int skipSeconds = 6;
// A page's heap figure is held to this many MB: no browser tab is larger.
constexpr double maxHeapMB = 1 << 20;
}  // namespace

std::vector<int> Engine::padsOn() {
  MutexLock lock(mu_);
  return padsOn_;
}

void Engine::Report(const TvReport& raw) {
  // Numbers from the page are held to sane ranges before anything uses them.
  TvReport r = raw;
  r.pos = clampFinite(r.pos, 0, maxSongSeconds);
  r.dur = clampFinite(r.dur, 0, maxSongSeconds);
  r.heap = clampFinite(r.heap, 0, maxHeapMB);
  std::optional<DeckState> state = deckStateOf(r.state);

  bool padsChanged = false;
  {
    MutexLock lock(mu_);
    if (!r.id.empty() && !tvID_.empty() && r.id != tvID_) return;  // a page that has been replaced
    if (r.pads != padsOn_) {
      padsOn_ = r.pads;
      padsChanged = true;
    }
  }
  for (const auto& s : subsystems_)
    if (s.report) s.report(r);
  if (padsChanged) hub_.send("control", "pads", Json{{"on", r.pads}});

  bool pushDue = false, finished = false, linkDropped = false, refresh = false;
  int heapMB = clampTo<int>(r.heap);
  std::string kfLog, cdLog;
  std::optional<Deck> cur;
  {
    MutexLock lock(mu_);
    if (heapMB > 0)
      healthNote([&](Health& h) {
        h.tvMB = heapMB;
        h.tvPeakMB = std::max(h.tvPeakMB, h.tvMB);
      });
    auto now = clock_.now();
    if (!tvUp_) pushDue = true;
    tvAt_ = now;
    tvSeen_ = clock_.unixMillis() / 1000;
    tvUp_ = true;
    watchSilence();

    if (r.kf && *r.kf != kf_) {
      pushDue = true;
      if (r.kf->up != kf_.up || r.kf->problem != kf_.problem) {
        kfLog = r.kf->up ? "KaraFun linked" + (r.kf->name.empty() ? "" : " as " + r.kf->name) : "KaraFun link down";
        if (!r.kf->problem.empty()) kfLog += ": " + r.kf->problem;
      }
      linkDropped = !r.kf->up && !r.kf->problem.empty() && kf_.up;
      kf_ = *r.kf;
    }

    bool idle = !cur_ || state == DeckState::ended || state == DeckState::error || state == DeckState::idle ||
                (state == DeckState::ready && !cur_->pressed);
    bool spaced = refreshAt_ == Clock::Time{} || now - refreshAt_ > refreshSpacing;
    if (idle && spaced && tvTooBig(r.heap, tvRefreshMB_)) {
      refresh = true;
      refreshAt_ = now;
    }

    if (cur_ && r.token == cur_->token && state) {
      if (*state != cur_->state) {
        pushDue = true;
        if (*state == DeckState::playing && cd_ && cd_->kind == CountdownKind::play) cdLog = cancelLocked();
        if (*state == DeckState::ended && cur_->state == DeckState::playing) finished = true;
        if (*state == DeckState::error) cur_->err = r.err;
        if (*state == DeckState::playing) {
          // The singer has started: the prompt to press Play is over.
          if (msg_.prompt) msg_ = {};
          if (r.token != counted_) {
            counted_ = r.token;
            healthNote([](Health& h) { h.songs++; });
          }
        }
      }
      if (*state == DeckState::loading) {
        if (cur_->state != DeckState::loading || cur_->loadingAt == Clock::Time{}) cur_->loadingAt = now;
      } else {
        cur_->loadingAt = {};
      }
      cur_->state = *state;
      cur_->pos = r.pos;
      cur_->dur = r.dur;
    }
    cur = cur_;
  }

  logCancelled(cdLog);
  if (!kfLog.empty()) logf("karafun: {}", kfLog);
  if (linkDropped) problem("karafun", "the KaraFun link dropped: {}", r.kf->problem);
  if (refresh) {
    logf("tv: the TV page is using {:.0f} MB - refreshing it between songs", r.heap);
    healthNote([](Health& h) { h.tvRefresh++; });
    hub_.send("tv", "refresh", Json{{"mb", heapMB}});
  }
  if (finished && cur) {
    Settings settings = store_.Settings();
    say("{} finished {}.", cur->singer, cur->song.title);
    if (settings.autoNext) return countdown(CountdownKind::next, settings.autoNextSecs);
  }
  if (state == DeckState::error && pushDue && cur && cur->token == r.token) {
    say("{} would not play: {}", cur->song.title, r.err);
    problem("song", "{} ({}) would not play: {}", cur->song.title, cur->kind == "kf" ? "KaraFun" : cur->kind, r.err);
    if (!cur->libId.empty()) {
      MutexLock lock(mu_);
      failed_.insert(cur->libId);
    }
    if (store_.Settings().autoNext) return countdown(CountdownKind::skip, skipSeconds);
  }
  if (pushDue)
    push();
  else
    hub_.send("control", "pos", Json{{"token", r.token}, {"pos", r.pos}, {"dur", r.dur}, {"state", r.state}});
}

bool Engine::answeringLocked(Clock::Time now) { return tvUp_ && now - tvAt_ < reportsQuiet && hub_.count("tv") > 0; }

void Engine::watchSilence() {
  if (silenceT_ != 0) return;
  silenceT_ = clock_.after(reportsQuiet, [this] { silenceCheck(); });
}

// Reports stopped, or the page's stream went: the view says so at once
// instead of keeping a green TV chip for a page that is gone.
void Engine::silenceCheck() {
  bool wentQuiet = false, songOn = false;
  {
    MutexLock lock(mu_);
    silenceT_ = 0;
    auto now = clock_.now();
    if (!tvUp_) return;
    if (now - tvAt_ < reportsQuiet && hub_.count("tv") > 0) {
      silenceT_ = clock_.after(tvAt_ + reportsQuiet - now, [this] { silenceCheck(); });
      return;
    }
    tvUp_ = false;
    wentQuiet = true;
    songOn = cur_.has_value();
  }
  // The deck's last state is what the page said before it went; the host
  // must not take a song that nobody hears for one that plays.
  if (songOn) setMessage(std::string(tvGoneText), false);
  if (wentQuiet) push();
}

void Engine::TVHello(const std::string& id, const Hub::SendFn& send) {
  if (!id.empty()) {
    bool replaced;
    {
      MutexLock lock(mu_);
      replaced = !tvID_.empty() && tvID_ != id;
      tvID_ = id;
    }
    if (replaced) hub_.send("tv", "retire", Json{{"keep", id}});
  }
  send("screen", screen());
  for (const auto& s : subsystems_)
    if (s.hello) s.hello(send);
  std::optional<Deck> cur;
  {
    MutexLock lock(mu_);
    cur = cur_;
  }
  if (!cur) return;
  bool play = cur->state == DeckState::playing;
  tvLoad(*cur, play, cur->pos, cur->pressed, send);
  if (play) logf("tv: back - {} picks up at {:.0f} s", cur->song.title, cur->pos);
}

bool Engine::TVAnswering() {
  MutexLock lock(mu_);
  return answeringLocked(clock_.now());
}

bool Engine::ThumbWait() {
  MutexLock lock(mu_);
  if (!cur_) return false;
  if (cur_->state == DeckState::loading) return true;
  bool busyKind = cur_->kind == "kf" || cur_->kind == "video";
  return busyKind && (cur_->state == DeckState::playing || cur_->state == DeckState::paused);
}

}  // namespace velmora
