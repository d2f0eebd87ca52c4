// Start-up to both listeners accepting, with a show of 40 singers and 200
// regulars in the data folder: the median of 20 starts of the real program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "show/store.hpp"
#include "show_fixture.hpp"

using namespace velmora;
using Clock = std::chrono::steady_clock;

static bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : "build/src/app/velmora";
  auto dir = std::filesystem::temp_directory_path() / ("velmora-bench-start-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    auto store = Store::open((dir / "tarnwick-state.json").string());
    store->Update([](State& st) -> Result<> {
      bench::fillShow(st);
      return {};
    });
    store->saveNow();
  }
  std::vector<double> ms;
  for (int run = 0; run < 20; ++run) {
    int port = 27480 + run * 2, tvport = port + 1;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stderr);
      std::string p = std::to_string(port), t = std::to_string(tvport);
      execl(binary.c_str(), binary.c_str(), "-headless", "-data", dir.c_str(), "-port", p.c_str(), "-tvport", t.c_str(),
            nullptr);
      _exit(127);
    }
    while (!(accepts(port) && accepts(tvport))) usleep(200);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("start-up to both listeners accepting: median %.1f ms, min %.1f ms, max %.1f ms (20 runs)\n",
              ms[ms.size() / 2], ms.front(), ms.back());
  std::filesystem::remove_all(dir);
}
