#pragma once
// The engine holds the live show: the song on the karaoke deck, the countdown,
// the message line and the TV link. Every host action arrives at Do as one
// command; every change of the state goes through the store, whose change hook
// is push.
//
// Locks: mu_ guards every field below it. A store snapshot or settings copy is
// taken before mu_, never under it; push, problem() and store changes are never
// called while mu_ is held; hub sends never wait and may happen under it.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/hub.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/timers.hpp"
#include "library/library.hpp"
#include "show/state.hpp"
#include "show/store.hpp"

namespace velmora {

// The body of /api/cmd; every member may be missing.
struct Cmd {
  std::string cmd;
  std::string id;
  std::string name;
  std::string singerId;
  std::string songId;
  int to = 0;
  double pos = 0;
  std::optional<Song> song;
  Json settings;  // any JSON value, merged by the "settings" command
  std::vector<std::string> ids;
  std::string mode;
  int from = 0;
  bool confirm = false;

  static constexpr auto fields() {
    return std::tuple{
        jf::opt("cmd", &Cmd::cmd),           jf::opt("id", &Cmd::id),         jf::opt("name", &Cmd::name),
        jf::opt("singerId", &Cmd::singerId), jf::opt("songId", &Cmd::songId), jf::opt("to", &Cmd::to),
        jf::opt("pos", &Cmd::pos),           jf::opt("song", &Cmd::song),     jf::opt("settings", &Cmd::settings),
        jf::opt("ids", &Cmd::ids),           jf::opt("mode", &Cmd::mode),     jf::opt("from", &Cmd::from),
        jf::opt("confirm", &Cmd::confirm)};
  }
};

// The KaraFun link as the TV page last reported it.
struct KfLink {
  bool up = false;
  std::string name;
  std::string problem;
  std::string state;
  std::string title;
  int pitch = 0;
  int tempo = 0;

  static constexpr auto fields() {
    return std::tuple{jf::req("up", &KfLink::up),           jf::opt("name", &KfLink::name),
                      jf::opt("problem", &KfLink::problem), jf::opt("state", &KfLink::state),
                      jf::opt("title", &KfLink::title),     jf::req("pitch", &KfLink::pitch),
                      jf::req("tempo", &KfLink::tempo)};
  }
};

// The body of the TV page's /report.
struct TvReport {
  int token = 0;
  std::string state;
  double pos = 0;
  double dur = 0;
  std::string err;
  std::optional<KfLink> kf;
  std::string id;
  double heap = 0;
  Json music;
  std::vector<int> pads;

  static constexpr auto fields() {
    return std::tuple{jf::req("token", &TvReport::token), jf::req("state", &TvReport::state),
                      jf::req("pos", &TvReport::pos),     jf::req("dur", &TvReport::dur),
                      jf::req("err", &TvReport::err),     jf::req("kf", &TvReport::kf),
                      jf::req("id", &TvReport::id),       jf::req("heap", &TvReport::heap),
                      jf::req("music", &TvReport::music), jf::req("pads", &TvReport::pads)};
  }
};

// Lower case, letters and digits only, apostrophes dropped, other runs one
// blank: how titles are compared when a song's file has moved.
std::string normName(std::string_view text);

// Who is singing now, as guard and the confirmation question see it.
struct Performing {
  std::string singer;
  std::string title;
  std::string singerId;
  double secondsIn = 0;
};

class Engine {
 public:
  // A command family answers nullopt for a command that is not its own.
  using Family = std::function<std::optional<Result<>>(const Cmd&)>;
  // A part of the control view that a higher subsystem fills; called with mu_
  // held, so it reads engine fields freely and must not take the engine's lock.
  using ViewPart = std::function<Json(const State&)>;

  // The TV hello's parts between "screen" and "deck" (mixer, music, slide).
  using HelloPart = std::function<void(const Hub::SendFn& send)>;

  // tvRefreshMB: the -tvrefreshmb figure past which an idle TV page is refreshed.
  Engine(Store& store, Library& lib, Hub& hub, double tvRefreshMB);

  Result<> Do(const Cmd& c);

  // The karaoke deck.
  Result<> Load(const std::string& singerId, const std::string& songId);
  Result<> Play();
  Result<> Stop();
  Result<> Seek(double pos);
  Result<> Restart();
  Result<> deckOp(const std::string& op, Json extra = Json::object());
  bool isKf();
  ItemRef findByName(const std::string& title, const std::string& artist);
  void seekBy(const std::string& deck, double seconds);

  // The TV page's side.
  void Report(const TvReport& r);
  void TVHello(const std::string& id, const Hub::SendFn& send);
  bool TVAnswering();
  bool ThumbWait();

  // Turns.
  std::string upSingerID();
  Result<> Done();
  Result<> Skip(const std::string& singerId);
  Result<> SkipBad();
  void Cancel();

  // Wiring points, set once by start-up in the order the behaviour needs.
  void addFamily(Family f);       // controller, requests, intros, pads, mixer — in that order
  void setMusicFamily(Family f);  // offered names like "mPlay"
  void setViewPart(std::string key, ViewPart part);
  void addAfterPush(std::function<void()> step);
  void addHelloPart(HelloPart part);
  void setMusicReport(std::function<void(const Json& music)> hook);
  void setOnTVStale(std::function<void()> hook);

  // Sets the message line for 30 s and logs it; callers push afterwards.
  template <class... A>
  void say(fmt::format_string<A...> f, A&&... args) {
    setMessage(fmt::format(f, std::forward<A>(args)...));
  }
  // The control screen's view as compact JSON text, and as a document.
  std::string viewText();
  Json view();
  Json screen();
  void push();

 private:
  Result<> deckCommand(const Cmd& c, bool& handled);
  void tvLoad(const Current& c, bool play, double at, std::optional<bool> pressed, const Hub::SendFn& send);
  void autoLoad();
  void countdown(const std::string& what, int seconds);
  void cancelLocked();
  void remember(Venue& v, const std::string& singer, const Song& song);
  ItemRef findByNameLocked(const std::string& title, const std::string& artist);

  Result<> guard(const Cmd& c);
  std::optional<Performing> performingLocked() const;
  Result<> rotation(const Cmd& c, bool& handled);
  Result<> removeSinger(const std::string& id);
  void setMessage(std::string text);

  Store& store_;
  Library& lib_;
  Hub& hub_;
  const double tvRefreshMB_;
  std::vector<Family> families_;
  Family music_;
  std::vector<std::pair<std::string, ViewPart>> viewParts_;
  std::vector<std::function<void()>> afterPush_;
  std::vector<HelloPart> helloParts_;
  std::function<void(const Json&)> musicReport_;
  std::function<void()> onTVStale_;

  mutable std::mutex mu_;
  std::optional<Current> cur_;                         // guarded by mu_
  int token_ = 0;                                      // guarded by mu_
  std::optional<Countdown> cd_;                        // guarded by mu_
  std::string msg_;                                    // guarded by mu_
  std::chrono::steady_clock::time_point msgAt_{};      // guarded by mu_
  std::chrono::system_clock::time_point tvAt_{};       // guarded by mu_
  bool tvUp_ = false;                                  // guarded by mu_
  KfLink kf_;                                          // guarded by mu_
  std::vector<int> padsOn_;                            // guarded by mu_
  std::string tvID_;                                   // guarded by mu_
  int counted_ = 0;                                    // guarded by mu_
  std::set<std::string> failed_;                       // guarded by mu_
  std::chrono::steady_clock::time_point refreshAt_{};  // guarded by mu_
  double seekTo_ = 0;                                  // guarded by mu_
  std::chrono::steady_clock::time_point seekAt_{};     // guarded by mu_
  Timers::Id cdT_ = 0;                                 // guarded by mu_

  // Declared last so that no countdown fires into a half-destroyed engine.
  Timers timers_;
};

}  // namespace velmora
