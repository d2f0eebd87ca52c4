// The pictures of the show the pages render from: the control screen's whole
// view and the TV's screen, and push, which sends both after every change.
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "base/strings.hpp"
#include "engine/engine.hpp"

namespace velmora {

namespace {
constexpr auto messageShown = std::chrono::seconds(30);
constexpr size_t screenNames = 8;
constexpr size_t padSlots = 20;
}  // namespace

Engine::Engine(Store& store, Library& lib, Hub& hub, double tvRefreshMB)
    : store_(store), lib_(lib), hub_(hub), tvRefreshMB_(tvRefreshMB) {}

void Engine::setViewPart(std::string key, ViewPart part) { viewParts_.emplace_back(std::move(key), std::move(part)); }
void Engine::addAfterPush(std::function<void()> step) { afterPush_.push_back(std::move(step)); }

void Engine::setMessage(std::string text) {
  {
    std::lock_guard lock(mu_);
    msg_ = text;
    msgAt_ = std::chrono::steady_clock::now();
  }
  logf("show: {}", text);
}

Json Engine::view() { return parseJson(viewText()).value_or(Json()); }

std::string Engine::viewText() {
  State st = store_.Snapshot();
  // The state is most of the view: written straight to text and set in front
  // of the rest, it costs a fraction of building it as a document.
  std::string state = jsonTextOf(st);
  Json problems = problemSummary();
  Json library = toJson(lib_.Counts());
  const Venue& venue = st.venues.at(size_t(st.active));
  std::vector<Pad> pads = venue.pads;
  pads.resize(padSlots);

  Json v = Json::object();
  std::unique_lock lock(mu_);
  v["cur"] = toJson(cur_);
  v["countdown"] = toJson(cd_);
  v["msg"] = std::chrono::steady_clock::now() - msgAt_ < messageShown ? msg_ : std::string();
  // Before the first report nothing reads `seen`; a far-past time says "never".
  long long seen = tvAt_ == std::chrono::system_clock::time_point{}
                       ? -62135596800LL
                       : std::chrono::duration_cast<std::chrono::seconds>(tvAt_.time_since_epoch()).count();
  v["tv"] = {{"up", tvUp_}, {"seen", seen}};
  v["kf"] = toJson(kf_);
  v["problems"] = std::move(problems);
  v["music"] = Json::object();
  v["curMedia"] = cur_ ? toJson(cur_->media) : Json(nullptr);
  v["pads"] = toJson(pads);
  v["padsOn"] = toJson(padsOn_);
  v["mix"] = {{"xf", 0.0}, {"talk", false}, {"kfVol", ""}};  // the zero values until the mixer fills them
  v["library"] = std::move(library);
  v["requests"] = Json::object();
  for (const auto& [key, part] : viewParts_) v[key] = part(st);
  lock.unlock();
  std::string rest = jsonText(v);
  return "{\"state\":" + state + "," + rest.substr(1);
}

Json Engine::screen() {
  State st = store_.Snapshot();
  std::optional<Current> cur;
  {
    std::lock_guard lock(mu_);
    cur = cur_;
  }
  const Venue& venue = st.venues.at(size_t(st.active));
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
  return sc;
}

void Engine::push() {
  hub_.sendEncoded("control", "view", viewText());
  hub_.send("tv", "screen", screen());
  for (const auto& step : afterPush_) step();
}

}  // namespace velmora
