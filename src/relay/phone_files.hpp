#pragma once
// The phones' page, its script and its style, built into the relay.
#include <optional>
#include <string_view>

namespace velmora {

// The embedded file of that name below the relay's phone folder ("index.html",
// "closed.html", "phone.js", "phone.css").
std::optional<std::string_view> phoneFile(std::string_view name);

}  // namespace velmora
