#pragma once
// Folder trees, zips and a running server for the library's tests, all made
// at test time under a temporary folder.
#include <httplib.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "library/handlers.hpp"
#include "library/library.hpp"
#include "shell/http_server.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-library-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test locked must open again before they can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Writes a file (and its folders).
inline std::string put(const std::string& path, std::string_view data = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  return path;
}

struct ZipMemberSpec {
  std::string name;
  std::string data;
};

// A zip archive made with libzip; members are deflated unless store is true.
inline void putZip(const std::string& path, const std::vector<ZipMemberSpec>& members, bool store = false) {
  fs::create_directories(fs::path(path).parent_path());
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& m : members) {
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    zip_int64_t idx = zip_file_add(za, m.name.c_str(), src, ZIP_FL_OVERWRITE);
    ASSERT_GE(idx, 0);
    zip_set_file_compression(za, zip_uint64_t(idx), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first item whose file name (without folders) is name, or nullptr.
inline ItemRef itemNamed(const std::vector<ItemRef>& items, std::string_view name) {
  for (const auto& it : items)
    if (fs::path(it->path).filename() == name) return it;
  return nullptr;
}

inline std::vector<ItemRef> karaokeOf(const Library& lib) {
  std::vector<ItemRef> out;
  lib.Each([&](const ItemRef& it) { out.push_back(it); });
  return out;
}

// The library's routes on 127.0.0.1 and a free port, for as long as it lives.
class TestServer {
 public:
  explicit TestServer(Library& lib) {
    srv_.Get(R"(/media/.*)", [&lib](const httplib::Request& q, httplib::Response& r) { handleMedia(lib, q, r); });
    srv_.Get(R"(/brandlogo/.*)",
             [&lib](const httplib::Request& q, httplib::Response& r) { handleBrandLogo(lib, q, r); });
    srv_.Get("/api/search", [&lib](const httplib::Request& q, httplib::Response& r) { handleSearch(lib, q, r); });
    srv_.Get("/api/playlist", [&lib](const httplib::Request& q, httplib::Response& r) { handlePlaylist(lib, q, r); });
    srv_.Get("/api/playlists", [&lib](const httplib::Request& q, httplib::Response& r) { handlePlaylists(lib, q, r); });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    for (int i = 0; i < 12'000 && !srv_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TestServer() {
    srv_.stop();
    thread_.join();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  int port() const { return port_; }

 private:
  HttpServer srv_;  // as the program serves, with its own handling of ranges
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing
