/*
 * Writes folder trees into a temporary directory, scans them with Library::Scan and checks the
 * catalogue that results: which files become items, their kinds, ids and order, and which
 * playlists they form. Karaoke items are read straight through karaokeOf, while music is mostly
 * reached through its folder playlists. The later tests try missing roots, link loops, folders
 * without read permission and scans that overlap with readers. Tests build their own library, but
 * the log and the problem list belong to the whole process.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "fixture.hpp"
#include "library/naming.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// Every music item, through the folder playlists.
std::vector<ItemRef> allMusic(const Library& lib) {
  // The m3u lists are left out because their entries are tracks that a folder list already holds,
  // so those would come back twice.
  std::vector<ItemRef> out;
  for (const auto& p : lib.Playlists())
    if (p.kind == "folder")
      for (const auto& id : lib.Playlist(p.id)->items) out.push_back(lib.Get(id));
  return out;
}

std::vector<std::string> musicIDs(const Library& lib, std::string_view label) {
  for (const auto& p : lib.Playlists())
    if (p.name == label) return lib.Playlist(p.id)->items;
  return {};
}

TEST(Scan, KaraokeFolderWalk) {
  TempDir t;
  std::string k = t / "Karaoke";
  // The pair is matched on the stem without regard to case, and becomes one item that keeps the
  // audio file's path and size: 5 bytes for "audio".
  put(k + "/Song.MP3", "audio");
  put(k + "/song.cdg");
  put(k + "/lonely.cdg");
  put(k + "/Alone.mp3", "12345");
  put(k + "/SC8125-01 - Artist - Title.zip");
  put(k + "/Video Song.mp4");
  put(k + "/notes.txt");
  // Hidden names, names that begin with ~$ and the system folders below are passed over, whatever
  // media they hold.
  put(k + "/.hidden.mp3");
  put(k + "/~$temp.mp3");
  put(k + "/pair.cdg");
  put(k + "/Sub/pair.mp3");  // its .cdg is in another folder
  put(k + "/Sub/Deeper/deep.m4a");
  put(k + "/$RECYCLE.BIN/bin.mp3");
  put(k + "/System Volume Information/sys.mp3");
  put(k + "/.git/git.mp3");
  put(k + "/__MACOSX/mac.mp3");

  Library lib;
  lib.Scan({"  " + k + "  "}, {});
  auto items = karaokeOf(lib);
  std::vector<std::string> names;
  for (const auto& it : items) names.push_back(fs::path(it->path).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Alone.mp3", "SC8125-01 - Artist - Title.zip", "Song.MP3",
                                             "Video Song.mp4", "deep.m4a", "pair.mp3"}));

  auto song = itemNamed(items, "Song.MP3");
  EXPECT_EQ(song->kind, "cdg");
  EXPECT_EQ(song->cdg, k + "/song.cdg");
  EXPECT_EQ(song->size, 5);
  EXPECT_EQ(itemNamed(items, "Alone.mp3")->kind, "audio");
  EXPECT_EQ(itemNamed(items, "Alone.mp3")->size, 5);
  EXPECT_EQ(itemNamed(items, "pair.mp3")->kind, "audio");
  EXPECT_EQ(itemNamed(items, "Video Song.mp4")->kind, "video");
  auto zip = itemNamed(items, "SC8125-01 - Artist - Title.zip");
  EXPECT_EQ(zip->kind, "zip");
  EXPECT_EQ(zip->disc, "SC8125-01");
  EXPECT_EQ(zip->brand, "SC");
  // The id is derived from the full path with a letter for the kind of library, so a file that
  // stays put keeps its id from scan to scan.
  EXPECT_EQ(zip->id, shortID("k", k + "/SC8125-01 - Artist - Title.zip"));
  EXPECT_EQ(lib.Get(zip->id), zip);

  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](auto& a, auto& b) { return a->key < b->key; }));
  EXPECT_EQ(lib.Counts().karaoke, 6);
  EXPECT_EQ(lib.Counts().music, 0);
}

TEST(Scan, RootsAreNeverSkippedAndSpellingsOfOneFolderGiveOneID) {
  TempDir t;
  put(t / ".karaoke/a.mp3");
  Library lib;
  std::vector<std::string> ids;
  // Since ids are made from paths, the root is brought to one spelling first. Otherwise a trailing
  // slash would give the same song a new id.
  for (std::string root : {t / ".karaoke", t / ".karaoke/", t / ".karaoke//./"}) {
    lib.Scan({root}, {});
    auto items = karaokeOf(lib);
    ASSERT_EQ(items.size(), 1u) << root;
    EXPECT_EQ(items[0]->path, t / ".karaoke/a.mp3");
    ids.push_back(items[0]->id);
  }
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0], ids[2]);
}

TEST(Scan, MusicLabelsOrderAndFolderPlaylists) {
  TempDir t;
  std::string m = t / "Music";
  for (const char* f : {"A tune.mp3", "B/x tune.mp3", "C tune.flac", "Rock/80s/one tune.mp3", "Rock/80s/two tune.mp3",
                        "Rock/clip tune.mkv", "Rock/cover tune.jpg", ".Trash-1000/gone tune.mp3"})
    put(m + "/" + f);

  Library lib;
  lib.Scan({}, {m});
  // Equal scores keep the music list's order: entries in name order, each
  // subfolder walked where it comes.
  std::vector<std::string> order;
  for (const auto& it : lib.Search("music", "tune", 100)) order.push_back(fs::path(it->path).filename().string());
  EXPECT_EQ(order, (std::vector<std::string>{"A tune.mp3", "x tune.mp3", "C tune.flac", "one tune.mp3", "two tune.mp3",
                                             "clip tune.mkv"}));

  auto all = allMusic(lib);
  EXPECT_EQ(itemNamed(all, "A tune.mp3")->folder, "Music");
  EXPECT_EQ(itemNamed(all, "one tune.mp3")->folder, "Music / Rock / 80s");
  EXPECT_EQ(itemNamed(all, "clip tune.mkv")->kind, "video");
  EXPECT_EQ(itemNamed(all, "clip tune.mkv")->folder, "Music / Rock");

  std::vector<std::string> labels;
  for (const auto& p : lib.Playlists()) {
    labels.push_back(p.name);
    EXPECT_EQ(p.kind, "folder");
    EXPECT_EQ(p.id, shortID("f", p.name));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Music", "Music / B", "Music / Rock", "Music / Rock / 80s"}));
  // A folder list holds only the tracks directly in it: x tune.mp3 belongs to "Music / B", not to
  // "Music".
  EXPECT_EQ(musicIDs(lib, "Music"),
            (std::vector<std::string>{itemNamed(all, "A tune.mp3")->id, itemNamed(all, "C tune.flac")->id}));
  EXPECT_EQ(musicIDs(lib, "Music / Rock / 80s"),
            (std::vector<std::string>{itemNamed(all, "one tune.mp3")->id, itemNamed(all, "two tune.mp3")->id}));
  EXPECT_EQ(lib.Counts().music, 6);
  EXPECT_EQ(lib.Counts().playlists, 4);
}

TEST(Scan, M3UPlaylists) {
  TempDir t;
  std::string m = t / "Music";
  put(m + "/top.mp3");
  put(m + "/Rock/80s/a.mp3");
  put(m + "/Rock/80s/b.mp3");
  put(m + "/VirtualDJ/track.mp3");
  put(m + "/VirtualDJ/History/2024.m3u", "track.mp3\n");
  // Each line tries one form. Relative entries start from the list's own folder, backslashes work
  // as separators, surrounding spaces and byte order marks are dropped, and B.MP3 finds b.mp3.
  // Comments, blank lines, the URL and paths outside the catalogue add nothing. What remains is a,
  // top, b, a.
  put(m + "/Lists/mix.m3u",
      "\xEF\xBB\xBF#EXTM3U\r\n"
      "#EXTINF:123,Artist - a\r\n"
      "..\\Rock\\80s\\a.mp3\r\n"
      "  " +
          m +
          "/top.mp3  \n"
          "http://example.invalid/stream.mp3\n"
          "\n"
          "\xEF\xBB\xBF../Rock/80s/B.MP3\n"
          "missing.mp3\n"
          "/elsewhere/out.mp3\n"
          "../Rock/80s/a.mp3");
  put(m + "/Lists/outside.m3u8", "/elsewhere/one.mp3\n../../../two.mp3\n");
  // The middle line is 5 MiB long. Reading stops there, so top.mp3 is kept and a.mp3 is not.
  put(m + "/Lists/long.m3u", "../top.mp3\n" + std::string(5 << 20, 'x') + "\n../Rock/80s/a.mp3\n");
  std::mt19937 rng(7);
  std::string noise(1 << 16, '\0');
  for (char& c : noise) c = char(rng());
  put(m + "/Lists/noise.m3u", noise);

  Library lib;
  lib.Scan({}, {m});
  auto all = allMusic(lib);
  ASSERT_EQ(all.size(), 4u);
  std::string a = itemNamed(all, "a.mp3")->id, b = itemNamed(all, "b.mp3")->id, top = itemNamed(all, "top.mp3")->id;
  EXPECT_NE(itemNamed(all, "track.mp3"), nullptr);  // listed, though its folder's lists are not

  std::vector<PlaylistInfo> m3us;
  for (const auto& p : lib.Playlists())
    if (p.kind == "m3u") m3us.push_back(p);
  // Of the five list files, the one under VirtualDJ is skipped and outside and noise hold no known
  // track, which leaves long and mix.
  ASSERT_EQ(m3us.size(), 2u);
  // In the order the files were found; the long line ends the reading.
  EXPECT_EQ(m3us[0].name, "long");
  EXPECT_EQ(lib.Playlist(m3us[0].id)->items, (std::vector<std::string>{top}));
  EXPECT_EQ(m3us[1].name, "mix");
  EXPECT_EQ(m3us[1].id, shortID("p", m + "/Lists/mix.m3u"));
  EXPECT_EQ(lib.Playlist(m3us[1].id)->items, (std::vector<std::string>{a, top, b, a}));
  // Folder playlists come first.
  EXPECT_EQ(lib.Playlists().front().kind, "folder");
}

TEST(Scan, MissingFoldersAreReportedAndTheRestIsScanned) {
  TempDir t;
  put(t / "K/a.mp3");
  put(t / "file.txt");
  setupLog(t / "tarnwick.log");
  clearProblems();
  Library lib;
  // The missing folder comes first, which shows that the scan goes on to the next root. A plain
  // file given as a root is reported in the same words.
  lib.Scan({t / "nowhere", t / "K"}, {t / "file.txt"});
  EXPECT_EQ(lib.Counts().karaoke, 1);
  std::vector<std::string> msgs;
  for (const auto& p : problemList()) {
    EXPECT_EQ(p.area, "library");
    msgs.push_back(p.msg);
  }
  EXPECT_EQ(msgs, (std::vector<std::string>{"folder not found (drive not connected?): " + t / "nowhere",
                                            "folder not found (drive not connected?): " + t / "file.txt"}));
  auto tail = logTail().last(10);
  auto line = std::find_if(tail.begin(), tail.end(), [](const std::string& l) {
    return l.find("library: 1 karaoke songs, 0 music tracks, 0 playlists in ") != std::string::npos;
  });
  EXPECT_NE(line, tail.end());
  clearProblems();
}

TEST(Scan, StrangeTreesNeitherCrashNorHang) {
  TempDir t;
  std::string k = t / "K";
  put(k + "/ok.mp3");
  put(k + "/bad \xff\xfe name - x\x80.mp3");
  // Both this link and the one named up lead back to K. Following them would never end, or at
  // least list ok.mp3 again, so the count of 4 shows that links to folders are not followed.
  fs::create_directory_symlink(".", k + "/loop");
  fs::create_directories(k + "/a/b");
  fs::create_directory_symlink("../..", k + "/a/b/up");
  fs::create_symlink("ok.mp3", k + "/link.mp3");
  fs::create_symlink("nowhere.mp3", k + "/dangling.mp3");
  // Opening a pipe for reading waits for a writer, so the scan has to tell it from a file by its
  // type, without opening it.
  ASSERT_EQ(mkfifo((k + "/pipe.mp3").c_str(), 0644), 0);
  std::string deep = k;
  for (int i = 0; i < 200; ++i) deep += "/d";
  put(deep + "/deep.mp3");

  Library lib;
  lib.Scan({k}, {k});
  auto items = karaokeOf(lib);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_NE(itemNamed(items, "link.mp3"), nullptr);
  EXPECT_NE(itemNamed(items, "deep.mp3"), nullptr);
  auto bad = itemNamed(items, "bad \xff\xfe name - x\x80.mp3");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->artist, "bad \xff\xfe name");
  // Names that are not UTF-8 still make valid JSON.
  EXPECT_TRUE(parseJson(jsonText(toJson(*bad))).has_value());
  EXPECT_EQ(lib.Counts().music, 4);
}

// Root reads every folder, so the walk runs in a child that has given up root.
TEST(Scan, UnreadableFoldersContributeNothing) {
  TempDir t;
  // Opens the temporary folder to others, so that the child can still reach K after it has changed
  // user.
  fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  std::string k = t / "K";
  put(k + "/open/y.mp3");
  put(k + "/locked/x.mp3");
  put(k + "/locked/inner/z.mp3");
  fs::permissions(k + "/locked", fs::perms::none);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so neither the test runner nor the destructor of t runs a
  // second time in it.
  if (pid == 0) {
    // The group goes first, because without root it could no longer be changed. Code 90 tells a
    // failed change of user from a wrong result, which is 1.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    Library lib;
    lib.Scan({k}, {});
    auto items = karaokeOf(lib);
    _exit(items.size() == 1 && fs::path(items[0]->path).filename() == "y.mp3" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Scan, ReadersSeeOneWholeCatalogueWhileScansOverlap) {
  TempDir t;
  for (int i = 0; i < 50; ++i) put(t / ("A/song a" + std::to_string(i) + ".mp3"));
  for (int i = 0; i < 80; ++i) put(t / ("B/song b" + std::to_string(i) + ".mp3"));
  Library lib;
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    while (!stop) {
      // Different counts, 50 and 80, tell which folder a catalogue came from; 0 is the state
      // before the first scan.
      int n = lib.Counts().karaoke;
      EXPECT_TRUE(n == 0 || n == 50 || n == 80);
      auto found = lib.Search("karaoke", "song", 200);
      EXPECT_TRUE(found.empty() || found.size() == 50 || found.size() == 80);
      // In "song a12" the letter at index 5 names the folder, so one differing letter would mean a
      // mix of two scans.
      for (const auto& it : found) EXPECT_EQ(it->title[5], found.front()->title[5]);
    }
  });
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) lib.Scan({t / "B"}, {});
  });
  for (int i = 0; i < 5; ++i) lib.Scan({t / "A"}, {});
  // The reader stops only after both scanning loops are done, so it runs alongside all of them;
  // without stop its join would never return.
  other.join();
  stop = true;
  reader.join();
}

}  // namespace
