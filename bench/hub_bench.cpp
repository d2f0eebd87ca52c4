// send of real views to 10 open /events streams on loopback: how long send
// takes (it must never wait) and how long until the whole event has reached
// each reader. The views are the control screen's, of 40 singers and 200
// regulars and of 300 singers and 2,000 regulars; the server is set up as
// the program's own are.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "shell/http_server.hpp"
#include "shell/hub.hpp"
#include "show_fixture.hpp"

using namespace velmora;
using Steady = std::chrono::steady_clock;

namespace {

// The control view of a show of that size, as compact JSON text.
std::string viewOf(bench::ShowSize size) {
  auto dir = std::filesystem::temp_directory_path() / ("velmora-bench-hub-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string text;
  {
    auto store = Store::open((dir / "tarnwick-state.json").string());
    store->Update([&](State& st) -> Result<> {
      bench::fillShow(st, size);
      return {};
    });
    Library lib;
    Hub hub;
    RealClock clock;
    Engine engine(*store, lib, hub, clock, 350);
    text = engine.viewText();
  }
  std::filesystem::remove_all(dir);
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 99 / 100];
}

void measure(const char* what, const std::string& view, int events) {
  Hub hub;
  HttpServer srv;
  int port = 0;
  for (port = 28400; port < 28500; ++port) {
    configureServer(srv, guardFor(port));
    if (bindServer(srv, port)) break;
  }
  srv.Get("/events", [&](const httplib::Request&, httplib::Response& res) { hub.serve("control", nullptr, res); });
  std::thread server([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  constexpr int readers = 10;
  std::mutex mu;
  std::vector<double> latencies;  // microseconds, to the end of the event
  std::atomic<long long> sentAt{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r)
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_tcp_nodelay(true);
      int seen = 0;
      std::string buf;
      size_t scanned = 0;
      c.Get("/events", [&](const char* data, size_t n) {
        buf.append(data, n);
        for (size_t end; (end = buf.find("\n\n", scanned)) != std::string::npos; scanned = 0) {
          bool view = buf.compare(0, 11, "event: view") == 0;
          buf.erase(0, end + 2);
          if (!view) continue;
          double us = double(Steady::now().time_since_epoch().count() - sentAt.load()) / 1000.0;
          std::lock_guard lock(mu);
          latencies.push_back(us);
          ++seen;
        }
        scanned = buf.size() > 0 ? buf.size() - 1 : 0;
        return seen < events;
      });
    });
  while (hub.count("control") < readers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::vector<double> sendTimes;
  for (int i = 0; i < events; ++i) {
    auto t0 = Steady::now();
    sentAt = t0.time_since_epoch().count();
    hub.sendEncoded("control", "view", view);
    sendTimes.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
    // The next view once every reader has this one (or after 50 ms).
    for (int w = 0; w < 50; ++w) {
      {
        std::lock_guard lock(mu);
        if (latencies.size() >= size_t(readers) * size_t(i + 1)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& t : threads) t.join();
  srv.stop();
  server.join();
  std::printf(
      "%s, view of %.0f KB: send median %.1f us, p99 %.1f us; arrival of the whole view at %d readers: median "
      "%.0f us, p99 %.0f us (%zu deliveries)\n",
      what, double(view.size()) / 1000, median(sendTimes), p99(sendTimes), readers, median(latencies), p99(latencies),
      latencies.size());
  std::fflush(stdout);
}

}  // namespace

int main() {
  measure("40 singers, 200 regulars", viewOf({40, 200}), 300);
  measure("300 singers, 2,000 regulars", viewOf({300, 2000}), 100);
}
