#pragma once
// A KaraFun web site in the test's own process, on 127.0.0.1: each test sets
// what its paths answer and reads back every request the site saw.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ids.hpp"

namespace velmora::testing {

struct Hit {
  std::string method;
  std::string path;
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;
  std::vector<std::pair<std::string, std::string>> form;  // a multipart form's fields, in their order
};

class FakeSite {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeSite() {
    auto record = [this](const httplib::Request& req, httplib::Response& res, Hit hit) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        hits_.push_back(std::move(hit));
        for (const auto& [path, handler] : routes_)
          if (path == req.path) h = handler;
      }
      if (h)
        h(req, res);
      else
        res.status = 404;
    };
    auto hitOf = [](const httplib::Request& req) { return Hit{req.method, req.path, req.target, {}, req.headers, {}}; };
    srv_.Get(".*", [=](const httplib::Request& req, httplib::Response& res) { record(req, res, hitOf(req)); });
    // A multipart form read field by field, so that their order shows.
    srv_.Post(".*", [=](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      Hit hit = hitOf(req);
      auto keep = [&](const char* data, size_t n) {
        (hit.form.empty() ? hit.body : hit.form.back().second).append(data, n);
        return true;
      };
      if (req.is_multipart_form_data())
        read(
            [&](const httplib::MultipartFormData& field) {
              hit.form.emplace_back(field.name, "");
              return true;
            },
            keep);
      else
        read(keep);
      record(req, res, std::move(hit));
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    for (int i = 0; i < 12'000 && !srv_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeSite() {
    srv_.stop();
    thread_.join();
  }
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  // What a path answers (the last handler set for it wins).
  void on(const std::string& path, Handler h) {
    std::lock_guard lock(mu_);
    routes_.emplace_back(path, std::move(h));
  }
  void answer(const std::string& path, std::string body, int status = 200,
              std::string type = "text/html; charset=utf-8") {
    on(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }
  std::vector<Hit> hits() const {
    std::lock_guard lock(mu_);
    return hits_;
  }
  std::vector<Hit> hitsOf(const std::string& path) const {
    std::vector<Hit> out;
    for (auto& h : hits())
      if (h.path == path) out.push_back(h);
    return out;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Hit> hits_;
  std::vector<std::pair<std::string, Handler>> routes_;
};

// A folder of its own under the system's temporary folder, removed at the end.
struct ScratchDir {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("velmora-kf-" + velmora::randomHex(6));
  ScratchDir() { std::filesystem::create_directories(path); }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace velmora::testing
