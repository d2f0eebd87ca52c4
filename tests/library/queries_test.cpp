/*
 * Builds small libraries from files in a temporary folder and checks what searching, paging
 * through a playlist and the HTTP server's JSON give back. The fixture's scan() writes the files
 * and then runs Library::Scan, and what is asked afterwards is answered from that scan, so a
 * changed folder has to be scanned again before a search can show it. Many results are compared as
 * lists of file stems, which makes their order part of the check.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

std::vector<std::string> namesOf(const std::vector<ItemRef>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(fs::path(it->path).stem().string());
  return out;
}

struct SearchTest : ::testing::Test {
  TempDir t;
  Library lib;

  // Karaoke files are CDG pairs unless named in audioOnly.
  void scan(const std::vector<std::string>& karaoke, const std::vector<std::string>& audioOnly = {},
            const std::vector<std::string>& music = {}) {
    for (const auto& n : karaoke) {
      put(t / ("K/" + n + ".mp3"));
      put(t / ("K/" + n + ".cdg"));
    }
    for (const auto& n : audioOnly) put(t / ("K/" + n + ".mp3"));
    for (const auto& n : music) put(t / ("M/" + n));
    // Both roots are passed even when no file was put under one; Scan reports a missing folder and
    // carries on with the other.
    lib.Scan({t / "K"}, {t / "M"});
  }
};

TEST_F(SearchTest, EveryWordInAnyOrder) {
  scan({"ABBA - Waterloo", "Waterloo Sunset - Kinks", "ABBA - Mamma Mia"});
  // "Waterloo Sunset" lacks abba and "Mamma Mia" lacks waterloo, so one song is left; case plays
  // no part.
  EXPECT_EQ(namesOf(lib.Search("karaoke", "waterloo ABBA", 100)), std::vector<std::string>{"ABBA - Waterloo"});
  EXPECT_EQ(lib.Search("karaoke", "abba", 100).size(), 2u);
  EXPECT_TRUE(lib.Search("karaoke", "   ", 100).empty());
  EXPECT_TRUE(lib.Search("karaoke", "", 100).empty());
  EXPECT_EQ(lib.Search("karaoke", "abba", 1).size(), 1u);
  // The disc id and file name are in the key too.
  EXPECT_EQ(lib.Search("karaoke", "sunset kinks", 100).size(), 1u);
}

TEST_F(SearchTest, ScoresPutTitleAndArtistMatchesFirst) {
  // Key order: "big love", "love me", "love love song", "zed lovers".
  scan({"Big - Love", "Love Me - Tender", "Love - Love Song", "Zed - Lovers"}, {"Aaa - Love Story"});
  // Lower scores come first and key order settles ties. "Love - Love Song" adds -3 for the title
  // and -1 for the artist, while "Aaa - Love Story" loses a point for having no .cdg, so its early
  // key does not help it.
  auto found = namesOf(lib.Search("karaoke", "love", 100));
  EXPECT_EQ(found, (std::vector<std::string>{
                       "Love - Love Song",  // title and artist begin with it: -4
                       "Big - Love",        // title begins with it: -3
                       "Zed - Lovers",      // -3, after in key order
                       "Aaa - Love Story",  // -3 but audio only: -2
                       "Love Me - Tender",  // artist begins with it: -1
                   }));
  // A phrase inside the title scores -2.
  EXPECT_EQ(namesOf(lib.Search("karaoke", "ove", 100)),
            (std::vector<std::string>{"Big - Love", "Love - Love Song", "Zed - Lovers", "Aaa - Love Story",
                                      "Love Me - Tender"}));
}

TEST_F(SearchTest, KindOnlyCountsInKaraoke) {
  scan({"Zed - Same Song"}, {"Aaa - Same Song"}, {"Aaa - Same Song.mp3", "Zed - Same Song.mp4"});
  EXPECT_EQ(namesOf(lib.Search("karaoke", "same song", 100)),
            (std::vector<std::string>{"Zed - Same Song", "Aaa - Same Song"}));
  // If audio lost a point here too, the .mp3 would fall behind the .mp4.
  EXPECT_EQ(namesOf(lib.Search("music", "same song", 100)),
            (std::vector<std::string>{"Aaa - Same Song", "Zed - Same Song"}));
  // Only "music" in lower case means music.
  EXPECT_EQ(lib.Search("MUSIC", "same song", 100).front()->id[0], 'k');
}

TEST_F(SearchTest, CollectingStopsAfter5000Candidates) {
  // Padding to four digits makes key order the same as number order. The 5001 fillers, 0 to 5000,
  // match through the artist.
  for (int i = 0; i < 5001; ++i) put(t / fmt::format("K/aaa {:04d} - song.mp3", i));
  // Its key sorts after every filler, and its title would score best.
  put(t / "K/zzz - aaa.mp3");
  lib.Scan({t / "K"}, {});
  auto found = lib.Search("karaoke", "aaa", 100);
  // The cap applies while matches are gathered in key order, before scoring. 5001 fillers use it
  // up, so the better title is never scored.
  ASSERT_EQ(found.size(), 100u);
  EXPECT_EQ(fs::path(found.front()->path).stem(), "aaa 0000 - song");

  fs::remove(t / "K/aaa 0000 - song.mp3");
  // With 5000 fillers left, "zzz - aaa" is the 5001st match and still gets in: gathering ends only
  // once the count has gone past 5000.
  lib.Scan({t / "K"}, {});
  EXPECT_EQ(fs::path(lib.Search("karaoke", "aaa", 100).front()->path).stem(), "zzz - aaa");
}

TEST_F(SearchTest, PlaylistItemsFilterCountAndLimit) {
  std::vector<std::string> music;
  for (int i = 0; i < 30; ++i) music.push_back(fmt::format("Box/{} track {:02d}.mp3", i % 3 == 0 ? "red" : "blue", i));
  scan({}, {}, music);
  auto lists = lib.Playlists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].count, 30);

  auto all = lib.PlaylistItems(lists[0].id, "", 1000);
  EXPECT_EQ(all.total, 30);
  EXPECT_EQ(all.items.size(), 30u);
  // total counts the matches before the limit cuts them, so 10 are reported and 4 returned. They
  // keep the list's order, which makes 03 the second.
  auto red = lib.PlaylistItems(lists[0].id, "RED track", 4);
  EXPECT_EQ(red.total, 10);
  ASSERT_EQ(red.items.size(), 4u);
  EXPECT_EQ(fs::path(red.items[1]->path).filename(), "red track 03.mp3");

  auto none = lib.PlaylistItems("f000000000000", "", 1000);
  EXPECT_EQ(none.total, 0);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(lib.Playlist(""), nullptr);
  EXPECT_EQ(lib.Get("k000000000000"), nullptr);
}

TEST_F(SearchTest, EachVisitsKaraokeInOrderAndAnEmptyLibraryFindsNothing) {
  EXPECT_TRUE(lib.Search("karaoke", "a", 10).empty());
  EXPECT_EQ(lib.Counts().karaoke, 0);
  scan({"B - b", "A - a"}, {}, {"m.mp3"});
  EXPECT_EQ(namesOf(karaokeOf(lib)), (std::vector<std::string>{"A - a", "B - b"}));
}

TEST_F(SearchTest, JSONAnswers) {
  scan({"SC1234-05 - ABBA - Waterloo", "Kinks - Waterloo Sunset"}, {}, {"Box/a.mp3", "Box/b.mp3"});
  auto sc = lib.Search("karaoke", "abba", 1).at(0);
  // The test on the id runs inside the server, so the item is captured by value. Only this song
  // passes it; the other one must leave the thumb field out.
  lib.hasThumb = [sc](const std::string& id) { return id == sc->id; };
  TestServer srv(lib);
  auto c = srv.client();

  auto res = c.Get("/api/search?which=karaoke&q=waterloo");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->body.back(), '\n');
  auto j = parseJson(res->body).value();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["id"], sc->id);
  EXPECT_EQ(j[0]["thumb"], true);
  EXPECT_EQ(j[0]["disc"], "SC1234-05");
  EXPECT_EQ(jsonText(j[0]["maker"]), R"({"code":"SC","name":"Sound Choice","color":"#d6322b"})");
  EXPECT_FALSE(j[1].contains("thumb"));
  EXPECT_FALSE(j[1].contains("maker"));

  EXPECT_EQ(c.Get("/api/search?q=")->body, "[]\n");
  EXPECT_EQ(parseJson(c.Get("/api/search?which=MUSIC&q=waterloo")->body)->size(), 2u);

  auto lists = parseJson(c.Get("/api/playlists")->body).value();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(jsonText(lists[0]),
            fmt::format(R"({{"id":"{}","name":"M / Box","kind":"folder","count":2}})", std::string(lists[0]["id"])));
  // The folder's name, Box, also holds a b, yet a.mp3 is not matched: the filter leaves the folder
  // out.
  auto page = parseJson(c.Get("/api/playlist?id=" + std::string(lists[0]["id"]) + "&q=b")->body).value();
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(page["items"][0]["title"], "b");
  EXPECT_EQ(c.Get("/api/playlist?id=nope")->body, "{\"items\":[],\"total\":0}\n");
}

}  // namespace
