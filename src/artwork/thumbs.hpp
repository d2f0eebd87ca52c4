#pragma once
// Opening-screen thumbnails of CDG songs: the pictures in the thumbs folder,
// the set of ids that have one, the background job that makes them after each
// scan, and the control server's /thumb/<id>.
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "base/error.hpp"
#include "library/item.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmora {

class Library;

// The job's pace: the pause after each song, and how long it sleeps before it
// asks the wait question again.
struct thumbPacing {
  std::chrono::milliseconds between{25};
  std::chrono::milliseconds recheck{2000};
};

class Thumbnails {
 public:
  // dataFolder is the program's data folder; the pictures live in its "thumbs".
  explicit Thumbnails(const std::string& dataFolder, thumbPacing pacing = {});

  // Whether the id has a picture. No until the first job has started.
  bool hasThumb(const std::string& id) const;
  const std::string& folder() const { return folder_; }

 private:
  friend void thumbJob(Thumbnails& thumbs, Library& library, const std::function<bool()>& wait);
  void add(const std::string& id);

  const std::string folder_;
  const thumbPacing pacing_;
  mutable std::shared_mutex setMu_;
  std::unordered_set<std::string> set_;  // guarded by setMu_; only grows
  std::mutex jobMu_;                     // held by the running job, taken without waiting
};

// The first 15 seconds (108,000 bytes) of a song's CDG data: its paired .cdg
// file, or the first .cdg member (any letter case) of its zip.
Result<std::string> readCDGStart(const Item& item);

// Makes the missing pictures of the library's CDG and zip songs, one song at a
// time, pausing while wait() says so. Returns at once when another job runs.
// Start-up runs it under safely("the thumbnails", …) after every scan, with the
// engine's ThumbWait as wait.
void thumbJob(Thumbnails& thumbs, Library& library, const std::function<bool()>& wait);

// /thumb/<id>: the picture with a day's cache lifetime, or 404.
void handleThumb(const Thumbnails& thumbs, const httplib::Request& req, httplib::Response& res);

}  // namespace velmora
