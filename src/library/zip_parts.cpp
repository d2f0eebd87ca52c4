#include "library/zip_parts.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "library/naming.hpp"
#include "platform/files.hpp"

namespace velmora {

namespace {

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct Member {
  zip_uint64_t index = 0;
  std::string name;
};

struct ZipParts {
  Archive archive;
  std::optional<Member> cdg;    // the first .cdg member in the archive's order
  std::optional<Member> audio;  // the first member with an audio extension
};

std::string zipErrorText(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string text = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return text;
}

Result<ZipParts> zipParts(const std::string& path) {
  // Opened here rather than by libzip so that a pipe in place of the archive
  // cannot block the request.
  auto file = platform::InputFile::openRegular(path);
  if (!file) return std::unexpected(file.error());
  int code = 0;
  // libzip takes the descriptor over only when it opens the archive.
  int fd = file->releaseDescriptor();
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!za) {
    platform::closeDescriptor(fd);
    return fail(zipErrorText(code));
  }
  ZipParts parts{Archive(za), {}, {}};
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n && !(parts.cdg && parts.audio); ++i) {
    const char* name = zip_get_name(za, zip_uint64_t(i), 0);
    if (!name) continue;
    std::string ext = extOf(name);
    if (!parts.cdg && ext == ".cdg") parts.cdg = Member{zip_uint64_t(i), name};
    if (!parts.audio && isAudioExt(ext)) parts.audio = Member{zip_uint64_t(i), name};
  }
  return parts;
}

// The member's bytes; the archive's own sizes are never trusted, so a member
// is read at most to one byte beyond the cap, and one that goes beyond is refused.
Result<std::string> readMember(zip_t* za, zip_uint64_t index, size_t cap) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return fail(zip_strerror(za));
  std::string bytes;
  // The stated size saves regrowing the buffer when it is honest.
  zip_stat_t st;
  if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    bytes.reserve(size_t(std::min<zip_uint64_t>(st.size, cap)) + 1);
  constexpr size_t chunk = 1 << 20;
  while (bytes.size() <= cap) {
    size_t at = bytes.size(), want = std::min(chunk, cap + 1 - at);
    // Within the buffer reserved, and past it only when the data goes on.
    if (bytes.capacity() > at) {
      want = std::min(want, bytes.capacity() - at);
    } else {
      char probe;
      zip_int64_t more = zip_fread(zf, &probe, 1);
      if (more == 0) break;
      if (more < 0) {
        std::string text = zip_file_strerror(zf);
        zip_fclose(zf);
        return fail(text);
      }
      bytes.push_back(probe);
      continue;
    }
    bytes.resize(at + want);
    zip_int64_t got = zip_fread(zf, bytes.data() + at, want);
    if (got < 0) {
      std::string text = zip_file_strerror(zf);
      zip_fclose(zf);
      return fail(text);
    }
    bytes.resize(at + size_t(got));
    if (got == 0) break;
  }
  zip_fclose(zf);
  if (bytes.size() > cap) return fail(fmt::format("the member is larger than {} MB", cap >> 20));
  // A copy to shrink costs the member's size once more; only a buffer grown
  // well past a lying size is worth it.
  if (bytes.capacity() > bytes.size() + bytes.size() / 8 + 4096) bytes.shrink_to_fit();
  return bytes;
}

Result<std::shared_ptr<const MemFile>> readPart(const std::string& path, std::string_view part, size_t cap) {
  auto parts = zipParts(path);
  if (!parts) return std::unexpected(parts.error());
  const auto& member = part == "cdg" ? parts->cdg : parts->audio;
  if (!member) return fail("file does not exist");
  auto bytes = readMember(parts->archive.get(), member->index, cap);
  if (!bytes) return std::unexpected(bytes.error());
  return std::make_shared<const MemFile>(MemFile{std::move(*bytes), member->name});
}

}  // namespace

Result<ZipMember> ZipCache::part(const Item& item, std::string_view part) {
  std::string key = item.id + "|" + std::string(part);
  std::promise<Result<std::shared_ptr<const MemFile>>> mine;
  {
    MutexLock lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.at = std::chrono::system_clock::now();
      it->second.use = ++uses_;
      return ZipMember{it->second.file, it->second.at};
    }
    if (auto it = reading_.find(key); it != reading_.end()) {
      Reading theirs = it->second;
      lock.unlock();
      auto file = theirs.get();
      if (!file) return std::unexpected(file.error());
      return ZipMember{*file, std::chrono::system_clock::now()};
    }
    reading_.emplace(key, mine.get_future().share());
  }
  Result<std::shared_ptr<const MemFile>> file = fail("the archive could not be read");
  try {
    if (readHook_) readHook_();
    file = readPart(item.path, part, memberCap_);
  } catch (const std::bad_alloc&) {
    file = fail("not enough memory to read it");
  }
  mine.set_value(file);

  MutexLock lock(mu_);
  reading_.erase(key);
  if (!file) return std::unexpected(file.error());
  Entry& e = entries_[key];
  e = Entry{*file, std::chrono::system_clock::now(), ++uses_};
  ZipMember out{*file, e.at};
  while (entries_.size() > capacity) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.use < b.second.use; });
    entries_.erase(oldest);
  }
  return out;
}

std::vector<std::string> ZipCache::keys() const {
  MutexLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, e] : entries_) out.push_back(k);
  return out;
}

}  // namespace velmora
