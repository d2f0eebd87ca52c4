/*
 * Asks whatever answers on the local control port for its version and, when that is older than
 * this build's, posts a quit request and retries the caller's listener until the port comes free.
 * A failed request, an oversized body or unusable JSON all read as an empty version, which ends
 * the handshake with false before anything is asked to quit.
 */
#include "app/single_instance.hpp"

#include <httplib.h>

#include <charconv>
#include <thread>

#include "shell/log.hpp"
#include "app/options.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace velmora {

std::string runningVersion(int port) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(2);
  cli.set_read_timeout(2);
  cli.set_write_timeout(2);
  auto res = cli.Get("/api/ping");
  if (!res || res->status != 200 || res->body.size() > 65536) return "";
  auto j = parseJson(res->body);
  if (!j || !j->is_object()) return "";
  auto v = j->find("version");
  return v != j->end() && v->is_string() ? v->get<std::string>() : "";
}

namespace {
// The whole part must be digits: "3b" gives 0, not 3, and so does a number too large for long
// long.
long long part(const std::vector<std::string>& parts, size_t i) {
  if (i >= parts.size()) return 0;
  long long n = 0;
  const auto& s = parts[i];
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}
}  // namespace

bool versionLess(const std::string& a, const std::string& b) {
  auto pa = split(a, '.'), pb = split(b, '.');
  // Parts compare as numbers, so "1.9" is older than "1.10"; "1.2" and "1.2.0" tie and give false.
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long long x = part(pa, i), y = part(pb, i);
    if (x != y) return x < y;
  }
  return false;
}

bool takeOverControlPort(int port, const std::function<bool()>& tryListen) {
  std::string running = runningVersion(port);
  if (running.empty() || !versionLess(running, productVersion)) return false;
  logf("version {} is running - closing it so {} can start", running, productVersion);
  {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(3);
    cli.set_read_timeout(3);
    cli.set_write_timeout(3);
    // The answer is ignored; only tryListen succeeding below counts.
    cli.Post("/api/quit", "", "application/json");
  }
  for (int i = 0; i < 80; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (tryListen()) return true;
  }
  return false;
}

}  // namespace velmora
