// /events on the wire: the retry line, the hello before queued events, pings
// on a quiet stream, every stream of a label served, and a gone page removed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "shell/http_server.hpp"
#include "shell/hub.hpp"

using namespace velmora;

namespace {

struct HubServer {
  Hub hub;
  HttpServer srv;
  std::thread thread;
  int port = 0;
  // Pings long enough by default that a busy machine sends the test's event first.
  explicit HubServer(std::chrono::milliseconds ping = std::chrono::milliseconds(500)) : hub(ping) {
    srv.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      hub.serve(
          "control",
          [](const Hub::SendFn& send) {
            send("view", Json{{"hello", true}});
          },
          res);
    });
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HubServer() {
    srv.stop();
    thread.join();
  }
  // Reads the stream until `until` says stop or the time is up.
  std::string read(const std::function<bool(const std::string&)>& until, int ms = 60'000) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(ms / 1000 + 1, 0);
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    c.Get("/events", [&](const char* d, size_t n) {
      got.append(d, n);
      return !until(got) && std::chrono::steady_clock::now() < deadline;
    });
    return got;
  }
};

// Polls cond for up to a minute: only a hang, never a busy machine, runs out.
bool waitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 6000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

TEST(HubStreams, HelloThenEventsThenPingsAndTheStreamGoesWithThePage) {
  HubServer s;
  std::string got;
  std::thread reader(
      [&] { got = s.read([](const std::string& g) { return g.find(": ping\n\n") != std::string::npos; }); });
  ASSERT_TRUE(waitFor([&] { return s.hub.count("control") == 1; }));
  s.hub.send("control", "view", Json{{"n", 1}});
  s.hub.send("tv", "deck", Json{{"n", 2}});  // another label: not this stream
  reader.join();
  EXPECT_TRUE(got.starts_with("retry: 1000\n\nevent: view\ndata: {\"hello\":true}\n\nevent: view\ndata: {\"n\":1}\n\n"))
      << got;
  EXPECT_EQ(got.find("deck"), std::string::npos);
  EXPECT_TRUE(waitFor([&] { return s.hub.count("control") == 0; }));
}

TEST(HubStreams, TwoPagesOfALabelBothReceiveEveryEvent) {
  HubServer s;
  std::string a, b;
  auto until = [](const std::string& g) { return g.find("\"n\":3") != std::string::npos; };
  std::thread ra([&] { a = s.read(until); }), rb([&] { b = s.read(until); });
  ASSERT_TRUE(waitFor([&] { return s.hub.count("control") == 2; }));
  for (int i = 1; i <= 3; ++i) s.hub.send("control", "view", Json{{"n", i}});
  ra.join();
  rb.join();
  for (const auto* got : {&a, &b})
    for (int i = 1; i <= 3; ++i) EXPECT_NE(got->find("{\"n\":" + std::to_string(i) + "}"), std::string::npos);
}

// A page that goes lets its stream's thread go at once, not at the next ping.
TEST(HubStreams, AStreamEndsWhenItsPageGoesEvenWithoutTraffic) {
  HubServer s(std::chrono::hours(1));
  s.read([](const std::string& g) { return g.find("hello") != std::string::npos; });
  EXPECT_TRUE(waitFor([&] { return s.hub.count("control") == 0; }));
}

}  // namespace
