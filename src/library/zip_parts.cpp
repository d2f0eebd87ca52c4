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

// The member's bytes up to cap; the archive's own sizes are never trusted.
Result<std::string> readMember(zip_t* za, zip_uint64_t index, size_t cap) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return fail(zip_strerror(za));
  std::string bytes;
  constexpr size_t chunk = 1 << 20;
  while (bytes.size() < cap) {
    size_t at = bytes.size(), want = std::min(chunk, cap - at);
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
  bytes.shrink_to_fit();
  return bytes;
}

}  // namespace

Result<ZipMember> ZipCache::part(const Item& item, std::string_view part) {
  std::string key = item.id + "|" + std::string(part);
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.at = std::chrono::system_clock::now();
      it->second.use = ++uses_;
      return ZipMember{it->second.file, it->second.at};
    }
  }
  auto parts = zipParts(item.path);
  if (!parts) return std::unexpected(parts.error());
  const auto& member = part == "cdg" ? parts->cdg : parts->audio;
  if (!member) return fail("file does not exist");
  auto bytes = readMember(parts->archive.get(), member->index, memberCap_);
  if (!bytes) return std::unexpected(bytes.error());
  auto file = std::make_shared<MemFile>(MemFile{std::move(*bytes), member->name});

  std::lock_guard lock(mu_);
  Entry& e = entries_[key];
  e = Entry{file, std::chrono::system_clock::now(), ++uses_};
  ZipMember out{file, e.at};
  while (entries_.size() > capacity) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.use < b.second.use; });
    entries_.erase(oldest);
  }
  return out;
}

std::vector<std::string> ZipCache::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, e] : entries_) out.push_back(k);
  return out;
}

}  // namespace velmora
