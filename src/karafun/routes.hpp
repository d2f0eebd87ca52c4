#pragma once
// The KaraFun link's routes: the TV page's /kf/lib.js, /kf/session,
// /kf/fresh, /kf/durs and /kflog, and the control screen's /api/kfsearch.
// The remote code is read from the settings at each request, so a code
// changed in Settings counts from the next request on.
#include <chrono>
#include <string>

#include "karafun/catalogue.hpp"
#include "karafun/remote_library.hpp"
#include "karafun/web_client.hpp"

namespace velmora {

class HttpServer;
class Store;

// What the routes share for the whole run: the site, the duration cache and
// the remote library's cache.
struct KaraFun {
  // webBase: -kfweb; libSource: -kflib; the library's copy goes into the
  // data folder's "cache".
  KaraFun(std::string webBase, std::string libSource, const std::string& dataDir,
          std::chrono::milliseconds limit = kfRequestLimit);
  KfSite site;
  KfDurations durations;
  KfRemoteLibrary library;
};

void kfRoutes(HttpServer& tv, HttpServer& ctl, const Store& store, KaraFun& kf);

}  // namespace velmora
