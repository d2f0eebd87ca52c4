/*
 * Pins down how the show state turns into JSON and back, and how a state read from a file is
 * repaired. States built in memory go through toJson, and keysOf compares the resulting keys in
 * order; the round trip also goes through jsonText and decodeText and must end in an equal state.
 * The repair cases run the other way: a piece of JSON text is completed, decoded, passed to fix
 * and then checked by the case's own function. The tests share no state, since each builds its
 * own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "show/state.hpp"

using namespace velmora;

namespace {

// Keeps the order in which the object yields its keys, so comparing the result with a list checks
// order as well as presence. This relies on Json keeping keys as they were inserted; a sorted
// object would put "active" before "version".
std::vector<std::string> keysOf(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

// An id is exactly 12 lowercase hex digits. The length check is needed because find_first_not_of
// also returns npos for an empty string.
bool isId(const std::string& s) {
  return s.size() == 12 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Every member set to something that is not empty.
State fullState() {
  // Starting from defaultState provides the one venue that venues[0] below refers to.
  State st = defaultState();
  Settings& s = st.settings;
  // Replaces the default settings as a whole, so a setting not named here falls back to the
  // struct's own default. The names must follow the order of declaration, as C++ requires.
  // musicDirs is deliberately present but empty, which is different from not being set.
  s = Settings{.autoNext = true,
               .autoNextSecs = 7,
               .autoPlay = true,
               .autoPlaySecs = 12,
               .tvScreen = 2,
               .foot = true,
               .footNames = 4,
               .karaokeDirs = std::vector<std::string>{"C:\\Karaoke", "D:\\Más"},
               .musicDirs = std::vector<std::string>{},
               .kfAddr = "192.168.1.5",
               .kfCode = "123456",
               .logo = "C:\\logo.png",
               .logoWas = "old.png",
               .brand = "x",
               .musicVol = 55,
               .xfade = 3,
               .autoMix = true,
               .duck = true,
               .musicInit = true,
               .karLevel = 90,
               .padLevel = 70,
               .faderStart = true,
               .mixInit = true,
               .midi = {{"play", "n:0:11"}},
               .midiEnc = {{"c:0:33", 2}},
               .midiAuto = true,
               .midiPreset = "DDJ-FLX4",
               .kfVolOff = true,
               .look = "walnut",
               .lamp = "green",
               .slidesOn = true,
               .slidesDir = "/slides",
               .slideSecs = 9,
               .slideShuffle = true,
               .slidesInit = true,
               .reqOn = true,
               .relayUrl = "wss://relay.invalid",
               .relayToken = "t",
               .roomKey = "ROOM",
               .reqWelcome = "Hi \"all\"",
               .boost = 6,
               .meters = "wave",
               .layout = {{"left", "pads"}}};
  Venue& v = st.venues[0];
  // Copied into both the singer's songs and the request below, so the same song is encoded in two
  // places.
  Song song{.id = "aaaaaaaaaaaa",
            .src = "file",
            .libId = "k0123456789ab",
            .kfId = "99",
            .title = "Ça plane pour moi",
            .artist = "Plastic Bertrand",
            .played = true};
  v.singers.push_back(
      Singer{.id = "bbbbbbbbbbbb", .name = "Ann", .turns = 2, .songs = {song}, .away = true, .intro = "c1"});
  v.regulars.push_back(Regular{
      .name = "Ann",
      .nights = 3,
      .last = "2024-05-01",
      .sang = {Sung{
          .title = "T", .artist = "A", .src = "kf", .libId = "k1", .kfId = "2", .times = 4, .last = 1714000000}},
      .intro = "c1"});
  v.pads.push_back(Pad{.label = "Horn", .clip = "c2", .name = "horn.mp3"});
  // Adding a venue may move the vector's storage, so the reference v must not be used from here
  // on.
  st.venues.push_back(Venue{.id = "cccccccccccc", .name = "Second"});
  // An index into venues, valid only because the second venue was added just above.
  st.active = 1;
  // 1099511627776, too large for 32 bits, so the round trip would show a version cut down to an
  // int.
  st.version = 1LL << 40;
  st.music = MusicState{.queue = {"m1"}, .playlist = "p1", .shuffle = true, .recent = {"m2"}, .last = "m3"};
  st.padsIn = st.introsIn = st.lookIn = st.logoVelmora = st.brandIn = true;
  st.requests.push_back(
      Request{.id = "dddddddddddd", .name = "Bo", .phone = "555", .song = song, .at = 1714000001, .status = "new"});
  return st;
}

TEST(State, WritesEveryKeyInTableOrder) {
  // With every optional member filled in, no key has a reason to be left out, so each list below
  // is the complete one. A new member needs its key added here in its place and a value in
  // fullState.
  Json j = toJson(fullState());
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"version", "venues", "active", "settings", "music", "padsIn",
                                                 "introsIn", "lookIn", "logoVelmora", "brandIn", "requests"}));
  EXPECT_EQ(keysOf(j["settings"]),
            (std::vector<std::string>{"autoNext",  "autoNextSecs", "autoPlay",   "autoPlaySecs", "tvScreen",   "foot",
                                      "footNames", "karaokeDirs",  "musicDirs",  "kfAddr",       "kfCode",     "logo",
                                      "logoWas",   "brand",        "musicVol",   "xfade",        "autoMix",    "duck",
                                      "musicInit", "karLevel",     "padLevel",   "faderStart",   "mixInit",    "midi",
                                      "midiEnc",   "midiAuto",     "midiPreset", "kfVolOff",     "look",       "lamp",
                                      "slidesOn",  "slidesDir",    "slideSecs",  "slideShuffle", "slidesInit", "reqOn",
                                      "relayUrl",  "relayToken",   "roomKey",    "reqWelcome",   "boost",      "meters",
                                      "layout"}));
  const Json& v = j["venues"][0];
  EXPECT_EQ(keysOf(v), (std::vector<std::string>{"id", "name", "singers", "regulars", "pads"}));
  EXPECT_EQ(keysOf(v["singers"][0]), (std::vector<std::string>{"id", "name", "turns", "songs", "away", "intro"}));
  EXPECT_EQ(keysOf(v["singers"][0]["songs"][0]),
            (std::vector<std::string>{"id", "src", "libId", "kfId", "title", "artist", "played"}));
  EXPECT_EQ(keysOf(v["regulars"][0]), (std::vector<std::string>{"name", "nights", "last", "sang", "intro"}));
  EXPECT_EQ(keysOf(v["regulars"][0]["sang"][0]),
            (std::vector<std::string>{"title", "artist", "src", "libId", "kfId", "times", "last"}));
  EXPECT_EQ(keysOf(v["pads"][0]), (std::vector<std::string>{"label", "clip", "name"}));
  EXPECT_EQ(keysOf(j["music"]), (std::vector<std::string>{"queue", "playlist", "shuffle", "recent", "last"}));
  EXPECT_EQ(keysOf(j["requests"][0]), (std::vector<std::string>{"id", "name", "phone", "song", "at", "status"}));
}

TEST(State, LeavesOutEmptyKeysButAlwaysWritesTheLists) {
  State st = defaultState();
  // Only the id and name are given. The expected text below shows turns written as 0 and songs as
  // a list, while away and intro are left out.
  st.venues[0].singers.push_back(Singer{.id = "bbbbbbbbbbbb", .name = "Ann"});
  st.venues[0].singers[0].songs.push_back(Song{.id = "aaaaaaaaaaaa", .src = "kf", .title = "T"});
  Json j = toJson(st);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"version", "venues", "active", "settings", "music"}));
  // Flags do not all follow one rule: musicInit and mixInit are written even in a fresh state,
  // while slidesInit, midiAuto and reqOn appear only in the full state's list, where they are
  // true.
  EXPECT_EQ(keysOf(j["settings"]),
            (std::vector<std::string>{
                "autoNext",    "autoNextSecs", "autoPlay",   "autoPlaySecs", "tvScreen", "foot",      "footNames",
                "karaokeDirs", "musicDirs",    "musicVol",   "xfade",        "autoMix",  "duck",      "musicInit",
                "karLevel",    "padLevel",     "faderStart", "mixInit",      "slidesOn", "slideSecs", "slideShuffle"}));
  // The key list above shows that both keys are present, so this is a written null: no folders
  // chosen yet, as opposed to [] for a list chosen and left empty.
  EXPECT_TRUE(j["settings"]["karaokeDirs"].is_null());
  EXPECT_TRUE(j["settings"]["musicDirs"].is_null());
  EXPECT_EQ(jsonText(j["music"]), R"({"queue":[],"shuffle":false})");
  // Of a venue's three lists only singers is written when empty; regulars and pads disappear.
  EXPECT_EQ(keysOf(j["venues"][0]), (std::vector<std::string>{"id", "name", "singers"}));
  EXPECT_EQ(jsonText(j["venues"][0]["singers"][0]),
            R"({"id":"bbbbbbbbbbbb","name":"Ann","turns":0,"songs":[{"id":"aaaaaaaaaaaa","src":"kf","title":"T"}]})");
}

// The store hands out plain copies; they must equal what the file would give.
TEST(State, DecodingTheWrittenTextGivesTheSameState) {
  // The full state shows that no member is lost on the way; the default one shows that keys left
  // out of the text come back as the same defaults.
  for (const State& st : {fullState(), defaultState()}) {
    auto back = decodeText<State>(jsonText(toJson(st), 1));
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_EQ(*back, st);
    EXPECT_EQ(State(st), *back);
  }
  // A chosen but empty folder list stays chosen.
  auto back = decodeText<State>(jsonText(toJson(fullState())));
  // Two levels are checked: the optional must hold a list, and that list must be empty. Were []
  // read as "not set", the host's choice would be lost.
  ASSERT_TRUE(back->settings.musicDirs.has_value());
  EXPECT_TRUE(back->settings.musicDirs->empty());
}

TEST(State, FirstRunIsOneEmptyVenue) {
  State st = defaultState();
  ASSERT_EQ(st.venues.size(), 1u);
  EXPECT_EQ(st.venues[0].name, "My Venue");
  EXPECT_TRUE(isId(st.venues[0].id));
  EXPECT_TRUE(st.venues[0].singers.empty());
  EXPECT_EQ(st.version, 0);
  EXPECT_EQ(st.active, 0);
  // The whole struct is compared, so a setting not named here must still hold its plain default.
  // The volumes, crossfade and slide values are expected only after fix, in the cases below.
  Settings want{.autoNextSecs = 5, .autoPlaySecs = 10, .foot = true, .footNames = 3};
  EXPECT_EQ(st.settings, want);
  // Each call makes a new id, so two default states never compare equal as a whole.
  EXPECT_NE(defaultState().venues[0].id, st.venues[0].id);
}

TEST(State, CurrentKeepsItsMediaOutOfTheJson) {
  Current cur{.token = 3, .singerId = "s", .singer = "Ann", .kind = "cdg", .state = "loading", .pos = 1.5};
  // media, libId and loadingAt are filled in so that their absence from the key list below means
  // something; left empty, they might be missing for that reason alone.
  cur.media = {{"audio", "/media/k1?part=audio"}};
  cur.libId = "k1";
  cur.loadingAt = std::chrono::steady_clock::now();
  Json j = toJson(cur);
  // song, dur and pressed are listed although nothing set them, whereas err is missing until it
  // has a text.
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"token", "singerId", "singer", "song", "kind", "state", "pos", "dur",
                                                 "pressed"}));
  cur.err = "no such file";
  EXPECT_EQ(toJson(cur)["err"], "no such file");
  EXPECT_EQ(jsonText(toJson(Countdown{.what = "next", .until = 1714000000123, .label = "Next singer"})),
            R"({"what":"next","until":1714000000123,"label":"Next singer"})");
}

// One repair case: a piece of JSON goes in, and the check looks at the state after fix.
struct FixCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // Written without the outer braces. It may bring its own "venues"; otherwise two are put in
  // front.
  const char* file;  // the settings and the active index as a file would hold them
  std::function<void(const State&)> check;
};

class Fix : public ::testing::TestWithParam<FixCase> {};

TEST_P(Fix, Repairs) {
  std::string file = GetParam().file;
  // Two venues make index 1 valid and 5 invalid. For example, "active":5 becomes {"venues":[A,
  // B],"active":5}. The added text ends in a comma, so the piece itself must not be empty.
  if (file.find("\"venues\"") == std::string::npos)
    file = R"("venues":[{"id":"aaaaaaaaaaaa","name":"A"},{"id":"bbbbbbbbbbbb","name":"B"}],)" + file;
  std::string text = "{" + file + "}";
  auto st = decodeText<State>(text);
  ASSERT_TRUE(st.has_value()) << st.error().text;
  // The folder given here is the base for the default pictures folder, hence "/data/Slides" in the
  // checks.
  fix(*st, "/data");
  GetParam().check(*st);
}

const Settings& S(const State& st) { return st.settings; }

INSTANTIATE_TEST_SUITE_P(
    Cases, Fix,
    ::testing::Values(
        FixCase{"ActiveOutOfRange", R"("active":5)", [](const State& st) { EXPECT_EQ(st.active, 0); }},
        FixCase{"ActiveNegative", R"("active":-1)", [](const State& st) { EXPECT_EQ(st.active, 0); }},
        FixCase{"ActiveInRangeStays", R"("active":1)", [](const State& st) { EXPECT_EQ(st.active, 1); }},
        FixCase{"MusicDefaultsOnce", R"("settings":{})",
                [](const State& st) {
                  // The file has no musicInit, mixInit or slidesInit, so each group gets its
                  // starting values and its flag is set. The flag is what stops a later start from
                  // doing it again.
                  EXPECT_EQ(S(st).musicVol, 80);
                  EXPECT_EQ(S(st).xfade, 5);
                  EXPECT_TRUE(S(st).autoMix && S(st).duck && S(st).musicInit);
                  EXPECT_EQ(S(st).karLevel, 100);
                  EXPECT_EQ(S(st).padLevel, 100);
                  EXPECT_TRUE(S(st).faderStart && S(st).mixInit);
                  EXPECT_TRUE(S(st).slidesOn && S(st).slideShuffle && S(st).slidesInit);
                  EXPECT_EQ(S(st).slideSecs, 8);
                  // Filled in because the file names no folder; the case with E:\Pics shows that a
                  // named one survives the same step.
                  EXPECT_EQ(S(st).slidesDir, "/data/Slides");
                }},
        FixCase{"HostsOwnZerosStay",
                R"("settings":{"musicInit":true,"musicVol":0,"autoMix":false,"mixInit":true,"karLevel":0,
                   "slidesInit":true,"slidesOn":false,"slideSecs":0})",
                [](const State& st) {
                  // With musicInit already true, 0 is the host's own choice and stays; without the
                  // flag, this volume would become 80.
                  EXPECT_EQ(S(st).musicVol, 0);
                  EXPECT_FALSE(S(st).autoMix);
                  EXPECT_EQ(S(st).karLevel, 0);
                  EXPECT_FALSE(S(st).slidesOn);
                  EXPECT_EQ(S(st).slideSecs, 0);
                  // The folder too belongs to the one-time step: with slidesInit true, an empty
                  // one stays empty.
                  EXPECT_EQ(S(st).slidesDir, "");
                }},
        FixCase{"OwnPicturesFolderStays", R"("settings":{"slidesDir":"E:\\Pics"})",
                [](const State& st) { EXPECT_EQ(S(st).slidesDir, "E:\\Pics"); }},
        FixCase{"CountdownsBelowOne", R"("settings":{"autoNextSecs":0,"autoPlaySecs":0,"footNames":-2})",
                [](const State& st) {
                  // Values below 1 go back to the defaults, both zero and negative: 0 gives 5, 0
                  // gives 10 and -2 gives 3.
                  EXPECT_EQ(S(st).autoNextSecs, 5);
                  EXPECT_EQ(S(st).autoPlaySecs, 10);
                  EXPECT_EQ(S(st).footNames, 3);
                }},
        FixCase{"CountdownsKept", R"("settings":{"autoNextSecs":1,"autoPlaySecs":30,"footNames":6})",
                [](const State& st) {
                  // 1 is the smallest value that is kept, so this marks the edge of the rule.
                  EXPECT_EQ(S(st).autoNextSecs, 1);
                  EXPECT_EQ(S(st).autoPlaySecs, 30);
                  EXPECT_EQ(S(st).footNames, 6);
                }},
        FixCase{"MissingIdsAndLists",
                R"("venues":[{"name":"A","singers":null},{"id":"","name":"B","singers":[{"name":"Ann","songs":null},
                   {"id":"eeeeeeeeeeee","name":"Bo","songs":[{"title":"T"},{"id":"ffffffffffff","title":"U"}]}]}],
                   "music":{"queue":null})",
                [](const State& st) {
                  ASSERT_EQ(st.venues.size(), 2u);
                  // The first venue has no id key and the second an empty one; both count as
                  // missing and get a new id.
                  EXPECT_TRUE(isId(st.venues[0].id));
                  EXPECT_TRUE(isId(st.venues[1].id));
                  EXPECT_TRUE(isId(st.venues[1].singers[0].id));
                  // Ids already in the file must stay, even next to a singer or song that needed a
                  // new one.
                  EXPECT_EQ(st.venues[1].singers[1].id, "eeeeeeeeeeee");
                  EXPECT_TRUE(isId(st.venues[1].singers[1].songs[0].id));
                  EXPECT_EQ(st.venues[1].singers[1].songs[1].id, "ffffffffffff");
                  Json j = toJson(st);
                  // A null list must be written back as [], and comparing with an empty array
                  // tells that apart from null.
                  EXPECT_EQ(j["venues"][0]["singers"], Json::array());
                  EXPECT_EQ(j["venues"][1]["singers"][0]["songs"], Json::array());
                  EXPECT_EQ(j["music"]["queue"], Json::array());
                }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
