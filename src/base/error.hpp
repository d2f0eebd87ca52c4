#pragma once
// Operations answer a value or an Error whose text is written for the host
// ("not in the rotation"); exceptions never cross an operation's boundary.
#include <expected>
#include <string>

namespace velmora {

struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace velmora
