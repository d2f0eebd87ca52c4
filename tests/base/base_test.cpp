/*
 * Pins the exact output of the base helpers: JSON written and read through a type's fields()
 * table, quoting, durations, text cutting and ids. Rec and Inner are the sample types; encoder and
 * decoder work from the same table, so one entry sets a key's name, its member and whether an
 * empty value is left out. Each test builds its own values and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/ids.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/texts.hpp"

using namespace velmora;

namespace {

struct Inner {
  std::string name;
  static constexpr auto fields() { return std::tuple{jf::req("name", &Inner::name)}; }
};

// A req entry is about writing, not reading: the text {"Id":"folded","id":"exact"} below lacks
// turns, songs, dirs and pos and still decodes.
struct Rec {
  std::string id;
  int turns = 0;
  bool away = false;
  std::vector<Inner> songs;
  std::optional<std::vector<std::string>> dirs;
  std::map<std::string, int> enc;
  double pos = 0;
  static constexpr auto fields() {
    return std::tuple{jf::req("id", &Rec::id),       jf::req("turns", &Rec::turns), jf::opt("away", &Rec::away),
                      jf::req("songs", &Rec::songs), jf::req("dirs", &Rec::dirs),   jf::opt("enc", &Rec::enc),
                      jf::req("pos", &Rec::pos)};
  }
};

TEST(Json, EncodesInFieldOrderAndLeavesOutEmptyOptionalFields) {
  Rec r;
  r.id = "a";
  // dirs is unset yet written as null because it is req, while away (false) and enc (empty) are
  // opt and disappear.
  EXPECT_EQ(jsonText(toJson(r)), R"({"id":"a","turns":0,"songs":[],"dirs":null,"pos":0.0})");
  r.away = true;
  r.dirs = std::vector<std::string>{"x"};
  r.enc["n:0:1"] = 2;
  EXPECT_EQ(jsonText(toJson(r)),
            R"({"id":"a","turns":0,"away":true,"songs":[],"dirs":["x"],"enc":{"n:0:1":2},"pos":0.0})");
}

TEST(Json, DecodesIgnoringCaseUnknownKeysAndNulls) {
  auto r = decodeText<Rec>(R"({"ID":"x","Turns":3,"other":1,"songs":null,"dirs":["a"],"pos":2})");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->id, "x");
  EXPECT_EQ(r->turns, 3);
  EXPECT_TRUE(r->songs.empty());
  EXPECT_EQ(r->dirs->size(), 1u);
  EXPECT_EQ(r->pos, 2.0);
  // An exact match wins over a folded one, whatever the order.
  auto e = decodeText<Rec>(R"({"Id":"folded","id":"exact"})");
  EXPECT_EQ(e->id, "exact");
}

// A top-level mismatch has no key to name, so its message says "a value" instead. 99999999999 is
// whole but above a 32-bit int's 2147483647, and is refused rather than wrapped.
TEST(Json, RefusesWrongTypesWithTheKeyInTheMessage) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"turns":"3"})", "json: cannot unmarshal string into field turns of type integer"},
      {R"({"turns":1.5})", "json: cannot unmarshal number 1.5 into field turns of type integer"},
      {R"({"away":1})", "json: cannot unmarshal number 1 into field away of type bool"},
      {R"({"songs":{}})", "json: cannot unmarshal object into field songs of type list"},
      {R"([1])", "json: cannot unmarshal array into a value of type object"},
      {R"({"turns":99999999999})", "json: cannot unmarshal number 99999999999 into field turns of type integer"},
  };
  for (const auto& c : cases) {
    auto r = decodeText<Rec>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.want) << c.text;
  }
}

TEST(Json, TextWrittenStraightFromTheFieldsMatchesTheDocument) {
  Rec r;
  r.id = "say \"hi\"\n\t\x01 Zoë \xff";
  r.turns = -7;
  r.songs = {Inner{"a\\b"}, Inner{""}};
  r.dirs = std::vector<std::string>{};
  r.enc = {{"n:0:1", 2}, {"c:1:7", -1}};
  r.pos = 65.4;
  // Both texts are parsed before they are compared, so the two writers must agree on values, not
  // on spelling.
  auto direct = parseJson(jsonTextOf(r));
  ASSERT_TRUE(direct) << jsonTextOf(r);
  EXPECT_EQ(*direct, parseJson(jsonText(toJson(r))).value());
  EXPECT_EQ(jsonTextOf(r).find('\n'), std::string::npos);
}

TEST(Json, RefusesDeepNestingAndBadText) {
  EXPECT_FALSE(parseJson(std::string(100000, '[')));
  EXPECT_TRUE(parseJson(R"({"a":"[[[[[[[["})"));
  EXPECT_FALSE(parseJson("{"));
  EXPECT_FALSE(parseJson(""));
  // Text that is not UTF-8 is written with replacement characters, not thrown.
  EXPECT_EQ(jsonText(Json("a\xff")), "\"a\xef\xbf\xbd\"");
}

TEST(Texts, Quote) {
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  // Readable UTF-8 stays as it is; the control byte and the invalid byte become \x escapes, where
  // JSON text would put a replacement character.
  EXPECT_EQ(quote("Zoë\x01\xff"), "\"Zoë\\x01\\xff\"");
}

TEST(Texts, Durations) {
  using namespace std::chrono;
  EXPECT_EQ(durationText(0.0), "0s");
  EXPECT_EQ(durationText(3.0), "3s");
  EXPECT_EQ(durationText(65.0), "1m5s");
  EXPECT_EQ(durationText(2.3), "2.3s");
  EXPECT_EQ(durationText(milliseconds(450)), "450ms");
  // A zero unit between two others is kept: 7201 = 2 * 3600 + 0 * 60 + 1.
  EXPECT_EQ(durationText(seconds(7201)), "2h0m1s");
}

TEST(Strings, CutBytesKeepsCharactersWhole) {
  EXPECT_EQ(cutBytes("abc", 5), "abc");
  // é takes two bytes, so a limit of 2 falls inside it and the whole character is dropped.
  EXPECT_EQ(cutBytes("aé", 2), "a");
  EXPECT_EQ(trim("  x y \t"), "x y");
  EXPECT_EQ(baseName("C:\\songs\\a.cdg"), "a.cdg");
  EXPECT_EQ(baseName("/x/y.js"), "y.js");
}

TEST(Ids, NewIdIsTwelveHexDigitsAndUnique) {
  auto a = newID(), b = newID();
  EXPECT_EQ(a.size(), 12u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
