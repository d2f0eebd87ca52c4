#pragma once
// The real program for the benchmarks that measure what a KJ feels: a data
// folder with a show and library folders in it, the program started on it
// headless, and its HTTP answers (Linux: fork, exec, /proc).
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "show/store.hpp"
#include "show_fixture.hpp"

namespace velmora::bench {

// A data folder under /tmp holding a show of the given size, with the library
// folders set; removed when it goes.
struct DataFolder {
  std::filesystem::path dir;
  std::vector<std::string> singerIds;  // of the active venue, in rotation order
  DataFolder(const std::string& name, ShowSize size, std::vector<std::string> karaokeDirs = {},
             std::vector<std::string> musicDirs = {})
      : dir(std::filesystem::temp_directory_path() / ("velmora-bench-" + name + "-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto store = Store::open((dir / "tarnwick-state.json").string());
    store->Update([&](State& st) -> Result<> {
      fillShow(st, size);
      st.settings.karaokeDirs = karaokeDirs;
      st.settings.musicDirs = musicDirs;
      return {};
    });
    store->saveNow();
    State st = store->Snapshot();
    for (const Singer& s : st.venues.at(0).singers) singerIds.push_back(s.id);
  }
  ~DataFolder() { std::filesystem::remove_all(dir); }
  // How many scans the program has logged as finished.
  int scansDone() const {
    std::ifstream log(dir / "tarnwick.log");
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line.find("library: ") != std::string::npos;
    return n;
  }
};

// Ports of this process's own, away from the tests' fixed ones.
inline int benchPort(int k) { return 31000 + int(getpid() % 4000) * 2 + k * 8000; }

// A client as the pages' browser is one: keep-alive, and TCP_NODELAY on the
// client's side, so only the server's side can add a delayed acknowledgement.
inline httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_tcp_nodelay(true);
  c.set_keep_alive(true);
  return c;
}

inline bool answers(int port, const char* path) {
  httplib::Client c("127.0.0.1", port);
  c.set_tcp_nodelay(true);
  auto r = c.Get(path);
  return r && r->status < 300;
}

// The program, started headless on the data folder.
struct RealProgram {
  pid_t pid = -1;
  int port = 0, tvport = 0;

  RealProgram(const std::string& binary, const DataFolder& data, int ctlPort) : port(ctlPort), tvport(ctlPort + 1) {
    pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stderr);
      std::string p = std::to_string(port), t = std::to_string(tvport), d = data.dir.string();
      execl(binary.c_str(), binary.c_str(), "-headless", "-data", d.c_str(), "-port", p.c_str(), "-tvport", t.c_str(),
            nullptr);
      _exit(127);
    }
  }
  ~RealProgram() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Both servers answer a request (the TV server's /health, the control
  // server's /api/ping); false when the program has gone.
  bool waitUntilAnswering() const {
    while (!(answers(port, "/api/ping") && answers(tvport, "/health"))) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Resident memory (VmRSS) in MiB.
  double residentMiB() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
  }
};

}  // namespace velmora::bench
