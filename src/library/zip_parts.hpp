#pragma once
// The CDG and audio members of zip songs. The TV page fetches a song's audio
// and CDG separately and again when it seeks or restarts, so members are read
// into memory once and kept: at most 4, the song on the deck and the one before.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/sync.hpp"
#include "library/item.hpp"

namespace velmora {

struct MemFile {
  std::string b;     // the member's bytes
  std::string name;  // its name inside the archive
};

struct ZipMember {
  std::shared_ptr<const MemFile> file;
  std::chrono::system_clock::time_point at;  // the last use, which this one is
};

class ZipCache {
 public:
  static constexpr size_t capacity = 4;
  explicit ZipCache(size_t memberCap) : memberCap_(memberCap) {}

  // part "cdg" or "audio" of a zip item, from the cache or from the archive.
  // The archive is read without the lock, once: requests that come while a
  // member is being read wait for that read and share its bytes. A member
  // larger than the cap is refused, never served cut short.
  Result<ZipMember> part(const Item& item, std::string_view part);
  // "id|part" of the members held, for the tests.
  std::vector<std::string> keys() const;
  // Called at each read of an archive, for the tests; set before any request.
  void setReadHook(std::function<void()> hook) { readHook_ = std::move(hook); }

 private:
  struct Entry {
    std::shared_ptr<const MemFile> file;
    std::chrono::system_clock::time_point at;
    uint64_t use = 0;  // orders uses that fall on the same clock reading
  };

  using Reading = std::shared_future<Result<std::shared_ptr<const MemFile>>>;

  size_t memberCap_;
  std::function<void()> readHook_;
  mutable Mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_ VELMORA_GUARDED_BY(mu_);
  std::map<std::string, Reading, std::less<>> reading_ VELMORA_GUARDED_BY(mu_);  // reads under way
  uint64_t uses_ VELMORA_GUARDED_BY(mu_) = 0;
};

}  // namespace velmora
