/*
 * Connects the KaraFun link to the two web servers: the TV page gets the library, session,
 * durations and log routes, and the control screen gets the search. The handlers only unpack
 * parameters and write answers; the work is done by the catalogue functions and the library
 * object. They hold references to the store and the shared KaraFun state, so both must outlive the
 * servers' use of these routes.
 */
#include "karafun/routes.hpp"

#include <charconv>

#include "base/strings.hpp"
#include "shell/http_answers.hpp"
#include "shell/http_server.hpp"
#include "shell/log.hpp"
#include "show/store.hpp"

namespace velmora {

namespace {

constexpr size_t kfLogRead = 400;
// Longer notes are cut to what is read; far longer bodies are not ours.
constexpr size_t kfLogBodyLimit = 4096;

// A whole number, or 0 for anything else.
long long offsetOf(const std::string& text) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be used up: "40" gives 40, while "40x", "-1", an empty text or a number
  // too large for the type gives 0.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return 0;
  return n;
}

void writeError(httplib::Response& res, int status, const Error& e) {
  writeJSON(res, Json{{"error", e.text}});
  res.status = status;
}

// A note of the bridge as one line of the log: line breaks and other control
// characters become blanks, so a page cannot write lines of its own.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return trim(out);
}

}  // namespace

// The library keeps a reference to site.web, so site has to be declared before it and this object
// must stay where it was built.
KaraFun::KaraFun(std::string webBase, std::string libSource, const std::string& dataDir,
                 std::chrono::milliseconds limit)
    : site{KfWebClient(limit), std::move(webBase)},
      library(site.web, std::move(libSource), dataDir + "/cache/webkcs.min.js") {}

void kfRoutes(HttpServer& tv, HttpServer& ctl, const Store& store, KaraFun& kf) {
  tv.Get("/kf/lib.js", [&kf](const httplib::Request& req, httplib::Response& res) { kf.library.serveKfLib(req, res); });
  tv.Get("/kf/session", [&](const httplib::Request&, httplib::Response& res) {
    auto info = kfSession(kf.site, store.Settings().kfCode);
    if (!info) return writeError(res, 502, info.error());
    writeJSON(res, toJson(*info));
  });
  tv.Get("/kf/fresh", [&](const httplib::Request& req, httplib::Response& res) {
    auto url = kfFresh(kf.site, store.Settings().kfCode, req.get_param_value("hash"));
    if (!url) return writeError(res, 502, url.error());
    writeJSON(res, Json{{"kcs_url", *url}});
  });
  tv.Get("/kf/durs", [&](const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> ids;
    for (const auto& id : split(req.get_param_value("ids"), ','))
      if (auto t = trim(id); !t.empty()) ids.push_back(std::move(t));
    writeJSON(res, toJson(kf.durations.ask(kf.site, store.Settings().kfCode, ids)));
  });
  tv.limitBody("/kflog", {kfLogBodyLimit, 204, ""});
  tv.Post("/kflog", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    if (auto note = oneLine(cutBytes(req.body, kfLogRead)); !note.empty()) logf("kf: {}", note);
  });
  ctl.Get("/api/kfsearch", [&](const httplib::Request& req, httplib::Response& res) {
    auto songs = kfSearch(kf.site, store.Settings().kfCode, trim(req.get_param_value("q")),
                          offsetOf(req.get_param_value("offset")));
    // A failed search still carries an empty items list next to the error text, so the key is
    // there either way.
    if (!songs) return writeJSON(res, Json{{"error", songs.error().text}, {"items", Json::array()}});
    writeJSON(res, Json{{"items", toJson(*songs)}});
  });
}

}  // namespace velmora
