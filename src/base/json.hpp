#pragma once
// JSON for every record of the program: one declarative field list per record
// drives both encoding (member order, omit-when-empty) and decoding (unknown
// keys ignored, missing keys left at zero, key names matched without regard to
// letter case, an exact match winning).
//
// A record lists its fields as
//   static constexpr auto fields() { return std::tuple{jf::req("id", &Venue::id), jf::opt("pads", &Venue::pads)}; }
// where req fields are always written and opt fields are left out when empty
// (empty text, false, 0, an empty list or map, an absent optional).
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "base/strings.hpp"

namespace velmora {

using Json = nlohmann::ordered_json;

// Parses text as JSON; nesting deeper than maxDepth is refused before parsing,
// so hostile input cannot exhaust the stack of the recursive parts of the library.
Result<Json> parseJson(std::string_view text, int maxDepth = 128);
// Compact (indent < 0) or indented text; text that is not UTF-8 is written
// with replacement characters rather than failing.
std::string jsonText(const Json& j, int indent = -1);

namespace jf {

template <class R, class T>
struct Field {
  const char* key;
  T R::*member;
  bool omitEmpty;
};
template <class R, class T>
constexpr Field<R, T> req(const char* key, T R::*m) {
  return {key, m, false};
}
template <class R, class T>
constexpr Field<R, T> opt(const char* key, T R::*m) {
  return {key, m, true};
}

template <class T>
concept Record = requires {
  T::fields();
};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == 0;
  else if constexpr (IsVector<T>::value || IsMap<T>::value)
    return v.empty();
  else if constexpr (IsOptional<T>::value)
    return !v.has_value();
  else if constexpr (std::is_same_v<T, Json>)
    return v.is_null();
  else
    return false;  // records are never left out
}

template <class T>
Json encode(const T& v) {
  if constexpr (Record<T>) {
    // The keys of a field list are distinct, so members are appended without
    // the look-up that operator[] would make for each of them.
    Json o = Json::object();
    auto& members = o.template get_ref<Json::object_t&>();
    members.reserve(std::tuple_size_v<decltype(T::fields())>);
    std::apply(
        [&](const auto&... f) {
          ((f.omitEmpty && isEmpty(v.*(f.member)) ? void() : void(members.emplace_back(f.key, encode(v.*(f.member))))),
           ...);
        },
        T::fields());
    return o;
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(encode(e));
    return a;
  } else if constexpr (IsOptional<T>::value) {
    return v ? encode(*v) : Json(nullptr);
  } else if constexpr (IsMap<T>::value) {
    Json o = Json::object();
    auto& members = o.template get_ref<Json::object_t&>();
    for (const auto& [k, e] : v) members.emplace_back(k, encode(e));
    return o;
  } else {
    return Json(v);
  }
}

// Thrown inside decoding only; decode() turns it into an Error.
struct DecodeFailure {
  std::string text;
};

std::string typeName(const Json& j);
[[noreturn]] void mismatch(const Json& j, std::string_view where, std::string_view want);
const Json* member(const Json& obj, std::string_view key);

template <class T>
void decodeInto(const Json& j, T& out, std::string_view where) {
  if (j.is_null()) {
    // null clears lists, maps and optionals and leaves everything else as it was.
    if constexpr (IsVector<T>::value || IsMap<T>::value)
      out.clear();
    else if constexpr (IsOptional<T>::value)
      out.reset();
    else if constexpr (std::is_same_v<T, Json>)
      out = nullptr;
    return;
  }
  if constexpr (std::is_same_v<T, Json>) {
    out = j;
  } else if constexpr (Record<T>) {
    if (!j.is_object()) mismatch(j, where, "object");
    std::apply(
        [&](const auto&... f) {
          (([&] {
             if (const Json* m = member(j, f.key)) decodeInto(*m, out.*(f.member), f.key);
           }()),
           ...);
        },
        T::fields());
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) mismatch(j, where, "list");
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
      typename T::value_type item{};
      decodeInto(e, item, where);
      out.push_back(std::move(item));
    }
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type item{};
    if (out) item = *out;
    decodeInto(j, item, where);
    out = std::move(item);
  } else if constexpr (IsMap<T>::value) {
    if (!j.is_object()) mismatch(j, where, "object");
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type item{};
      decodeInto(it.value(), item, it.key());
      out[it.key()] = std::move(item);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) mismatch(j, where, "string");
    out = j.template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) mismatch(j, where, "bool");
    out = j.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!j.is_number()) mismatch(j, where, "integer");
    if (j.is_number_float()) {
      double d = j.template get<double>();
      if (std::trunc(d) != d || !fitsIn<T>(d)) mismatch(j, where, "integer");
      out = static_cast<T>(d);
    } else if (j.is_number_unsigned()) {
      auto u = j.template get<unsigned long long>();
      if (u > static_cast<unsigned long long>(std::numeric_limits<T>::max())) mismatch(j, where, "integer");
      out = static_cast<T>(u);
    } else {
      auto s = j.template get<long long>();
      if (s < static_cast<long long>(std::numeric_limits<T>::min()) ||
          (s > 0 &&
           static_cast<unsigned long long>(s) > static_cast<unsigned long long>(std::numeric_limits<T>::max())))
        mismatch(j, where, "integer");
      out = static_cast<T>(s);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) mismatch(j, where, "number");
    out = j.template get<T>();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// Compact JSON text written straight from the field lists, without building a
// document first: the whole state goes to the pages after every change.
void appendString(std::string& out, std::string_view s);
void appendNumber(std::string& out, double d);

template <class T>
void append(std::string& out, const T& v) {
  if constexpr (Record<T>) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             if (f.omitEmpty && isEmpty(v.*(f.member))) return;
             if (!first) out += ',';
             first = false;
             appendString(out, f.key);
             out += ':';
             append(out, v.*(f.member));
           }()),
           ...);
        },
        T::fields());
    out += '}';
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      append(out, v[i]);
    }
    out += ']';
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      append(out, *v);
    else
      out += "null";
  } else if constexpr (IsMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      appendString(out, k);
      out += ':';
      append(out, e);
    }
    out += '}';
  } else if constexpr (std::is_same_v<T, std::string>) {
    appendString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    appendNumber(out, double(v));
  } else if constexpr (std::is_same_v<T, Json>) {
    out += jsonText(v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

}  // namespace jf

// The compact JSON text of a record or value; the same text jsonText(toJson(v))
// gives, up to the spelling of numbers.
template <class T>
std::string jsonTextOf(const T& v) {
  std::string out;
  jf::append(out, v);
  return out;
}

// Decodes a whole record (or any supported value); the error text names the
// key and the types, as the host sees it after a bad "settings" command.
template <class T>
Result<T> decode(const Json& j) {
  T out{};
  try {
    jf::decodeInto(j, out, "");
  } catch (const jf::DecodeFailure& f) {
    return fail(f.text);
  }
  return out;
}

template <class T>
Result<T> decodeText(std::string_view text) {
  auto j = parseJson(text);
  if (!j) return std::unexpected(j.error());
  return decode<T>(*j);
}

template <class T>
Json toJson(const T& v) {
  return jf::encode(v);
}

}  // namespace velmora
