#pragma once
// KaraFun's remote-control library, the script the TV page runs to join
// KaraFun's session, kept as a copy in the data folder's cache: fresh for 7
// days from its file's time, refreshed from the -kflib source after that, and
// replaced only by a plausible new copy (more than 100 bytes), so a failed
// refresh keeps the old one in use.
#include <chrono>
#include <string>

#include "base/sync.hpp"
#include "karafun/web_client.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmora {

class KfRemoteLibrary {
 public:
  static constexpr std::chrono::seconds freshFor{7 * 24 * 3600};
  static constexpr size_t plausibleBytes = 100;  // a copy must be longer than this
  static constexpr size_t fileCap = size_t(8) << 20;

  // source: an address (it begins with "http") fetched through web, else a
  // file; cacheFile: where the copy is kept.
  KfRemoteLibrary(const KfWebClient& web, std::string source, std::string cacheFile);

  // The whole request runs under the library's lock, a fetch included, so
  // the library is fetched at most once at a time.
  void serveKfLib(const httplib::Request& req, httplib::Response& res);

 private:
  Result<std::string> fetch() const;
  // The cache file as the answer; false, with nothing answered, when it
  // cannot be opened.
  bool serveCache(const httplib::Request& req, httplib::Response& res) const;

  const KfWebClient& web_;
  const std::string source_;
  const std::string cacheFile_;
  Mutex mu_;  // the remote-library lock: one request at a time, and the cache file with it
};

}  // namespace velmora
