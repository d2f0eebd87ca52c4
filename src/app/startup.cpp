#include "app/startup.hpp"

#include "base/strings.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <variant>

#include "app/demo.hpp"
#include "app/single_instance.hpp"
#include "health/crash.hpp"
#include "health/record.hpp"
#include "platform/data_lock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/stop_requests.hpp"
#include "shell/http_answers.hpp"
#include "shell/http_server.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "shell/safely.hpp"

namespace velmora {

namespace {

constexpr std::uint64_t heapSoftLimit = 536'870'912;

// One copy per data folder, or two copies would overwrite each other's show.
// The holder writes its control address into the lock file. A second copy on
// the same control port meets the holder at the single-instance handshake
// first (which may ask an older holder to quit); one on any other port says
// which copy has the folder and ends. controlBound tells whether the
// handshake left the control listener open.
std::unique_ptr<platform::DataFolderLock> holdDataFolder(App& app, bool& controlBound) {
  const std::string lockFile = app.dataDir + "/tarnwick.lock";
  const std::string address = fmt::format("http://127.0.0.1:{}/", app.opt.port);
  auto taken = platform::lockDataFolder(lockFile, address);
  if (auto* err = std::get_if<Error>(&taken)) {
    // A folder where no lock file can be made will not take the show either;
    // the store says so. The lock is no reason to refuse the night.
    logf("data folder lock: {}", err->text);
    return nullptr;
  }
  if (auto* lock = std::get_if<std::unique_ptr<platform::DataFolderLock>>(&taken)) return std::move(*lock);
  std::string holder = trim(std::get<platform::HeldElsewhere>(taken).holder);
  if (holder == address && !bindServer(app.ctl, app.opt.port)) {
    auto tryLock = [&] {
      if (!bindServer(app.ctl, app.opt.port)) return false;
      controlBound = true;
      return true;
    };
    if (!takeOverControlPort(app.opt.port, tryLock)) {
      logLine("already running - opening its control screen");
      // The control window of the running copy opens here once windows exist.
      std::exit(0);
    }
    // The older copy let go of its port; its lock goes with its process.
    for (int i = 0; i < 80; ++i) {
      taken = platform::lockDataFolder(lockFile, address);
      if (auto* lock = std::get_if<std::unique_ptr<platform::DataFolderLock>>(&taken)) return std::move(*lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (holder.empty())
    logf("the data folder {} is in use by another copy of Velmora", app.dataDir);
  else
    logf("the data folder {} is in use by the copy of Velmora at {}", app.dataDir, holder);
  std::exit(1);
}

// A subsystem that cannot join is a fault of this build, found at the first start.
void joinOrEnd(Engine& engine, Subsystem s) {
  if (auto joined = engine.join(std::move(s)); !joined) {
    logf("start-up: {}", joined.error().text);
    std::exit(1);
  }
}

void notFoundText(httplib::Server& srv) {
  srv.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) writeNotFound(res);
  });
}

}  // namespace

void startLibraryScan(App& app, bool rescan) {
  {
    // One scan at a time: what is asked for during a scan is one more scan
    // after it, however many times it is asked.
    MutexLock lock(app.scanMu);
    if (app.scanning) {
      app.scanAgain = true;
      return;
    }
    app.scanning = true;
  }
  std::thread([&app, rescan] {
    for (bool logos = rescan;; logos = true) {
      safely("the library scan", [&] {
        if (logos) app.lib.brands.loadLogos(app.dataDir);
        Settings s = app.store->Settings();
        app.lib.Scan(s.karaokeDirs.value_or(std::vector<std::string>{}),
                     s.musicDirs.value_or(std::vector<std::string>{}));
        app.engine->push();
      });
      MutexLock lock(app.scanMu);
      if (!app.scanAgain) {
        app.scanning = false;
        // The thumbnails follow the scan; one job at a time here too, and a
        // scan that ends during a job gives that job one more round.
        if (app.thumbing) {
          app.thumbsAgain = true;
          return;
        }
        app.thumbing = true;
        break;
      }
      app.scanAgain = false;
    }
    for (;;) {
      safely("the thumbnails", [&] { thumbJob(*app.thumbs, app.lib, [&app] { return app.engine->ThumbWait(); }); });
      MutexLock lock(app.scanMu);
      if (!app.thumbsAgain) {
        app.thumbing = false;
        return;
      }
      app.thumbsAgain = false;
    }
  }).detach();
}

void beforeQuit(App& app) {
  app.store->saveNow();
  app.kfVolume->kfRestoreVolume();
}

void runVelmora(int argc, char** argv) {
  // Ctrl-C and a polite kill save the show first; they wait until the store
  // is open and every part is wired.
  platform::holdStopRequests();

  auto app = std::make_unique<App>();
  // 1. The options.
  app->opt = parseOptions(argc, argv);
  auto process = platform::systemProcess();

  // 2. The data folder, with all missing parents.
  std::filesystem::path data =
      app->opt.data.empty() ? platform::pathOf(process->programFile()).parent_path() : platform::pathOf(app->opt.data);
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  app->dataDir = platform::utf8Of(std::filesystem::absolute(data, ec).lexically_normal());
  if (app->dataDir.size() > 1 && app->dataDir.back() == '/') app->dataDir.pop_back();

  // 3-5. Log, the data folder's lock (before crash capture, which would empty
  // the holder's armed crash file), crash capture, the heap's soft ceiling.
  configureServer(app->ctl, guardFor(app->opt.port));
  configureServer(app->tv, guardFor(app->opt.tvport));
  setupLog(app->dataDir + "/tarnwick.log");
  bool controlBound = false;
  auto folderLock = holdDataFolder(*app, controlBound);
  setupCrash(app->dataDir);
  process->setHeapSoftLimit(heapSoftLimit);
  setOwnMemoryProbe([p = process.get()] { return p->ownMemoryBytes(); });
  auto [os, cpu] = process->systemNames();
  logf("{} {} starting ({}/{})", productName, productVersion, os, cpu);

  // 7-8. Both listeners; the control port may belong to another copy.
  if (!controlBound && !bindServer(app->ctl, app->opt.port)) {
    bool freed = takeOverControlPort(app->opt.port, [&] { return bindServer(app->ctl, app->opt.port); });
    if (!freed) {
      logLine("already running - opening its control screen");
      // The control window of the running copy opens here once windows exist.
      std::exit(0);
    }
  }
  if (!bindServer(app->tv, app->opt.tvport)) {
    logf("the TV's address (port {}) is taken: {}", app->opt.tvport, platform::lastErrorText());
    std::exit(1);
  }

  // 9-11. The store (imports, repairs, saver), the shared objects, change hooks.
  app->store = Store::open(app->dataDir + "/tarnwick-state.json");
  if (app->opt.demo) setUpDemo(app->dataDir, *app->store);
  app->engine = std::make_unique<Engine>(*app->store, app->lib, app->hub, app->clock, app->opt.tvrefreshmb);
  Engine& engine = *app->engine;
  // Every subsystem above the engine joins it here, one join each (KaraFun,
  // requests, controllers as they come), before any thread that could send a
  // command or a report starts; then the seal. The mixer joins before the
  // music deck: a new TV page hears the levels before the track.
  app->mixer = std::make_unique<Mixer>(engine, *app->store, app->hub, app->clock);
  app->music = std::make_unique<MusicDeck>(engine, *app->store, app->lib, app->hub, app->clock, *app->mixer);
  app->mixer->attach(*app->music);
  app->pads = std::make_unique<Pads>(*app->store, engine, app->hub, app->dataDir + "/clips");
  // KaraFun's volume follows the mixer; its status text is part of the
  // mixer's view, so a change pushes the views.
  app->audio = platform::systemAppAudio();
  app->kfVolume = std::make_unique<KfVolume>(*app->audio);
  app->kfVolume->onStatus = [&engine] { engine.push(); };
  app->mixer->kfSetVolume = [v = app->kfVolume.get()](double level) { v->kfSetVolume(level); };
  app->mixer->kfVolumeState = [v = app->kfVolume.get()] { return v->kfVolumeState(); };
  joinOrEnd(engine, app->mixer->subsystem());
  joinOrEnd(engine, app->music->subsystem());
  joinOrEnd(engine, app->pads->subsystem());
  app->karafun = std::make_unique<KaraFun>(app->opt.kfweb, app->opt.kflib, app->dataDir);
  // The phones search KaraFun's first page; the requests hear its songs as
  // the show's own.
  app->requests = std::make_unique<Requests>(
      *app->store, engine, app->lib,
      [site = &app->karafun->site](const std::string& code, const std::string& q) -> Result<std::vector<Song>> {
        auto found = kfSearch(*site, code, q, 0);
        if (!found) return std::unexpected(found.error());
        std::vector<Song> songs;
        for (auto& k : *found) songs.push_back({.src = "kf", .kfId = k.id, .title = k.title, .artist = k.artist});
        return songs;
      });
  RelayLink::Options relayOpt;
  relayOpt.version = productVersion;
  relayOpt.readLimit = std::chrono::seconds(app->opt.relayidle);
  relayOpt.pingEvery = std::chrono::seconds(app->opt.relayping);
  app->relay = std::make_unique<RelayLink>(*app->store, engine, relayOpt);
  // The relay link carries the phones' searches and requests to the requests
  // and their answers back.
  RelayLink& relay = *app->relay;
  Requests& requests = *app->requests;
  requests.send = [&relay](const Json& msg) { relay.send(msg); };
  requests.linkStatus = [&relay] { return relay.status(); };
  relay.onSearch = [&requests](const std::string& q) { return requests.phoneSearch(q); };
  relay.onRequest = [&requests](const Json& msg) { return requests.phoneMessage(msg); };
  relay.onConnected = [&requests] { requests.resendStatuses(); };
  joinOrEnd(engine, relay.subsystem());
  joinOrEnd(engine, requests.subsystem());
  engine.seal();
  app->store->setOnChange([&engine] { engine.push(); });
  setProblemHook([&engine] { engine.push(); });

  app->thumbs = std::make_unique<Thumbnails>(app->dataDir);
  app->lib.hasThumb = [t = app->thumbs.get()](const std::string& id) { return t->hasThumb(id); };

  // 12. Makers' logos.
  app->lib.brands.loadLogos(app->dataDir);
  // 13. The pictures folder comes with the slideshow.

  // 15. The routes, registered before any server or task can use them.
  registerControlRoutes(*app);
  registerTVRoutes(*app);
  kfRoutes(app->tv, app->ctl, *app->store, *app->karafun);
  notFoundText(app->ctl);
  notFoundText(app->tv);

  // 14, 16. The threads, all wiring done: the stop requests' waiter, the
  // library scan, the music watch, the relay link (restarted 5 s after a
  // failure; the memory watch, the TV watch and the controllers come with
  // their subsystems), then the TV server.
  platform::whenStopAsked([&a = *app] {
    beforeQuit(a);
    logLine("quit");
    std::_Exit(0);
  });
  startLibraryScan(*app, false);
  app->music->startWatch();
  App& a = *app;
  std::thread([&a] {
    for (;;) {
      safely("the phone requests", [&] { a.relay->run(); });
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
  }).detach();
  std::thread([&a] {
    a.tv.listen_after_bind();
    logLine("the TV server stopped");
    std::exit(1);
  }).detach();

  // 17. Windows open 300 ms after start unless headless; they come with their subsystem.

  // 18-19. The addresses, then serve the control screen on this task.
  logf("control screen http://127.0.0.1:{}/  ·  TV http://127.0.0.1:{}/tv  ·  data in {}", a.opt.port, a.opt.tvport,
       a.dataDir);
  a.ctl.listen_after_bind();
  logLine("the control server stopped");
  std::exit(1);
}

}  // namespace velmora
