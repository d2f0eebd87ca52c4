// A command as the control page sends it, to the view arriving: the real
// program with 40 singers and 200 regulars, 1, 10 and 50 open /events streams,
// and a POST /api/cmd ("away" for a singer, which changes the rotation) on a
// kept-alive connection; timed from just before the POST until every stream
// holds the whole new view. The saver writes 150 ms after each change, so with
// commands 40 to 240 ms apart its saves fall among the measurements, as they do
// on a night. Both ends of the client have TCP_NODELAY; the server's side is
// whatever the program sets.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "real_program.hpp"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

// One /events stream: counts the complete view events it has read.
struct Stream {
  std::mutex& mu;
  std::condition_variable& cv;
  int views = 0;  // guarded by mu
  std::thread thread;
  std::atomic<bool> stop{false};

  Stream(int port, std::mutex& m, std::condition_variable& c) : mu(m), cv(c) {
    thread = std::thread([this, port] {
      auto client = bench::client(port);
      std::string buf;
      size_t scanned = 0;
      client.Get("/events", [&](const char* data, size_t n) {
        buf.append(data, n);
        for (size_t end; (end = buf.find("\n\n", scanned)) != std::string::npos; scanned = 0) {
          bool view = buf.compare(0, 11, "event: view") == 0;
          buf.erase(0, end + 2);
          if (!view) continue;
          std::lock_guard lock(mu);
          ++views;
          cv.notify_all();
        }
        scanned = buf.empty() ? 0 : buf.size() - 1;
        return !stop.load();
      });
    });
  }
};

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : "build/src/app/velmora";
  bench::DataFolder data("push", {40, 200});
  bench::RealProgram program(binary, data, bench::benchPort(0));
  if (!program.waitUntilAnswering()) return std::fprintf(stderr, "the program did not start\n"), 1;
  std::mt19937 rng(7);

  for (int count : {1, 10, 50}) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < count; ++i) streams.push_back(std::make_unique<Stream>(program.port, mu, cv));
    auto allHave = [&](int n) {
      return std::all_of(streams.begin(), streams.end(), [&](const auto& s) { return s->views >= n; });
    };
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return allHave(1); });  // the hello
    }
    auto ctl = bench::client(program.port);
    std::vector<double> toAll, answered;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40 + rng() % 200));
      int before;
      {
        std::lock_guard lock(mu);
        before = (*std::min_element(streams.begin(), streams.end(), [](const auto& a, const auto& b) {
                   return a->views < b->views;
                 }))->views;
        for (auto& s : streams) s->views = before;
      }
      std::string body = R"({"cmd":"away","id":")" + data.singerIds[size_t(i) % data.singerIds.size()] + R"("})";
      // The answer waits for the change to be on the disk; the view goes out
      // before that, so the two are timed apart: the POST on its own thread.
      auto t0 = Clock::now();
      auto post = std::async(std::launch::async, [&] {
        auto res = ctl.Post("/api/cmd", body, "application/json");
        answered.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        return res && res->status == 200;
      });
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return allHave(before + 1); });
        toAll.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      if (!post.get()) return std::fprintf(stderr, "the command failed\n"), 1;
    }
    std::printf(
        "%2d streams: POST to the view on every stream: median %.2f ms, p90 %.2f ms, max %.2f ms; POST "
        "answered: median %.2f ms (100 commands)\n",
        count, at(toAll, 0.5), at(toAll, 0.9), at(toAll, 1), at(answered, 0.5));
    std::fflush(stdout);
    for (auto& s : streams) s->stop = true;
    // A stream ends at its next event or ping; one more view ends them all.
    ctl.Post("/api/cmd", R"({"cmd":"away","id":")" + data.singerIds[0] + R"("})", "application/json");
    for (auto& s : streams) s->thread.join();
  }
}
