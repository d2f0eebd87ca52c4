// The TV page's reports, folded into the engine, and the hello that gives a
// newly connected TV page the whole picture at once.
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "base/strings.hpp"
#include "engine/engine.hpp"
#include "health/record.hpp"

namespace velmora {

namespace {
constexpr auto refreshSpacing = std::chrono::seconds(300);
constexpr int skipSeconds = 6;

bool sameLink(const KfLink& a, const KfLink& b) { return toJson(a) == toJson(b); }
}  // namespace

void Engine::addHelloPart(HelloPart part) { helloParts_.push_back(std::move(part)); }
void Engine::setMusicReport(std::function<void(const Json&)> hook) { musicReport_ = std::move(hook); }
void Engine::setOnTVStale(std::function<void()> hook) { onTVStale_ = std::move(hook); }

void Engine::Report(const TvReport& r) {
  bool padsChanged = false;
  {
    std::lock_guard lock(mu_);
    if (!r.id.empty() && !tvID_.empty() && r.id != tvID_) return;  // a page that has been replaced
    if (r.pads != padsOn_) {
      padsOn_ = r.pads;
      padsChanged = true;
    }
  }
  if (musicReport_) musicReport_(r.music);
  if (padsChanged) hub_.send("control", "pads", Json{{"on", r.pads}});

  bool pushDue = false, finished = false, linkDropped = false, refresh = false;
  std::string kfLog;
  std::optional<Current> cur;
  {
    std::lock_guard lock(mu_);
    if (r.heap > 0)
      healthNote([&](Health& h) {
        h.tvMB = static_cast<int>(r.heap);
        h.tvPeakMB = std::max(h.tvPeakMB, h.tvMB);
      });
    tvAt_ = std::chrono::system_clock::now();
    if (!tvUp_) pushDue = true;
    tvUp_ = true;

    if (r.kf && !sameLink(*r.kf, kf_)) {
      pushDue = true;
      if (r.kf->up != kf_.up || r.kf->problem != kf_.problem) {
        kfLog = r.kf->up ? "KaraFun linked" + (r.kf->name.empty() ? "" : " as " + r.kf->name) : "KaraFun link down";
        if (!r.kf->problem.empty()) kfLog += ": " + r.kf->problem;
      }
      linkDropped = !r.kf->up && !r.kf->problem.empty() && kf_.up;
      kf_ = *r.kf;
    }

    auto now = std::chrono::steady_clock::now();
    bool idle = !cur_ || r.state == "ended" || r.state == "error" || r.state == "idle" ||
                (r.state == "ready" && !cur_->pressed);
    bool spaced = refreshAt_ == std::chrono::steady_clock::time_point{} || now - refreshAt_ > refreshSpacing;
    if (idle && spaced && tvTooBig(r.heap, tvRefreshMB_)) {
      refresh = true;
      refreshAt_ = now;
    }

    if (cur_ && r.token == cur_->token && !r.state.empty()) {
      if (r.state != cur_->state) {
        pushDue = true;
        if (r.state == "playing" && cd_ && cd_->what == "play") cancelLocked();
        if (r.state == "ended" && cur_->state == "playing") finished = true;
        if (r.state == "error") cur_->err = r.err;
        if (r.state == "playing" && r.token != counted_) {
          counted_ = r.token;
          healthNote([](Health& h) { h.songs++; });
        }
      }
      if (r.state == "loading") {
        if (cur_->state != "loading" || cur_->loadingAt == std::chrono::steady_clock::time_point{})
          cur_->loadingAt = now;
      } else {
        cur_->loadingAt = {};
      }
      cur_->state = r.state;
      cur_->pos = r.pos;
      cur_->dur = r.dur;
    }
    cur = cur_;
  }

  if (!kfLog.empty()) logf("karafun: {}", kfLog);
  if (linkDropped) problem("karafun", "the KaraFun link dropped: {}", r.kf->problem);
  if (refresh) {
    logf("tv: the TV page is using {:.0f} MB - refreshing it between songs", r.heap);
    healthNote([](Health& h) { h.tvRefresh++; });
    hub_.send("tv", "refresh", Json{{"mb", static_cast<int>(r.heap)}});
  }
  if (finished && cur) {
    Settings settings = store_.Settings();
    say("{} finished {}.", cur->singer, cur->song.title);
    if (settings.autoNext) return countdown("next", settings.autoNextSecs);
  }
  if (r.state == "error" && pushDue && cur && cur->token == r.token) {
    say("{} would not play: {}", cur->song.title, r.err);
    problem("song", "{} ({}) would not play: {}", cur->song.title, cur->kind == "kf" ? "KaraFun" : cur->kind, r.err);
    {
      std::lock_guard lock(mu_);
      if (!cur->libId.empty()) failed_.insert(cur->libId);
    }
    if (store_.Settings().autoNext) return countdown("skip", skipSeconds);
  }
  if (pushDue)
    push();
  else
    hub_.send("control", "pos", Json{{"token", r.token}, {"pos", r.pos}, {"dur", r.dur}, {"state", r.state}});
}

void Engine::TVHello(const std::string& id, const Hub::SendFn& send) {
  if (!id.empty()) {
    std::lock_guard lock(mu_);
    bool replaced = !tvID_.empty() && tvID_ != id;
    tvID_ = id;
    if (replaced) hub_.send("tv", "retire", Json{{"keep", id}});
  }
  send("screen", screen());
  for (const auto& part : helloParts_) part(send);
  std::optional<Current> cur;
  {
    std::lock_guard lock(mu_);
    cur = cur_;
  }
  if (!cur) return;
  bool play = cur->state == "playing";
  tvLoad(*cur, play, cur->pos, cur->pressed, send);
  if (play) logf("tv: back - {} picks up at {:.0f} s", cur->song.title, cur->pos);
}

bool Engine::TVAnswering() {
  std::lock_guard lock(mu_);
  return tvUp_ && std::chrono::system_clock::now() - tvAt_ < std::chrono::seconds(2);
}

bool Engine::ThumbWait() {
  std::lock_guard lock(mu_);
  if (!cur_) return false;
  if (cur_->state == "loading") return true;
  bool busyKind = cur_->kind == "kf" || cur_->kind == "video";
  return busyKind && (cur_->state == "playing" || cur_->state == "paused");
}

}  // namespace velmora
