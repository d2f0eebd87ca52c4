// send to 10 open /events streams on loopback: how long send takes (it must
// never wait) and how long until the event reaches each reader.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/http_server.hpp"
#include "shell/hub.hpp"

using namespace velmora;
using Clock = std::chrono::steady_clock;

int main() {
  Hub hub;
  httplib::Server srv;
  srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
  srv.Get("/events", [&](const httplib::Request&, httplib::Response& res) { hub.serve("control", nullptr, res); });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread server([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  constexpr int readers = 10, events = 500;
  std::mutex mu;
  std::vector<double> latencies;  // microseconds
  std::atomic<long long> sentAt{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r)
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      int seen = 0;
      c.Get("/events", [&](const char* data, size_t n) {
        std::string_view chunk(data, n);
        for (size_t at = 0; (at = chunk.find("event: tick", at)) != std::string_view::npos; at += 11) {
          double us = double(Clock::now().time_since_epoch().count() - sentAt.load()) / 1000.0;
          std::lock_guard lock(mu);
          latencies.push_back(us);
          ++seen;
        }
        return seen < events;
      });
    });
  while (hub.count("control") < readers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::vector<double> sendTimes;
  for (int i = 0; i < events; ++i) {
    auto t0 = Clock::now();
    sentAt = t0.time_since_epoch().count();
    hub.send("control", "tick", Json{{"i", i}, {"pad", std::string(200, 'x')}});
    sendTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& t : threads) t.join();
  srv.stop();
  server.join();

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto p99 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() * 99 / 100];
  };
  std::printf("send: median %.1f us, p99 %.1f us (%zu sends)\n", median(sendTimes), p99(sendTimes), sendTimes.size());
  std::printf("arrival at %d readers: median %.1f us, p99 %.1f us (%zu deliveries)\n", readers, median(latencies),
              p99(latencies), latencies.size());
}
