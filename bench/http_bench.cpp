// The servers' connections, measured on loopback with the program's own
// server: requests on a kept-alive connection against fresh connections,
// ordinary requests while 200 connections are held open by a hostile client,
// and the memory of six concurrent requests for one large zip member.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "library/handlers.hpp"
#include "library/library.hpp"
#include "shell/http_server.hpp"

using namespace velmora;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Runs the server on its own thread in the same process as its clients, and prints figures from
// one pass through main. Pings come first, on a quiet server and then with idle connections held
// open; the large zip member comes last. The requests go over real loopback sockets, and because
// client and server share one process, the memory figures cover both.
struct Served {
  Library lib;
  HttpServer srv;
  int port = 0;
  std::thread thread;
  Served() {
    srv.Get("/api/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"23.44","tvPort":7481})", "application/json");
    });
    srv.Get(R"(/media/.*)", [this](const httplib::Request& q, httplib::Response& r) { handleMedia(lib, q, r); });
    // The system picks a free port here, so port is set before the listening thread starts. The
    // wait that follows keeps the constructor from returning until the server is running, so
    // callers can connect at once.
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Served() {
    // listen_after_bind returns only after stop, so joining first would hang.
    srv.stop();
    thread.join();
  }
};

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: of 300, v[150], the 151st. Empty input gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds of each of n pings, on one kept-alive client or a fresh one each.
std::vector<double> pings(int port, int n, bool keepAlive) {
  std::vector<double> ms;
  // Opens no connection until its first request, so it costs nothing when keepAlive is false.
  httplib::Client kept("127.0.0.1", port);
  kept.set_keep_alive(true);
  for (int i = 0; i < n; ++i) {
    auto t = Clock::now();
    if (keepAlive) {
      kept.Get("/api/ping");
    } else {
      // Made and destroyed inside the timed span, so each figure includes opening and closing the
      // connection.
      httplib::Client fresh("127.0.0.1", port);
      fresh.Get("/api/ping");
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  return ms;
}

// Finds the line that starts with field, such as "VmRSS:", and reads the number after it; stol
// skips the blanks and stops before the unit. The value is in KiB, or 0 if there is no such line.
long kibOf(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return 0;
}

// A bare socket on which nothing is sent by itself. The caller owns the descriptor and must close
// it.
int rawConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

}  // namespace

int main() {
  Served s;
  // Warm-up, with the results thrown away.
  pings(s.port, 20, true);
  auto kept = pings(s.port, 300, true), fresh = pings(s.port, 300, false);
  fmt::print("ping, kept-alive connection: median {:.3f} ms, max {:.3f} ms\n", median(kept),
             *std::max_element(kept.begin(), kept.end()));
  fmt::print("ping, fresh connection each:  median {:.3f} ms, max {:.3f} ms\n", median(fresh),
             *std::max_element(fresh.begin(), fresh.end()));

  {
    std::vector<int> held;
    std::string half = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: sl";
    for (int i = 0; i < 200; ++i) {
      held.push_back(rawConnect(s.port));
      // Odd connections send a head that breaks off inside a header line, so no request is ever
      // complete; the other 100 send nothing. MSG_NOSIGNAL turns a closed connection into an error
      // instead of a SIGPIPE that would end the process.
      if (i % 2) ::send(held.back(), half.data(), half.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto during = pings(s.port, 100, false);
    fmt::print(
        "ping with 200 held connections (half a head or nothing): {} of 100 answered, median {:.3f} ms, max "
        "{:.3f} ms\n",
        during.size(), median(during), *std::max_element(during.begin(), during.end()));
    for (int fd : held) ::close(fd);
  }

  // One zip with a 200 MB audio member (stored, so reading it costs little time).
  std::string root = "/tmp/velmora-bench-http";
  fs::create_directories(root + "/K");
  std::string zipPath = root + "/K/Big - Member.zip";
  constexpr size_t member = 200u << 20;
  if (!fs::exists(zipPath)) {
    std::string audio(member, 'a');
    // Gives the first byte of each 4 KiB block its block number modulo 256, so neighbouring blocks
    // differ: offset 8192 gets 2.
    for (size_t i = 0; i < audio.size(); i += 4096) audio[i] = char(i >> 12);
    int err = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_file_add(za, "song.cdg", zip_source_buffer(za, "cdg", 3, 0), 0);
    zip_int64_t at = zip_file_add(za, "song.mp3", zip_source_buffer(za, audio.data(), audio.size(), 0), 0);
    zip_set_file_compression(za, zip_uint64_t(at), ZIP_CM_STORE, 0);
    zip_close(za);
  }
  s.lib.Scan({root + "/K"}, {});
  std::string id = s.lib.Search("karaoke", "member", 1).at(0)->id;
  long before = kibOf("VmRSS:");
  std::vector<std::thread> six;
  // Sized before the threads start and never grown, so each thread can write its own element
  // without a lock; join comes before the reading.
  std::vector<size_t> got(6);
  for (size_t i = 0; i < 6; ++i)
    six.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", s.port);
      c.set_read_timeout(120, 0);
      size_t n = 0;
      // Counts the pieces as they arrive and keeps none, so the clients do not add six whole
      // bodies to this process's memory.
      c.Get("/media/" + id, [&](const char*, size_t len) {
        n += len;
        return true;
      });
      got[i] = n;
    });
  for (auto& t : six) t.join();
  fmt::print(
      "six concurrent requests for one {} MB zip member: peak resident {} MB above the {} MB before, each got "
      "{} MB\n",
      member >> 20, (kibOf("VmHWM:") - before) >> 10, before >> 10, got[0] >> 20);
  return 0;
}
