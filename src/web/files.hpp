#pragma once
// The pages, scripts and pictures built into the program.
#include <optional>
#include <string_view>

namespace velmora {

// The embedded file served under that name ("index.html", "tv.js", "qr.js" …).
std::optional<std::string_view> webFile(std::string_view name);

}  // namespace velmora
