#pragma once
// Start-up: the composition root. It builds the shared objects once, wires
// every registration point in the order the behaviour needs, and serves.
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/options.hpp"
#include "artwork/thumbs.hpp"
#include "base/ids.hpp"
#include "base/sync.hpp"
#include "engine/engine.hpp"
#include "karafun/routes.hpp"
#include "karafun/volume.hpp"
#include "music/deck.hpp"
#include "music/mixer.hpp"
#include "pads/pads.hpp"
#include "platform/app_audio.hpp"
#include "requests/relay_link.hpp"
#include "shell/http_server.hpp"
#include "shell/hub.hpp"
#include "show/store.hpp"

namespace velmora {

struct App {
  Options opt;
  std::string dataDir;
  HttpServer ctl;
  HttpServer tv;
  std::unique_ptr<Store> store;
  Library lib;
  std::unique_ptr<Thumbnails> thumbs;
  Hub hub;
  RealClock clock;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Mixer> mixer;
  std::unique_ptr<MusicDeck> music;
  std::unique_ptr<Pads> pads;
  std::unique_ptr<KaraFun> karafun;
  std::unique_ptr<platform::AppAudio> audio;
  std::unique_ptr<KfVolume> kfVolume;
  std::unique_ptr<RelayLink> relay;

  // The TV window's form, flipped by a double-click on the TV page; the TV
  // opener reads it under the same lock.
  std::mutex tvOpenerMu;
  bool tvWindowed = false;  // guarded by tvOpenerMu

  // Carried by the TV page this run served; a TV event stream without it is
  // refused, so no other page can take the TV page's place.
  const std::string tvPageKey = randomHex(16);

  // The library scan and the thumbnail job after it run one at a time.
  Mutex scanMu;
  bool scanning VELMORA_GUARDED_BY(scanMu) = false;
  bool scanAgain VELMORA_GUARDED_BY(scanMu) = false;  // asked for during a scan
  bool thumbing VELMORA_GUARDED_BY(scanMu) = false;
  bool thumbsAgain VELMORA_GUARDED_BY(scanMu) = false;  // a scan ended during the job

  std::mutex jsErrMu;
  std::map<std::string, int> jsErrors;  // guarded by jsErrMu: script errors filed per page
};

// The background task "the library scan": scan the folders, push, then the
// thumbnails; the rescan form reloads the makers' logos first. A request
// during a scan gives one more scan after it, not a scan of its own.
void startLibraryScan(App& app, bool rescan);

// The quit sequence's steps before the log's "quit": the show saved at once,
// KaraFun's own volume given back (at most 2 s).
void beforeQuit(App& app);

void registerControlRoutes(App& app);
void registerTVRoutes(App& app);

// The whole start-up sequence; returns only by ending the process.
[[noreturn]] void runVelmora(int argc, char** argv);

}  // namespace velmora
