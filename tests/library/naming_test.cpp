/*
 * Checks how a file's name is split into artist, title, disc number and maker, and how items, ids
 * and paths are built from it. The main table runs each name through nameParts, discOf and brandOf
 * in turn, with the disc passed on to the last. The remaining tests cover the finished item, the
 * hash behind its id, what a scan skips and the small path helpers.
 */
#include <gtest/gtest.h>

#include "library/folders.hpp"
#include "library/naming.hpp"

using namespace velmora;

namespace {

struct NamingCase {
  const char* name;  // base name without extension
  const char* artist;
  const char* title;
  const char* disc;
  const char* brand;
};

// Every example of how hosts' files are named, and what the cards show.
const NamingCase namingCases[] = {
    {"SC8125-01 - Artist - Title", "Artist", "Title", "SC8125-01", "SC"},
    {"sc8125-01 - Artist - Title", "Artist", "Title", "SC8125-01", "SC"},
    {"PHM1204-03 - Artist - Title", "Artist", "Title", "PHM1204-03", "PHM"},
    {"01 - Artist - Title", "Artist", "Title", "", ""},
    {"Artist - Title (Karaoke Version)", "Artist", "Title", "", "KV"},
    {"Artist \u2013 Title | Karaoke Version", "Artist", "Title", "", "KV"},
    {"Artist \u2014 Title [HD 1080p]", "Artist", "Title", "", ""},
    {"Artist - Title - Live", "Artist", "Title - Live", "", ""},
    {"Artist - Title (Live)", "Artist", "Title (Live)", "", ""},
    {"Artist - Title (Official Video) - YouTube", "Artist", "Title", "", ""},
    {"SF001-05_Artist_Title", "", "SF001-05 Artist Title", "", ""},
    {"SF001-05 - Artist_Name - Song_Title", "Artist Name", "Song Title", "SF001-05", "SF"},
    {"Blink 182 - All The Small Things", "", "All The Small Things", "BLINK 182", "BLINK"},
    {"Karaoke", "", "Karaoke", "", ""},
    {"Karaoke - Lyrics", "", "Karaoke - Lyrics", "", ""},
    {"Karaoke Version by Singers - Song", "", "Song", "", "KV"},
    {"Title Only", "", "Title Only", "", ""},
    {"7) - Artist - Title", "Artist", "Title", "", ""},
    {"Artist - Title - Karaoke Songs", "Artist", "Title", "", ""},
};

TEST(Naming, NamesOfHostsFiles) {
  for (const auto& c : namingCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameParts(c.name), (NameParts{c.artist, c.title}));
    // The disc comes out in upper case, so "sc8125-01" gives SC8125-01. A bare track number such
    // as "01" is removed from the name but is no disc.
    std::string disc = discOf(c.name);
    EXPECT_EQ(disc, c.disc);
    // The full name is passed too, because a maker can be named in words: "(Karaoke Version)"
    // gives KV with an empty disc.
    EXPECT_EQ(brandOf(disc, c.name), c.brand);
  }
}

TEST(Naming, NewItemKeyAndMusicHasNoMaker) {
  // The key is the artist, the title and the file's stem, in lower case. The id is made from the
  // first path, the mp3, and not from the CDG.
  Item k =
      newItem("k", "cdg", "/songs/SC8125-01 - ABBA - Waterloo.mp3", "/songs/sc8125-01 - abba - waterloo.cdg", 7, "");
  EXPECT_EQ(k.artist, "ABBA");
  EXPECT_EQ(k.title, "Waterloo");
  EXPECT_EQ(k.key, "abba waterloo sc8125-01 - abba - waterloo");
  EXPECT_EQ(k.disc, "SC8125-01");
  EXPECT_EQ(k.brand, "SC");
  EXPECT_EQ(k.id, shortID("k", "/songs/SC8125-01 - ABBA - Waterloo.mp3"));

  // The same name as above, but an item of kind "m" gets no disc or maker, and its JSON leaves
  // those fields out.
  Item m = newItem("m", "audio", "/music/SC8125-01 - ABBA - Waterloo.mp3", "", 0, "music");
  EXPECT_EQ(m.disc, "");
  EXPECT_EQ(m.brand, "");
  EXPECT_EQ(jsonText(toJson(m)),
            R"({"id":")" + m.id + R"(","kind":"audio","artist":"ABBA","title":"Waterloo","folder":"music"})");
}

TEST(Naming, ShortIDIsTheSHA1OfTheLowerCasedText) {
  // SHA-1 of "abc" is a9993e36 4706816a ...
  EXPECT_EQ(shortID("p", "ABC"), "pa9993e364706");
  // The id is the prefix and the first twelve hex digits of the hash. Paths that differ only in
  // case therefore share one id.
  EXPECT_EQ(shortID("k", "/Karaoke/Song.MP3"), shortID("k", "/karaoke/song.mp3"));
}

TEST(Naming, FoldersAndFilesThatAreSkipped) {
  for (const char* name : {".Trashes", "__MACOSX", ".fseventsd", "$RECYCLE.BIN", ".Spotlight-V100",
                           "System Volume Information", ".git", ".."})
    EXPECT_TRUE(junkDir(name)) << name;
  // A single dot is not junk although it starts with one, while ".." is; "recycle.bin" needs its
  // dollar sign to be skipped.
  for (const char* name : {".", "Music", "a.b", "recycle.bin"}) EXPECT_FALSE(junkDir(name)) << name;
  for (const char* name : {".hidden.mp3", "~$lock.mp3", "._song.cdg"}) EXPECT_TRUE(skippedFile(name)) << name;
  // A tilde or a dollar sign alone does not hide a file; it takes "~$" together or a leading dot.
  for (const char* name : {"song.mp3", "~song.mp3", "$song.mp3"}) EXPECT_FALSE(skippedFile(name)) << name;
}

TEST(Naming, ExtensionsAndPaths) {
  EXPECT_EQ(extOf("Song.MP3"), ".mp3");
  // A dot in a folder's name does not make an extension.
  EXPECT_EQ(extOf("/a.b/noext"), "");
  EXPECT_EQ(extOf("archive.tar.ZIP"), ".zip");
  EXPECT_EQ(stemOf("a.b.mp3"), "a.b");
  EXPECT_TRUE(isAudioExt(".opus"));
  EXPECT_FALSE(isAudioExt(".mp4"));
  EXPECT_TRUE(isVideoExt(".mpeg"));
  EXPECT_FALSE(isVideoExt(".cdg"));

  EXPECT_EQ(cleanPath("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(cleanPath("/a/b/../c"), "/a/c");
  // The root keeps its slash, although a trailing one is removed elsewhere.
  EXPECT_EQ(cleanPath("/"), "/");
  EXPECT_EQ(fileNameOf("/a/b/c.mp3"), "c.mp3");
  EXPECT_EQ(joinPath("/a", "b"), "/a/b");
  // Joining to the root must not double the slash.
  EXPECT_EQ(joinPath("/", "b"), "/b");
}

}  // namespace
