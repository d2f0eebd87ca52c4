#pragma once
// Runs the real program in a child process for tests, on free ports with a
// temporary data folder, and talks to it over loopback.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace velmora::testing {

// How long a test waits for the program before it gives up: far more than a
// busy two-core machine needs, so that only a program that hangs fails.
constexpr int patienceMs = 60'000;

inline int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

inline std::string tempDir(const std::string& tag) {
  auto dir = std::filesystem::temp_directory_path() /
             ("velmora-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// A temporary folder that goes at the end of its scope. Declared before the
// programs that use it, it outlives them: a copy still writing its log while
// the folder is removed would make the removal fail.
struct TempDir {
  const std::string path;
  explicit TempDir(const std::string& tag) : path(tempDir(tag)) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  operator const std::string&() const { return path; }
  friend std::string operator+(const TempDir& dir, const char* tail) { return dir.path + tail; }
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Velmora {
  std::string data;
  int port = 0, tvport = 0;
  pid_t pid = -1;

  // stderrTo: a descriptor for the child's standard error (default: the file
  // stderr.txt in the data folder).
  Velmora(std::string dataDir, std::vector<std::string> extra = {}, int ctlPort = 0, int stderrTo = -1)
      : data(std::move(dataDir)) {
    port = ctlPort ? ctlPort : freePort();
    tvport = freePort();
    std::vector<std::string> args = {VELMORA_BINARY_DIR "/src/app/velmora",
                                     "-headless",
                                     "-data",
                                     data,
                                     "-port",
                                     std::to_string(port),
                                     "-tvport",
                                     std::to_string(tvport)};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::string err = data + "/stderr.txt";
      if (stderrTo >= 0)
        ::dup2(stderrTo, 2);
      else
        freopen(err.c_str(), "a", stderr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Velmora() { kill(); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(patienceMs / 1000);
    return c;
  }
  httplib::Client tvClient() const {
    httplib::Client c("127.0.0.1", tvport);
    c.set_read_timeout(patienceMs / 1000);
    return c;
  }
  // The key that the TV page served by this run carries; the TV server's
  // event stream refuses any other.
  std::string tvKey() const {
    const std::string marker = "name=\"velmora-page-key\" content=\"";
    auto page = tvClient().Get("/tv");
    if (!page) return {};
    auto at = page->body.find(marker);
    if (at == std::string::npos) return {};
    at += marker.size();
    return page->body.substr(at, page->body.find('"', at) - at);
  }
  // "/events?id=…&key=…" of the TV server, as the TV page opens it.
  std::string tvEvents(const std::string& id) const { return "/events?id=" + id + "&key=" + tvKey(); }
  // Waits until the control server answers; false when the process ended first.
  bool waitReady() {
    for (int i = 0; i < patienceMs / 10; ++i) {
      if (auto r = client().Get("/api/ping"); r && r->status == 200) return true;
      if (exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool exited() {
    if (pid <= 0) return true;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid = -1;
      return true;
    }
    return false;
  }
  // Waits for the process to end; its exit status, or -1 if it never does.
  int waitExit() {
    for (int i = 0; i < patienceMs / 10; ++i) {
      if (exited()) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  std::string log() const { return readAll(data + "/tarnwick.log"); }
  int status = -1;
};

// Holds /events?id=… of the TV server open and keeps what arrives, and posts
// reports as that page: a scripted TV page.
struct TvClient {
  int port;
  std::string id;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::string, Json>> events;
  std::string buffer;
  std::atomic<bool> stop{false};
  httplib::Client client;
  std::thread thread;

  std::string path;

  TvClient(const Velmora& v, std::string name)
      : port(v.tvport), id(std::move(name)), client("127.0.0.1", port), path(v.tvEvents(id)) {
    thread = std::thread([this] {
      // Longer than the 15 s ping: a stream that went quiet must not be
      // dropped and opened again, or events in between would be lost.
      client.set_read_timeout(30, 0);
      while (!stop) {
        client.Get(path, [this](const char* data, size_t n) {
          std::lock_guard lock(mu);
          buffer.append(data, n);
          for (size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
            std::string block = buffer.substr(0, end);
            if (!block.starts_with("event: ")) continue;
            auto nl = block.find('\n');
            auto j = parseJson(block.substr(nl + 7));
            events.emplace_back(block.substr(7, nl - 7), j ? *j : Json());
          }
          cv.notify_all();
          return !stop.load();
        });
      }
    });
  }
  ~TvClient() {
    stop = true;
    client.stop();
    thread.join();
  }
  // The next event with that name, passing over others; nothing if none comes
  // in all the patience.
  std::optional<Json> next(const std::string& name) {
    std::unique_lock lock(mu);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    for (;;) {
      while (!events.empty()) {
        auto e = events.front();
        events.pop_front();
        if (e.first == name) return e.second;
      }
      if (cv.wait_until(lock, deadline) == std::cv_status::timeout && events.empty()) return std::nullopt;
    }
  }
  // A karaoke deck report of this page.
  void report(int token, const std::string& state, double pos) {
    post({{"token", token}, {"state", state}, {"pos", pos}, {"dur", 200}, {"heap", 20}});
  }
  // Any report of this page (its id is added).
  void post(Json r) {
    httplib::Client c("127.0.0.1", port);
    r["id"] = id;
    c.Post("/report", jsonText(r), "application/json");
  }
};

}  // namespace velmora::testing
