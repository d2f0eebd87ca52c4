#pragma once
// Karaoke makers: the built-in table of names and colours by maker code, and
// the logos the host puts in the folder "brands" of the data folder.
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace velmora {

// A search result's "maker".
struct BrandView {
  std::string code;  // the item's maker code, unchanged
  std::string name;
  std::string color;
  std::string logo;  // the code under which /brandlogo/ serves a logo

  static constexpr auto fields() {
    return std::tuple{jf::req("code", &BrandView::code), jf::opt("name", &BrandView::name),
                      jf::opt("color", &BrandView::color), jf::opt("logo", &BrandView::logo)};
  }
};

class Brands {
 public:
  // Reads <dataFolder>/brands into a new logo map and swaps it in; a missing
  // folder gives no logos.
  void loadLogos(const std::string& dataFolder);
  // None for an empty code. Longer leading parts of the code win, down to two
  // letters, so "SCX" falls back to "SC".
  std::optional<BrandView> brandFor(std::string_view code) const;
  // The logo file stored under exactly this (upper-case) key.
  std::optional<std::string> logoPath(std::string_view key) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string, std::less<>> logos_;  // guarded by mu_: upper-case key → file
};

}  // namespace velmora
