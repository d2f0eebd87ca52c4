#pragma once
// An engine with the pads joined, on a real store in a temporary folder, and
// the pad routes on a real server on 127.0.0.1 as the control server has them.
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../engine/engine_fixture.hpp"
#include "base/ids.hpp"
#include "pads/clips.hpp"
#include "pads/pads.hpp"
#include "shell/log.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// The names in a folder, none when it is missing.
inline std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline bool logHas(std::string_view text) {
  for (const auto& line : logTail().last(600))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

struct PadsTest : EngineTest {
  std::unique_ptr<Pads> pads;
  std::string clips;
  HttpServer srv;
  std::thread serving;
  int port = 0;

  // The log keeps its tail only while it has a file.
  std::string logFile = (fs::temp_directory_path() / ("velmora-pads-" + newID() + ".log")).string();

  void SetUp() override {
    setupLog(logFile);
    EngineTest::SetUp();
  }

  void join() override {
    clips = dir + "/clips";
    pads = std::make_unique<Pads>(*store, *engine, hub, clips);
    ASSERT_TRUE(engine->join(pads->subsystem()));
  }

  // The routes as start-up registers them on the control server.
  void serve() {
    srv.limitBody("/api/pad/upload", uploadBodyLimit());
    srv.limitBody("/api/intro/upload", uploadBodyLimit());
    srv.Post("/api/pad/upload", [this](const httplib::Request& q, httplib::Response& r,
                                       const httplib::ContentReader& b) { pads->padUpload(q, r, b); });
    srv.Post("/api/intro/upload", [this](const httplib::Request& q, httplib::Response& r,
                                         const httplib::ContentReader& b) { pads->introUpload(q, r, b); });
    srv.Get(R"(/clip/.*)", [this](const httplib::Request& q, httplib::Response& r) { pads->serveClip(q, r); });
    port = srv.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { srv.listen_after_bind(); });
    for (int i = 0; i < 12'000 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    if (serving.joinable()) {
      srv.stop();
      serving.join();
    }
    EngineTest::TearDown();
    fs::remove(logFile);
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    return c;
  }
  // An upload's answer as JSON (null when there was none).
  Json upload(const std::string& target, const std::string& body, int* status = nullptr) {
    auto res = client().Post(target, body, "audio/mpeg");
    if (!res) return Json();
    if (status) *status = res->status;
    return parseJson(res->body).value_or(Json());
  }
  std::vector<Pad> padList() { return venue().pads; }
};

inline Json failed(std::string_view error) { return Json{{"ok", false}, {"error", error}}; }
inline const Json okAnswer = Json{{"ok", true}};

}  // namespace velmora::testing
