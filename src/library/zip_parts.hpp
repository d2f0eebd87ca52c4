#pragma once
// The CDG and audio members of zip songs. The TV page fetches a song's audio
// and CDG separately and again when it seeks or restarts, so members are read
// into memory once and kept: at most 4, the song on the deck and the one before.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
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
  // The archive is read without the lock; two requests for the same member
  // may both read it, and the later one stays.
  Result<ZipMember> part(const Item& item, std::string_view part);
  // "id|part" of the members held, for the tests.
  std::vector<std::string> keys() const;

 private:
  struct Entry {
    std::shared_ptr<const MemFile> file;
    std::chrono::system_clock::time_point at;
    uint64_t use = 0;  // orders uses that fall on the same clock reading
  };

  size_t memberCap_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;  // guarded by mu_
  uint64_t uses_ = 0;                                  // guarded by mu_
};

}  // namespace velmora
