// The route tables of the control server and the TV server.
#include <thread>

#include "app/startup.hpp"
#include "base/numbers.hpp"
#include "base/strings.hpp"
#include "health/record.hpp"
#include "library/handlers.hpp"
#include "shell/http_answers.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "web/files.hpp"

namespace velmora {

namespace {

// Body limits in bytes. Each is used twice, for the server's limitBody and again in the handler,
// so both follow one number.
constexpr size_t cmdBodyLimit = 1'048'576;
constexpr size_t jsErrBodyLimit = 4096;
constexpr size_t levelBodyLimit = 600;
constexpr size_t reportBodyLimit = 16'384;
constexpr size_t healthBodyLimit = 1024;
constexpr int jsErrorsPerPage = 50;

// The order of the tests does not matter: "a.json" does not end in ".js". An ending not listed is
// sent as plain bytes.
const char* contentTypeOf(std::string_view name) {
  if (endsWith(name, ".js")) return "text/javascript; charset=utf-8";
  if (endsWith(name, ".css")) return "text/css; charset=utf-8";
  if (endsWith(name, ".svg")) return "image/svg+xml";
  if (endsWith(name, ".html")) return "text/html; charset=utf-8";
  if (endsWith(name, ".json")) return "application/json";
  if (endsWith(name, ".woff2")) return "font/woff2";
  if (endsWith(name, ".png")) return "image/png";
  return "application/octet-stream";
}

// The name is a path in the embedded table, without a leading slash. no-store keeps browsers from
// holding a copy, so a page loaded after the program was replaced does not run on old scripts.
void answerWebFile(std::string_view name, httplib::Response& res) {
  auto bytes = webFile(name);
  if (!bytes) return writeNotFound(res);
  res.set_header("Cache-Control", "no-store");
  res.set_content(bytes->data(), bytes->size(), contentTypeOf(name));
}

constexpr std::string_view pageKeyPlaceholder = "__VELMORA_PAGE_KEY__";

// The TV page with this run's key in place of its placeholder.
void answerTVPage(const std::string& key, httplib::Response& res) {
  auto bytes = webFile("tv/index.html");
  if (!bytes) return writeNotFound(res);
  std::string page(*bytes);
  // Replaces the first placeholder only, so the page should hold it once. The TV server's /events
  // route compares its "key" parameter with this same value.
  if (auto at = page.find(pageKeyPlaceholder); at != std::string::npos)
    page.replace(at, pageKeyPlaceholder.size(), key);
  res.set_header("Cache-Control", "no-store");
  res.set_content(page, contentTypeOf("tv/index.html"));
}

// Compares in a time that does not depend on where the texts differ.
bool sameSecret(std::string_view a, std::string_view b) {
  // Different lengths answer at once, which also keeps b[i] within range below.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers every differing bit instead of stopping at the first: 'a' against 'c' leaves 0x02 set,
  // and no later byte can clear it.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The embedded files under the given folders, by their path: "/shared/cdg.js"
// is "shared/cdg.js" of the table. Only names in the table are ever answered.
void webFolders(HttpServer& srv, const std::string& folders) {
  // The folders are alternatives of a regular expression: "control|shared" becomes
  // "/(control|shared)/.*".
  srv.Get("/(" + folders + ")/.*", [](const httplib::Request& req, httplib::Response& res) {
    answerWebFile(std::string_view(req.path).substr(1), res);
  });
}

// What a page posts about an error in its script; fields() ties the JSON keys to the members for
// decodeText.
struct ScriptError {
  std::string msg;
  std::string src;
  int line = 0;
  static constexpr auto fields() {
    return std::tuple{jf::req("msg", &ScriptError::msg), jf::req("src", &ScriptError::src),
                      jf::req("line", &ScriptError::line)};
  }
};

// Records a script error under the page's name. The answer is 204 whatever happens, so a page is
// never told that its report was dropped.
void pageError(App& app, const std::string& page, const httplib::Request& req, httplib::Response& res) {
  res.status = 204;
  if (req.body.size() > jsErrBodyLimit) return;
  auto e = decodeText<ScriptError>(req.body);
  if (!e || e->msg.empty()) return;
  {
    // Both servers' handlers share these counts, hence the lock; it is released before the problem
    // is recorded. Each page name has its own count, never reset here: the 50th error is still
    // recorded, the 51st is not.
    std::lock_guard lock(app.jsErrMu);
    if (++app.jsErrors[page] > jsErrorsPerPage) return;
  }
  problem(page, "error in the page: {} ({}:{})", cutBytes(e->msg, 300), baseName(e->src), e->line);
}

// Any method: the route tables bind paths, not methods, unless a method is named.
template <class Handler>
void anyMethod(HttpServer& srv, const std::string& path, Handler h) {
  // Each binding gets its own copy of the handler, so a handler must be copyable and should keep
  // shared state behind a reference, as the lambdas below do with app.
  srv.Get(path, h);
  srv.Post(path, h);
  srv.Put(path, h);
  srv.Delete(path, h);
}

}  // namespace

// The handlers hold app by reference and reach engine, store, pads and thumbs only when a request
// arrives. App must therefore outlive the server, and those members must be set before the first
// request.
void registerControlRoutes(App& app) {
  auto& srv = app.ctl;
  // Limit, status and text of the refusal: a command that is too large is told so, while a page's
  // background reports get a quiet 204.
  srv.limitBody("/api/cmd", {cmdBodyLimit, 400, "http: request body too large\n"});
  srv.limitBody("/api/health", {healthBodyLimit, 204, ""});
  srv.limitBody("/api/jserr", {jsErrBodyLimit, 204, ""});
  srv.limitBody("/api/pad/upload", uploadBodyLimit());
  srv.limitBody("/api/intro/upload", uploadBodyLimit());
  srv.Get("/", [](const httplib::Request&, httplib::Response& res) { answerWebFile("control/index.html", res); });
  webFolders(srv, "control|shared");

  // The function given to the hub sends the whole current view, so a page that connects again
  // needs nothing from its earlier stream.
  srv.Get("/events", [&app](const httplib::Request&, httplib::Response& res) {
    app.hub.serve(
        "control", [&app](const Hub::SendFn& send) { send("view", app.engine->view()); }, res);
  });
  anyMethod(srv, "/api/cmd", [&app](const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > cmdBodyLimit) return writeText(res, 400, "http: request body too large\n");
    auto body = parseJson(req.body);
    if (!body) return writeText(res, 400, body.error().text + "\n");
    // Parse comes before Do, so a malformed command is refused with 400 before anything has
    // changed. A failure from Do or from the save goes through writeCommandAnswer instead.
    auto c = app.engine->Parse(*body);
    if (!c) return writeText(res, 400, c.error().text + "\n");
    auto done = app.engine->Do(*c);
    // "ok" only once the change is on the disk, so that a crash right after
    // the answer loses nothing the host was told was done.
    if (done) done = app.store->waitSaved();
    writeCommandAnswer(res, done);
  });
  anyMethod(srv, "/api/ping", [&app](const httplib::Request&, httplib::Response& res) {
    writeJSON(res, {{"version", productVersion}, {"tvPort", app.opt.tvport}});
  });
  anyMethod(srv, "/api/quit", [&app](const httplib::Request&, httplib::Response& res) {
    writeCommandAnswer(res, {});
    // The answer leaves only after this handler returns, so the saving and the exit run on a
    // thread of their own.
    std::thread([&app] {
      // Must come before _Exit, which runs no destructors and no exit handlers that could still
      // save.
      app.store->saveNow();
      logLine("quit");
      // Time for the answer to reach the page before the process ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::_Exit(0);
    }).detach();
  });
  anyMethod(srv, "/api/problems", [&app](const httplib::Request& req, httplib::Response& res) {
    // POST clears first and lists afterwards, so its own answer already shows the cleared list;
    // other methods only read.
    if (req.method == "POST") {
      clearProblems();
      app.engine->push();
    }
    writeJSON(res, {{"problems", toJson(problemList())}, {"health", toJson(healthNow())}});
  });
  anyMethod(srv, "/api/health", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    if (req.body.size() > healthBodyLimit) return;
    auto j = parseJson(req.body);
    // Checked from the outside in: the key is looked up only in an object, and read as a double
    // only when it is a number.
    if (!j || !j->is_object() || !j->contains("heap") || !(*j)["heap"].is_number()) return;
    // Read as a double and clamped, since a number such as 1e12 does not fit an int. Zero or less
    // leaves the last value standing.
    int heap = clampTo<int>((*j)["heap"].get<double>());
    if (heap > 0) healthNote([&](Health& h) { h.ctlMB = heap; });
  });
  // The answer says nothing about how the scan went.
  anyMethod(srv, "/api/rescan", [&app](const httplib::Request&, httplib::Response& res) {
    startLibraryScan(app, true);
    writeCommandAnswer(res, {});
  });
  anyMethod(srv, "/api/jserr",
            [&app](const httplib::Request& req, httplib::Response& res) { pageError(app, "control page", req, res); });
  anyMethod(srv, "/api/search",
            [&app](const httplib::Request& req, httplib::Response& res) { handleSearch(app.lib, req, res); });
  anyMethod(srv, "/api/playlist",
            [&app](const httplib::Request& req, httplib::Response& res) { handlePlaylist(app.lib, req, res); });
  anyMethod(srv, "/api/playlists",
            [&app](const httplib::Request& req, httplib::Response& res) { handlePlaylists(app.lib, req, res); });
  srv.Get(R"(/media/.*)",
          [&app](const httplib::Request& req, httplib::Response& res) { handleMedia(app.lib, req, res); });
  srv.Get(R"(/thumb/.*)",
          [&app](const httplib::Request& req, httplib::Response& res) { handleThumb(*app.thumbs, req, res); });
  srv.Get(R"(/brandlogo/.*)",
          [&app](const httplib::Request& req, httplib::Response& res) { handleBrandLogo(app.lib, req, res); });
  // Takes a ContentReader, so the handler reads the upload in pieces instead of finding it whole
  // in req.body.
  srv.Post("/api/pad/upload", [&app](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& body) { app.pads->padUpload(req, res, body); });
  srv.Post("/api/intro/upload", [&app](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& body) { app.pads->introUpload(req, res, body); });
  srv.Get(R"(/clip/.*)",
          [&app](const httplib::Request& req, httplib::Response& res) { app.pads->serveClip(req, res); });
}

// The TV page's own server. Its reports are answered 204 even when they are dropped, and the media
// and clip routes use the same handlers as the control server's.
void registerTVRoutes(App& app) {
  auto& srv = app.tv;
  srv.limitBody("/report", {reportBodyLimit, 204, ""});
  srv.limitBody("/level", {levelBodyLimit, 204, ""});
  srv.limitBody("/jserr", {jsErrBodyLimit, 204, ""});
  srv.Get("/tv", [&app](const httplib::Request&, httplib::Response& res) { answerTVPage(app.tvPageKey, res); });
  webFolders(srv, "tv|shared");
  srv.Get("/events", [&app](const httplib::Request& req, httplib::Response& res) {
    // Opening a TV stream retires the TV page before it; only a page this
    // run served may do that.
    if (!sameSecret(req.get_param_value("key"), app.tvPageKey))
      return writeText(res, 403, "403 forbidden: not one of Velmora's own pages\n");
    std::string id = req.get_param_value("id");
    // The id is captured by value, so the function carries its own copy and does not lean on this
    // handler's locals.
    app.hub.serve(
        "tv", [&app, id](const Hub::SendFn& send) { app.engine->TVHello(id, send); }, res);
  });
  anyMethod(srv, "/report", [&app](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    if (req.body.size() > reportBodyLimit) return;
    if (auto r = decodeText<TvReport>(req.body)) app.engine->Report(*r);
  });
  // Only shows that the server answers; unlike /api/health on the control server it reads no body.
  anyMethod(srv, "/health", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // Passes the level on to the control pages as a "lvl" event without going through the engine or
  // the store, so it costs no save. A body that is not JSON is dropped.
  anyMethod(srv, "/level", [&app](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    if (req.body.size() > levelBodyLimit) return;
    if (auto j = parseJson(req.body)) app.hub.send("control", "lvl", *j);
  });
  anyMethod(srv, "/jserr",
            [&app](const httplib::Request& req, httplib::Response& res) { pageError(app, "TV page", req, res); });
  srv.Get(R"(/media/.*)",
          [&app](const httplib::Request& req, httplib::Response& res) { handleMedia(app.lib, req, res); });
  srv.Get(R"(/clip/.*)",
          [&app](const httplib::Request& req, httplib::Response& res) { app.pads->serveClip(req, res); });
  anyMethod(srv, "/fullscreen", [&app](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    // Other methods get the same 204 but flip nothing.
    if (req.method != "POST") return;
    bool windowed;
    {
      std::lock_guard lock(app.tvOpenerMu);
      // Flipped and copied under one lock, so two requests close together each log the state they
      // made: from false the first logs "leaves full screen", the second "goes back to full
      // screen".
      windowed = app.tvWindowed = !app.tvWindowed;
    }
    logf("tv: the lyrics window {} (double-click)", windowed ? "leaves full screen" : "goes back to full screen");
  });
}

}  // namespace velmora
