#pragma once
// Start-up: the composition root. It builds the shared objects once, wires
// every registration point in the order the behaviour needs, and serves.
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/hub.hpp"
#include "app/options.hpp"
#include "artwork/thumbs.hpp"
#include "engine/engine.hpp"
#include "show/store.hpp"

namespace velmora {

struct App {
  Options opt;
  std::string dataDir;
  httplib::Server ctl;
  httplib::Server tv;
  std::unique_ptr<Store> store;
  Library lib;
  std::unique_ptr<Thumbnails> thumbs;
  Hub hub;
  RealClock clock;
  std::unique_ptr<Engine> engine;

  // The TV window's form, flipped by a double-click on the TV page; the TV
  // opener reads it under the same lock.
  std::mutex tvOpenerMu;
  bool tvWindowed = false;  // guarded by tvOpenerMu

  std::mutex jsErrMu;
  std::map<std::string, int> jsErrors;  // guarded by jsErrMu: script errors filed per page
};

// The background task "the library scan": scan the folders, push, then the
// thumbnails; the rescan form reloads the makers' logos first.
void startLibraryScan(App& app, bool rescan);

void registerControlRoutes(App& app);
void registerTVRoutes(App& app);

// The whole start-up sequence; returns only by ending the process.
[[noreturn]] void runVelmora(int argc, char** argv);

}  // namespace velmora
