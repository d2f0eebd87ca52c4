/*
 * Checks how the files of an earlier version are brought into a State: venues and settings by
 * importOld, then intros, pads and the look by functions of their own. Most tests write old files
 * into the fixture's folder, call an import on the State they hold, and compare the count it
 * answers and what the State has become. Intros and pads are taken when their clip is a file in
 * the clips folder, so tests add clips first. The last test goes through Store::open, which runs
 * the imports itself and marks them as done in the state.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/ids.hpp"
#include "fixture.hpp"
#include "show/import.hpp"
#include "show/store.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The form of a new id: exactly 12 lowercase hex digits. An empty string fails on its size.
bool isId(const std::string& s) {
  return s.size() == 12 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

struct Import : DataFolder {
  State st = defaultState();
  std::string folder() const { return dir.string(); }
  // Writes the file that importOld tries first; "tarnbook.json" is the one it falls back to.
  void data(const std::string& text) { writeText(dir / "tarnwick-data.json", text); }
  // A state whose venues carry these names.
  void venues(std::initializer_list<const char*> names) {
    // The default state already holds a venue, which has to go so that the named ones are the only
    // ones to match.
    st.venues.clear();
    for (const char* n : names) st.venues.push_back(Venue{.id = newID(), .name = n});
  }
};

TEST_F(Import, EmptyVenueNameBecomesVenue) {
  data(R"({"venues":[{"name":"   ","singers":[],"history":[]}],"active":0})");
  EXPECT_EQ(importOld(folder(), st), 1);
  ASSERT_EQ(st.venues.size(), 1u);
  EXPECT_EQ(st.venues[0].name, "Venue");
  EXPECT_TRUE(isId(st.venues[0].id));
}

TEST_F(Import, BringsOverRotationsAndRegulars) {
  data(R"({"venues":[
    {"name":" Friday ","singers":[{"name":"Ann ","turns":2,"songs":[
        {"id":"111111111111","src":"file","libId":"k1","title":"One","artist":"A"},
        {"id":"222222222222","src":"file","title":"Two","played":true},
        {"id":"333333333333","src":"kf","kfId":"9","title":""}]}],
     "history":[{"name":"Bo","nights":4}]},
    {"name":"Sunday","singers":[],"history":[]}],"active":1})");
  EXPECT_EQ(importOld(folder(), st), 2);
  ASSERT_EQ(st.venues.size(), 2u);
  const Venue& v = st.venues[0];
  EXPECT_EQ(v.name, "Friday");
  ASSERT_EQ(v.singers.size(), 1u);
  // A venue's name is trimmed on the way in, a singer's is kept with its space.
  EXPECT_EQ(v.singers[0].name, "Ann ");
  EXPECT_EQ(v.singers[0].turns, 2);
  EXPECT_TRUE(isId(v.singers[0].id));
  // One song of three comes over: the second is marked as played and the third has an empty title.
  ASSERT_EQ(v.singers[0].songs.size(), 1u);
  const Song& song = v.singers[0].songs[0];
  EXPECT_TRUE(isId(song.id));
  EXPECT_NE(song.id, "111111111111");
  // The new id is random, so it is copied into the expected song and the comparison covers the
  // other fields.
  EXPECT_EQ(song, (Song{.id = song.id, .src = "file", .libId = "k1", .title = "One", .artist = "A"}));
  EXPECT_EQ(v.regulars, (std::vector<Regular>{{.name = "Bo", .nights = 4}}));
  EXPECT_EQ(st.venues[1].name, "Sunday");
  EXPECT_EQ(st.active, 1);
}

TEST_F(Import, OldestFileWhenThePreviousHoldsNoVenues) {
  // This file reads well but has no venues, which is enough to move on to the older one.
  data(R"({"venues":[],"active":0})");
  writeText(dir / "tarnbook.json", R"({"venues":[{"name":"Book","singers":[],"history":[]}]})");
  EXPECT_EQ(importOld(folder(), st), 1);
  EXPECT_EQ(st.venues.at(0).name, "Book");
}

// The previous version kept its venues as an object of venues; they are not
// lost for it.
TEST_F(Import, VenuesWrittenAsAnObject) {
  data(R"({"venues":{"v1":{"name":"Friday","singers":[{"name":"Ann","turns":1,"songs":[]}],"history":[]},
                     "v0":{"name":"Monday","singers":[],"history":[]}}})");
  writeText(dir / "tarnbook.json", R"({"venues":[{"name":"Book"}]})");
  // Two and not three: once the newer file gave venues, the book is left alone.
  EXPECT_EQ(importOld(folder(), st), 2);
  ASSERT_EQ(st.venues.size(), 2u);
  // The venues keep the order of the file. Sorted by key, "v0" with Monday would come first.
  EXPECT_EQ(st.venues[0].name, "Friday");
  EXPECT_EQ(st.venues[1].name, "Monday");
}

TEST_F(Import, SettingsFileAloneFillsTheFolders) {
  writeText(dir / "tarnwick-config.json",
            R"({"folders":["C:\\Karaoke"],"bgmFolders":["C:\\Music","D:\\Mix"],"karafun":"http://10.0.0.2:57921",
                "karafunCode":"123456","other":1})");
  // The answer counts venues, so it is 0 although the settings below did change. The default venue
  // stays.
  EXPECT_EQ(importOld(folder(), st), 0);
  ASSERT_EQ(st.venues.size(), 1u);
  EXPECT_EQ(st.venues[0].name, "My Venue");
  EXPECT_EQ(st.settings.karaokeDirs, (std::vector<std::string>{"C:\\Karaoke"}));
  EXPECT_EQ(st.settings.musicDirs, (std::vector<std::string>{"C:\\Music", "D:\\Mix"}));
  EXPECT_EQ(st.settings.kfAddr, "http://10.0.0.2:57921");
  EXPECT_EQ(st.settings.kfCode, "123456");
}

TEST_F(Import, SettingsWithoutFoldersLeaveThemUnchosen) {
  writeText(dir / "tarnwick-config.json", R"({"karafunCode":"42"})");
  importOld(folder(), st);
  // No value means that nobody has chosen yet, which is different from a chosen but empty list.
  EXPECT_FALSE(st.settings.karaokeDirs.has_value());
  EXPECT_FALSE(st.settings.musicDirs.has_value());
  EXPECT_EQ(st.settings.kfCode, "42");
}

TEST_F(Import, UnusableFilesBringNothing) {
  // Compared as a whole after each text, so that a half-finished import shows in whichever field
  // it touched. One bad value, such as turns given as "two", makes the whole file count for
  // nothing.
  const State before = st;
  for (const char* text :
       {"", "{", "[1,2]", R"({"venues":"x"})", R"({"venues":[{"name":5}]})",
        R"({"venues":[{"name":"A","singers":[{"name":"Ann","turns":"two"}]}]})", "\x89PNG\r\n\x1a\n\xff"}) {
    data(text);
    writeText(dir / "tarnwick-config.json", text);
    // Starts each text from the same state, so that a change made by one cannot be carried into
    // the next.
    st = before;
    EXPECT_EQ(importOld(folder(), st), 0) << text;
    EXPECT_EQ(st, before) << text;
    EXPECT_EQ(importIntros(folder(), st), 0) << text;
    EXPECT_EQ(importPads(folder(), st), 0) << text;
    EXPECT_EQ(importLook(folder()).look, "") << text;
  }
  std::error_code ec;
  fs::remove(dir / "tarnwick-data.json", ec);
  fs::remove(dir / "tarnwick-config.json", ec);
  st = before;
  // The same calls once more with neither file there: a missing file is no error and brings
  // nothing either.
  EXPECT_EQ(importOld(folder(), st), 0);
  EXPECT_EQ(importIntros(folder(), st), 0);
  EXPECT_EQ(importPads(folder(), st), 0);
  EXPECT_EQ(st, before);
}

// One earlier venue gives its intros and pads to every venue; with several,
// only the venues of the same name take them.
TEST_F(Import, OneEarlierVenueGivesToAll) {
  addClip("c1");
  addClip("p1");
  struct Case {
    const char* venues;
    // For each venue of the new state, by name, whether it is to take the intro and the pad.
    std::map<std::string, bool> takes;
  };
  // In the first case Friday is the sole earlier venue, so Monday and Tuesday both take from it.
  // In the second there are two, so names decide: " friday" matches "Friday" despite its case and
  // space, and Monday gets nothing.
  for (const Case& c : {
           Case{R"({"a":{"name":"Friday","singers":[{"name":"Ann","sound":{"id":"c1"}}],"history":[],
                         "pads":[{"label":"Horn","sound":{"id":"p1","name":"horn.mp3"}}]}})",
                {{"Monday", true}, {"Tuesday", true}}},
           Case{R"({"a":{"name":"Friday","singers":[{"name":"Ann","sound":{"id":"c1"}}],"history":[],
                         "pads":[{"label":"Horn","sound":{"id":"p1","name":"horn.mp3"}}]},
                    "b":{"name":"Sunday","singers":[],"history":[],"pads":[]}})",
                {{" friday", true}, {"Monday", false}}},
       }) {
    data(std::string(R"({"venues":)") + c.venues + "}");
    st.venues.clear();
    for (const auto& [name, takes] : c.takes) {
      Venue v{.id = newID(), .name = name};
      // Written unlike the old "Ann" on purpose, as singers too are matched without regard to case
      // and outer spaces.
      v.singers.push_back(Singer{.id = newID(), .name = " ann"});
      st.venues.push_back(v);
    }
    int intros = importIntros(folder(), st);
    int pads = importPads(folder(), st);
    int taking = 0;
    for (const Venue& v : st.venues) {
      bool takes = c.takes.at(v.name);
      // Each taking venue gains one intro and one pad, so this one number is expected of both
      // imports: 2 in the first case, 1 in the second.
      taking += takes;
      EXPECT_EQ(v.singers[0].intro, takes ? "c1" : "") << v.name;
      EXPECT_EQ(v.regulars.size(), takes ? 1u : 0u) << v.name;
      if (takes) {
        // The venue had no regulars. An intro found on an old singer adds one, under the old
        // spelling of the name and with no nights counted.
        EXPECT_EQ(v.regulars[0], (Regular{.name = "Ann", .intro = "c1"}));
        ASSERT_EQ(v.pads.size(), 20u);
        EXPECT_EQ(v.pads[0], (Pad{.label = "Horn", .clip = "p1", .name = "horn.mp3"}));
      } else {
        // A venue that takes nothing keeps an empty list and is not given twenty blank slots.
        EXPECT_TRUE(v.pads.empty());
      }
    }
    EXPECT_EQ(intros, taking) << c.venues;
    EXPECT_EQ(pads, taking) << c.venues;
  }
}

TEST_F(Import, IntrosNeedTheirClipAndNeverReplaceOne) {
  addClip("c1");
  addClip("c2");
  addClip("c3");
  // A folder has a name in clips like a clip does, but it is not a file, so Fay's intro must be
  // refused.
  fs::create_directories(dir / "clips" / "adir");
  // This file exists, so Ed's "../secret" is refused for leading out of the clips folder and not
  // for being missing.
  writeText(dir / "secret", "x");
  data(R"({"venues":{"x":{"name":"Friday",
    "history":[{"name":" Ann ","sound":{"id":"c1"}},{"name":"Cy","sound":{"id":"gone"}},{"name":"Di","sound":null},
               {"name":"  ","sound":{"id":"c2"}},{"name":"Ed","sound":{"id":"../secret"}},{"name":"Fay","sound":{"id":"adir"}},
               {"name":"Gil","sound":{"id":""}}],
    "singers":[{"name":"ann","sound":{"id":"c2"}},{"name":"Hal","sound":{"id":"c3"}}]}}})");
  venues({"Friday"});
  Venue& v = st.venues[0];
  v.regulars = {Regular{.name = "ANN", .nights = 2}, Regular{.name = "ann ", .nights = 1},
                Regular{.name = "Hal", .nights = 5, .intro = "mine"}};
  v.singers = {Singer{.id = newID(), .name = "Ann"}, Singer{.id = newID(), .name = "Hal"},
               Singer{.id = newID(), .name = "Ivy", .intro = "own"}};
  // Ann counts once, though her intro reaches two regulars and a singer. Cy, Di, the blank name,
  // Ed, Fay and Gil have no usable clip or no name, and none of them becomes a regular.
  EXPECT_EQ(importIntros(folder(), st), 1);
  EXPECT_EQ(v.regulars, (std::vector<Regular>{{.name = "ANN", .nights = 2, .intro = "c1"},
                                              {.name = "ann ", .nights = 1, .intro = "c1"},
                                              {.name = "Hal", .nights = 5, .intro = "mine"}}));
  // The old file has c1 for Ann in its history and c2 among its singers; the history wins.
  EXPECT_EQ(v.singers[0].intro, "c1");
  // Hal's regular already had an intro, so c3 does not replace it, and the singer Hal takes the
  // regular's "mine".
  EXPECT_EQ(v.singers[1].intro, "mine");
  EXPECT_EQ(v.singers[2].intro, "own");
}

TEST_F(Import, PadsFillTwentySlots) {
  // Five more pads than there are slots, each with its clip, so that the last five are left out
  // for want of a slot alone.
  for (int i = 0; i < 25; ++i) addClip("p" + std::to_string(i));
  fs::remove(dir / "clips" / "p3");
  Json pads = Json::array();
  for (int i = 0; i < 25; ++i)
    pads.push_back({{"label", " Pad " + std::to_string(i) + " "},
                    {"sound", {{"id", "p" + std::to_string(i)}, {"name", "f" + std::to_string(i) + ".mp3"}}}});
  // Three ways for an old pad to be unusable: no pad at all, a pad without a sound, and a sound
  // without an id.
  pads[1] = nullptr;
  pads[2]["sound"] = nullptr;
  pads[5]["sound"].erase("id");
  // A list of venues works as well as an object of them.
  Json venue = {{"name", "Friday"}, {"pads", pads}};
  Json doc = {{"venues", Json::array({venue})}};
  data(jsonText(doc));
  venues({"Friday"});
  Venue& v = st.venues[0];
  // Longer than twenty on purpose: the import cuts the list to size, and the filled slot 21 goes
  // with the rest.
  v.pads.resize(22);
  v.pads[4] = Pad{.label = "Mine", .clip = "m4"};
  v.pads[21] = Pad{.label = "Past the end", .clip = "m21"};

  EXPECT_EQ(importPads(folder(), st), 15);  // 20 slots less 1, 2, 3 (no clip file), 4 (taken) and 5
  ASSERT_EQ(v.pads.size(), 20u);
  EXPECT_EQ(v.pads[0], (Pad{.label = "Pad 0", .clip = "p0", .name = "f0.mp3"}));
  // Unusable pads leave a gap in their own place. The later ones do not move up, so a pad stays
  // under the number it had.
  for (int empty : {1, 2, 3, 5}) EXPECT_EQ(v.pads[empty], Pad{}) << empty;
  EXPECT_EQ(v.pads[4], (Pad{.label = "Mine", .clip = "m4"}));
  EXPECT_EQ(v.pads[19].clip, "p19");
}

// One old data file as raw text, with the look and lamp expected from it. Both are empty when no
// skin is recognised.
struct LookCase {
  const char* name;
  const char* text;
  const char* look;
  const char* lamp;
};
// Takes the data folder and its helpers from Import; the second base is what lets TEST_P hand over
// a LookCase.
class ImportLook : public Import, public ::testing::WithParamInterface<LookCase> {};

TEST_P(ImportLook, FindsTheSkin) {
  data(GetParam().text);
  Look got = importLook(folder());
  EXPECT_EQ(got.look, GetParam().look);
  EXPECT_EQ(got.lamp, GetParam().lamp);
}

// The skin is searched for in the text and not read as JSON, so it is found even amid garbage. It
// needs a finish and then a led, both of plain word characters, with no inner braces. A skin that
// lacks its led is passed over for the next one, as in SecondSkinCounts. Names come out in
// lowercase; an unknown finish becomes "standard" and an unknown lamp "blue".
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportLook,
    ::testing::Values(
        LookCase{"UnknownLampIsBlue", R"({"skin":{"finish":"Walnut","led":"orange"}})", "walnut", "blue"},
        LookCase{"UnknownFinishIsStandard", R"({"x":1, "skin" : { "a":"b", "finish" : "Plaid", "led":"GREEN" }})",
                 "standard", "green"},
        LookCase{"NotJsonAtAll", R"(garbage "skin":{"finish":"neon","led":"red"} more garbage)", "neon", "red"},
        LookCase{"LedBeforeFinish", R"({"skin":{"led":"red","finish":"neon"}})", "", ""},
        LookCase{"NestedBraces", R"({"skin":{"inner":{},"finish":"neon","led":"red"}})", "", ""},
        LookCase{"NotWordCharacters", R"({"skin":{"finish":"ne-on","led":"red"}})", "", ""},
        LookCase{"SecondSkinCounts", R"({"skin":{"finish":"neon"},"old":{"skin":{"finish":"rack","led":"white"}}})",
                 "rack", "white"},
        LookCase{"NoSkin", R"({"finish":"neon","led":"red"})", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole opening over every earlier file: what it brings over, what it logs,
// and the earlier files left exactly as they were.
TEST_F(Import, OpeningLeavesTheEarlierFilesAsTheyWere) {
  addClip("c1");
  addClip("p1");
  // Kept as exact text to compare byte by byte at the end. The "\r\n" closing the first file would
  // be lost if it were read and written anew.
  const std::map<std::string, std::string> earlier = {
      {"tarnwick-data.json",
       "{\"venues\":[{\"name\":\"Friday\",\"singers\":[{\"name\":\"Ann\",\"turns\":1,\"songs\":[],"
       "\"sound\":{\"id\":\"c1\"}}],\"history\":[],\"pads\":[{\"label\":\"Horn\",\"sound\":{\"id\":\"p1\"}}]}],"
       "\"skin\":{\"finish\":\"Carbon\",\"led\":\"violet\"}}\r\n"},
      {"tarnbook.json", "{\"venues\":[{\"name\":\"Book\"}]}"},
      {"tarnwick-config.json", "{\"folders\":[\"K\"],\"karafunCode\":\"77\"}"}};
  for (const auto& [name, text] : earlier) writeText(dir / name, text);

  auto store = Store::open(statePath);
  State got = store->Snapshot();
  // Friday alone: the book's venue is not added, while the settings file is still read beside the
  // data file.
  ASSERT_EQ(got.venues.size(), 1u);
  EXPECT_EQ(got.venues[0].name, "Friday");
  EXPECT_EQ(got.venues[0].singers[0].intro, "c1");
  EXPECT_EQ(got.venues[0].pads.at(0).clip, "p1");
  EXPECT_EQ(got.settings.look, "carbon");
  EXPECT_EQ(got.settings.lamp, "violet");
  EXPECT_EQ(got.settings.kfCode, "77");
  EXPECT_TRUE(got.introsIn && got.lookIn && got.padsIn && got.brandIn && got.logoVelmora);
  for (const char* line : {"store: brought over 1 venue(s) from the previous version",
                           "store: brought over 1 singer intros from the previous version",
                           "store: the look from the previous version: carbon, violet lamps",
                           "store: brought over 1 sound pads from the previous version"})
    EXPECT_TRUE(logged(line)) << line;
  // This line belongs to an opening that finds no earlier look, so it must not appear once carbon
  // was brought over.
  EXPECT_FALSE(logged("store: the Velmora look (Gunmetal, amber lamps)"));

  // Gives the store something new to save, so that the earlier files are compared after a real
  // write.
  store->Update([](State& s) -> Result<> {
    s.venues[0].name = "Changed";
    return {};
  });
  store->saveNow();
  // The first store has to be gone before its files are compared and the same path is opened
  // again.
  store.reset();
  for (const auto& [name, text] : earlier) EXPECT_EQ(readText(dir / name), text) << name;
  EXPECT_TRUE(fs::is_regular_file(dir / "clips" / "c1"));

  // The imports run once per state file: a second opening brings nothing again.
  store = Store::open(statePath);
  // If the import ran again, the venue would be back under its old name, Friday.
  EXPECT_EQ(store->Snapshot().venues.at(0).name, "Changed");
}

}  // namespace
