// The store through the real program. Commands answered "ok" survive a kill -9
// at any moment after the answer: a storm of commands from several clients, a
// kill at a random moment, a restart, and every acknowledged change is in the
// show. A quit or a stop signal with nothing new writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../app/process_util.hpp"
#include "base/json.hpp"

using namespace velmora;
using velmora::testing::readAll;
using velmora::testing::TempDir;
using velmora::testing::tempDir;
using velmora::testing::Velmora;

namespace {

constexpr int kills = 200;
constexpr int clients = 4;
constexpr int mostAcksBeforeAKill = 20;

// The show as the restarted program holds it: the state in its first view.
std::optional<Json> shownState(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(20);
  std::string got;
  c.Get("/events", [&](const char* data, size_t n) {
    got.append(data, n);
    auto at = got.find("event: view\ndata: ");
    return at == std::string::npos || got.find("\n\n", at) == std::string::npos;
  });
  auto at = got.find("event: view\ndata: ");
  if (at == std::string::npos) return std::nullopt;
  at += 18;
  auto view = parseJson(got.substr(at, got.find('\n', at) - at));
  if (!view) return std::nullopt;
  return (*view)["state"];
}

TEST(AcknowledgedCommands, SurviveAKillAtAnyMoment) {
  TempDir dir("acks");
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> acksFirst(1, mostAcksBeforeAKill);
  std::uniform_int_distribution<int> pauseMicros(0, 2000);
  std::vector<std::string> acked;  // every name answered "ok" so far
  long long answered = 0;

  for (int round = 0; round <= kills && !HasFailure(); ++round) {
    Velmora v(dir);
    ASSERT_TRUE(v.waitReady()) << "round " << round;
    auto st = shownState(v.port);
    ASSERT_TRUE(st) << "round " << round;
    std::set<std::string> names;
    for (const Json& s : (*st)["venues"][0]["singers"]) names.insert(s["name"].get<std::string>());
    for (const std::string& name : acked) ASSERT_TRUE(names.count(name)) << name << " was answered ok, then lost";
    if (round == kills) break;

    std::mutex mu;
    std::condition_variable cv;
    int acks = 0, running = clients;
    std::atomic<bool> stop = false;
    std::vector<std::thread> storm;
    for (int t = 0; t < clients; ++t)
      storm.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", v.port);
        c.set_read_timeout(20);
        for (int i = 0; !stop; ++i) {
          std::string name = fmt::format("r{}c{}n{}", round, t, i);
          auto r = c.Post("/api/cmd", jsonText(Json{{"cmd", "addSinger"}, {"name", name}}), "application/json");
          if (!r) break;  // the program is gone
          std::lock_guard lock(mu);
          if (r->status == 200 && r->body == "{\"ok\":true}\n") {
            acked.push_back(name);
            ++acks;
          } else {
            ADD_FAILURE() << name << ": " << r->status << " " << r->body;
          }
          cv.notify_all();
        }
        std::lock_guard lock(mu);
        --running;
        cv.notify_all();
      });
    {
      std::unique_lock lock(mu);
      const int want = acksFirst(rng);
      cv.wait(lock, [&] { return acks >= want || running == 0; });
      ASSERT_GT(running, 0) << "the clients stopped before the kill in round " << round;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros(rng)));
    v.kill();
    stop = true;
    for (auto& t : storm) t.join();
    answered = long(acked.size());
  }
  RecordProperty("acknowledged", int(answered));
}

// The backup stays the generation before the file: a quit, or a stop signal,
// after the last change was written leaves both files as they are.
TEST(Quitting, WithNothingNewLeavesTheFilesAlone) {
  for (bool signal : {false, true}) {
    TempDir dir("quit");
    Velmora v(dir);
    ASSERT_TRUE(v.waitReady());
    auto c = v.client();
    for (const char* name : {"Ann", "Bob"}) {
      auto r = c.Post("/api/cmd", jsonText(Json{{"cmd", "addSinger"}, {"name", name}}), "application/json");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->body, "{\"ok\":true}\n");
    }
    const std::string file = readAll(dir + "/tarnwick-state.json"), backup = readAll(dir + "/tarnwick-state.json.bak");
    ASSERT_NE(file.find("\"Bob\""), std::string::npos);  // answered, so on the disk
    ASSERT_EQ(backup.find("\"Bob\""), std::string::npos);
    if (signal)
      ::kill(v.pid, SIGTERM);
    else
      c.Post("/api/quit", "", "application/json");
    EXPECT_EQ(v.waitExit(), 0) << (signal ? "SIGTERM" : "/api/quit");
    EXPECT_EQ(readAll(dir + "/tarnwick-state.json"), file);
    EXPECT_EQ(readAll(dir + "/tarnwick-state.json.bak"), backup) << (signal ? "SIGTERM" : "/api/quit");
  }
}

}  // namespace
