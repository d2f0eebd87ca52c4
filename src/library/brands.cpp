/*
 * Finds a display name, a colour and a logo for a karaoke maker code. Names and colours come from
 * a constant table, logos from image files whose upper-cased names serve as keys. brandFor puts
 * the logo's key in its view, and logoPath turns such a key into a file path. Lookups share mu_,
 * while loadLogos fills a new map without the lock and takes it exclusively just for the swap.
 */
#include "library/brands.hpp"

#include <array>
#include <mutex>

#include "shell/log.hpp"
#include "base/strings.hpp"
#include "library/folders.hpp"
#include "library/naming.hpp"

namespace velmora {

namespace {

struct BrandInfo {
  std::string_view code;
  const char* name;
  const char* color;
};

constexpr std::array<BrandInfo, 15> brandTable = {{
    {"SC", "Sound Choice", "#d6322b"},
    {"DIG", "Sound Choice", "#d6322b"},
    {"SF", "Sunfly", "#f2a900"},
    {"CB", "Chartbuster", "#2b6fd6"},
    {"ASK", "All Star Karaoke", "#3a8dde"},
    {"DK", "DK Karaoke", "#7a4bd1"},
    {"PHM", "Pop Hits Monthly", "#e0457b"},
    {"THM", "Top Hits Monthly", "#1aa39a"},
    {"ZM", "Zoom Karaoke", "#e86a1c"},
    {"KV", "Karaoke Version", "#2c9f5b"},
    {"RSZ", "Radio Starz", "#c0392b"},
    {"SBI", "SBI Karaoke", "#5d6d7e"},
    {"QH", "Quik Hitz", "#8e44ad"},
    {"MM", "Music Maestro", "#16a085"},
    {"SGB", "Sweet Georgia Brown", "#b03a2e"},
}};

const BrandInfo* tableEntry(std::string_view code) {
  for (const BrandInfo& b : brandTable)
    if (b.code == code) return &b;
  return nullptr;
}

}  // namespace

void Brands::loadLogos(const std::string& dataFolder) {
  std::map<std::string, std::string, std::less<>> logos;
  std::string folder = joinPath(dataFolder, "brands");
  if (auto list = listFolder(folder)) {
    for (const FolderEntry& e : *list) {
      std::string ext = extOf(e.name);
      if (e.type != FolderEntry::Type::file || (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp"))
        continue;
      // "sc.png" is stored under "SC". When two files give the same key, the later one in the
      // sorted listing wins.
      logos[upper(e.name.substr(0, e.name.size() - ext.size()))] = joinPath(folder, e.name);
    }
  }
  size_t n = logos.size();
  {
    std::unique_lock lock(mu_);
    logos_ = std::move(logos);
  }
  logf("brands: {} maker logos", n);
}

std::optional<BrandView> Brands::brandFor(std::string_view code) const {
  if (code.empty()) return std::nullopt;
  BrandView view{std::string(code), {}, {}, {}};
  // "SCX" is tried as "SCX", then as "SC". A one-letter code skips both loops and yields a view
  // with only its code.
  for (size_t n = code.size(); n >= 2; --n) {
    if (const BrandInfo* b = tableEntry(code.substr(0, n))) {
      view.name = b->name;
      view.color = b->color;
      break;
    }
  }
  std::shared_lock lock(mu_);
  // The logo is searched separately from the name, so a logo for "SCX" can go with the name found
  // for "SC".
  for (size_t n = code.size(); n >= 2; --n) {
    if (logos_.contains(code.substr(0, n))) {
      view.logo = std::string(code.substr(0, n));
      break;
    }
  }
  return view;
}

std::optional<std::string> Brands::logoPath(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = logos_.find(key);
  if (it == logos_.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmora
