/*
 * Turns text into JSON documents and back, and supplies the parts of the field-list code that need
 * no templates. Parsing counts nesting first and only then calls the library, whose exceptions
 * become Errors. The append functions add to the caller's string, so a record can be written piece
 * by piece into one buffer. Decoding looks keys up through member and reports a wrong type by
 * throwing from mismatch.
 */
#include "base/json.hpp"

#include <fmt/format.h>

namespace velmora {

Result<Json> parseJson(std::string_view text, int maxDepth) {
  // Counts brackets outside strings only: with maxDepth 2, "[[[" fails at the third one.
  // Unbalanced brackets are left for the parser to report.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return fail(fmt::format("json: nested deeper than {} levels", maxDepth));
    } else if (c == ']' || c == '}')
      --depth;
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // The library prefixes its messages with "[json.exception.parse_error.101] ".
    std::string what = e.what();
    if (auto at = what.find("] "); what.starts_with("[json.exception") && at != std::string::npos)
      what = what.substr(at + 2);
    return fail("json: " + what);
  }
}

std::string jsonText(const Json& j, int indent) { return j.dump(indent, ' ', false, Json::error_handler_t::replace); }

namespace jf {

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8At(s, i);
      // Stepping a single byte after a bad one lets a valid sequence right behind it survive.
      if (n == 0) {
        out += "\ufffd";  // not UTF-8: the replacement character, as jsonText writes it
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void appendNumber(std::string& out, double d) {
  // JSON has no spelling for infinities or NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += fmt::format("{}", d);
}

std::string typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "null";
  }
}

void mismatch(const Json& j, std::string_view where, std::string_view want) {
  // Numbers also show their value, since a number can be refused for its fraction or range: 2.5
  // for an integer reads "number 2.5".
  std::string value = typeName(j);
  if (j.is_number()) value += " " + jsonText(j);
  if (where.empty()) throw DecodeFailure{fmt::format("json: cannot unmarshal {} into a value of type {}", value, want)};
  throw DecodeFailure{fmt::format("json: cannot unmarshal {} into field {} of type {}", value, where, want)};
}

const Json* member(const Json& obj, std::string_view key) {
  // The exact key is tried first; otherwise the first key in document order that differs only in
  // case wins. The pointer refers into obj and is null when nothing matches.
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (iequals(i.key(), key)) return &i.value();
  return nullptr;
}

}  // namespace jf
}  // namespace velmora
