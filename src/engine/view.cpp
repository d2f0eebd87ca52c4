// The pictures of the show the pages render from: the control screen's whole
// view and the TV's screen, and push, which sends both after every change.
#include "base/strings.hpp"
#include "engine/engine.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace {
constexpr auto messageShown = std::chrono::seconds(30);
constexpr size_t screenNames = 8;
}  // namespace

Engine::Engine(Store& store, Library& lib, Hub& hub, Clock& clock, double tvRefreshMB)
    : store_(store), lib_(lib), hub_(hub), clock_(clock), tvRefreshMB_(tvRefreshMB) {
  registerOwnCommands();
}

Engine::~Engine() {
  MutexLock lock(mu_);
  if (cd_) clock_.cancel(cd_->timer);
  if (silenceT_) clock_.cancel(silenceT_);
}

void Engine::setMessage(std::string text, bool prompt) {
  {
    MutexLock lock(mu_);
    msg_ = Message{text, clock_.now(), cur_ ? cur_->token : 0, prompt};
  }
  logf("show: {}", text);
}

Json Engine::view() { return parseJson(viewText()).value_or(Json()); }

std::string Engine::viewText() {
  State st = store_.Snapshot();
  // The relay token is this program's secret with the relay: never to a page.
  st.settings.relayToken.clear();
  // The state is most of the view: written straight to text and set in front
  // of the rest, it costs a fraction of building it as a document.
  std::string state = jsonTextOf(st);
  Json problems = problemSummary();
  Json library = toJson(lib_.Counts());
  const Venue& venue = activeVenue(st);
  std::vector<Pad> pads = venue.pads;
  pads.resize(padsPerVenue);

  // Under the lock only copies are taken; the view is built from them after.
  std::optional<Current> cur;
  std::optional<Countdown> cd;
  std::string msg;
  bool up;
  long long seen;
  KfLink kf;
  std::vector<int> padsOn;
  std::vector<std::pair<std::string, std::function<Json(const State&)>>> parts;
  {
    MutexLock lock(mu_);
    auto now = clock_.now();
    if (cur_) cur = cur_->current();
    if (cd_) cd = cd_->shown;
    if (msg_.at != Clock::Time{} && now - msg_.at < messageShown) msg = msg_.text;
    up = answeringLocked(now);
    // Before the first report nothing reads `seen`; a far-past time says "never".
    seen = tvAt_ == Clock::Time{} ? -62135596800LL : tvSeen_;
    kf = kf_;
    padsOn = padsOn_;
    for (const auto& s : subsystems_)
      if (s.viewCopy) parts.emplace_back(s.viewKey, s.viewCopy());
  }

  Json v = Json::object();
  v["cur"] = toJson(cur);
  v["countdown"] = toJson(cd);
  v["msg"] = msg;
  v["tv"] = {{"up", up}, {"seen", seen}};
  v["kf"] = toJson(kf);
  v["problems"] = std::move(problems);
  v["curMedia"] = cur ? toJson(cur->media) : Json(nullptr);
  v["pads"] = toJson(pads);
  v["padsOn"] = toJson(padsOn);
  v["library"] = std::move(library);
  for (const auto& [key, build] : parts) v[key] = build(st);
  std::string rest = jsonText(v);
  return "{\"state\":" + state + "," + rest.substr(1);
}

Json Engine::screen() {
  State st = store_.Snapshot();
  std::optional<Current> cur;
  {
    MutexLock lock(mu_);
    if (cur_) cur = cur_->current();
  }
  const Venue& venue = activeVenue(st);
  Json next = Json::array();
  for (const auto& s : venue.singers) {
    if (next.size() >= screenNames) break;
    if (s.away || (cur && cur->singerId == s.id)) continue;
    next.push_back(s.name);
  }
  Json sc = {{"venue", venue.name},
             {"next", std::move(next)},
             {"foot", st.settings.foot},
             {"footNames", st.settings.footNames},
             {"logo", !st.settings.logo.empty()},
             {"count", venue.singers.size()},
             {"kfCode", digitsOf(st.settings.kfCode)}};
  if (cur)
    sc["now"] = {{"singer", cur->singer}, {"title", cur->song.title}, {"artist", cur->song.artist},
                 {"state", cur->state},   {"pressed", cur->pressed},  {"src", cur->song.src}};
  for (const auto& s : subsystems_)
    if (s.screen) s.screen(sc);
  return sc;
}

void Engine::push() {
  hub_.sendEncoded("control", "view", viewText());
  hub_.send("tv", "screen", screen());
  for (const auto& s : subsystems_)
    if (s.afterPush) s.afterPush();
}

}  // namespace velmora
