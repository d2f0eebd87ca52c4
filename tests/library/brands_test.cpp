/*
 * Checks how a disc code is matched to a karaoke maker and how image files in a data folder become
 * that maker's logo. Lookups are compared as JSON text, so an extra or missing field fails as
 * surely as a wrong one. The logo test loads a folder, reads the result through both the lookup
 * and a running server, then deletes the folder and loads again, with the server using the same
 * library throughout.
 */
#include <gtest/gtest.h>

#include "shell/log.hpp"
#include "fixture.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

std::string viewOf(const Brands& b, std::string_view code) {
  auto v = b.brandFor(code);
  return v ? jsonText(toJson(*v)) : "none";
}

TEST(Brands, TableAndShorterPrefixes) {
  Brands b;
  struct Case {
    const char* code;
    const char* view;
  };
  // A longer code falls back to a known shorter prefix but keeps its own spelling: SFMW gets
  // Sunfly's name and colour with the code SFMW. BLINK and S match no maker and give just the
  // code, while an empty code gives no result.
  const Case cases[] = {
      {"", "none"},
      {"DIG", R"({"code":"DIG","name":"Sound Choice","color":"#d6322b"})"},
      {"SFMW", R"({"code":"SFMW","name":"Sunfly","color":"#f2a900"})"},
      {"SCX", R"({"code":"SCX","name":"Sound Choice","color":"#d6322b"})"},
      {"KV", R"({"code":"KV","name":"Karaoke Version","color":"#2c9f5b"})"},
      {"SGB", R"({"code":"SGB","name":"Sweet Georgia Brown","color":"#b03a2e"})"},
      {"BLINK", R"({"code":"BLINK"})"},
      {"S", R"({"code":"S"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(viewOf(b, c.code), c.view) << c.code;
}

TEST(Brands, LogosFromTheDataFolder) {
  TempDir data;
  put(data / "brands/sc.PNG", "png bytes");
  put(data / "brands/sf.jpg", "jpg bytes");
  put(data / "brands/Sunfly logo.png", "other");
  put(data / "brands/zm.gif", "not a logo type");
  put(data / "brands/notes.txt");
  fs::create_directories(data / "brands/dk.png");  // a folder, not a logo
  put(data / "brands/s.webp", "one letter");
  // The log must be set up before the logos are loaded, since the count is read back from its last
  // line.
  setupLog(data / "tarnwick.log");

  Library lib;
  lib.brands.loadLogos(data.path());
  auto tail = logTail().last(1);
  ASSERT_EQ(tail.size(), 1u);
  // The four are sc.PNG, sf.jpg, Sunfly logo.png and s.webp; extensions count in any case.
  EXPECT_TRUE(tail[0].ends_with("brands: 4 maker logos")) << tail[0];
  EXPECT_EQ(viewOf(lib.brands, "SC"), R"({"code":"SC","name":"Sound Choice","color":"#d6322b","logo":"SC"})");
  // The logo field names the file that matched, SF, not the code that was asked for, SFG.
  EXPECT_EQ(viewOf(lib.brands, "SFG"), R"({"code":"SFG","name":"Sunfly","color":"#f2a900","logo":"SF"})");
  EXPECT_EQ(viewOf(lib.brands, "DK"), R"({"code":"DK","name":"DK Karaoke","color":"#7a4bd1"})");
  EXPECT_EQ(viewOf(lib.brands, "ZM"), R"({"code":"ZM","name":"Zoom Karaoke","color":"#e86a1c"})");
  // s.webp is among the four loaded, yet a one-letter code still shows no logo.
  EXPECT_EQ(viewOf(lib.brands, "S"), R"({"code":"S"})");
  // Logos are found by upper-cased file stem, but the path keeps the spelling on disk.
  EXPECT_EQ(lib.brands.logoPath("SUNFLY LOGO"), data / "brands/Sunfly logo.png");

  TestServer srv(lib);
  auto res = srv.client().Get("/brandlogo/sc");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "png bytes");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "max-age=86400");
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  // The last part of the address names the logo; the "x" before it is ignored.
  EXPECT_EQ(srv.client().Get("/brandlogo/x/SF")->body, "jpg bytes");
  res = srv.client().Get("/brandlogo/dig");
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "404 page not found\n");
  EXPECT_FALSE(res->has_header("Cache-Control"));

  fs::remove_all(data / "brands");
  // Loading again replaces the earlier logos, and a missing folder simply leaves none.
  lib.brands.loadLogos(data.path());
  EXPECT_EQ(viewOf(lib.brands, "SC"), R"({"code":"SC","name":"Sound Choice","color":"#d6322b"})");
  EXPECT_EQ(srv.client().Get("/brandlogo/sc")->status, 404);
}

}  // namespace
