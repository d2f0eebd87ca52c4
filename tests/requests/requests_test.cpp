// The phones' searches and requests, their guard rails, the host's answers
// and the requests member of the control view, on a real store and library.
#include "requests/requests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../engine/engine_fixture.hpp"
#include "base/ids.hpp"
#include "base/texts.hpp"
#include "shell/log.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Repeats the whole text, not a character: a letter of two bytes taken 26 times gives 52 bytes but
// 26 characters, which the name cutting test relies on. An n of zero or less gives an empty
// string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The text must lie within one line, and what comes before or after it in that line doesn't
// matter. Only the last 600 lines are asked for, so look soon after the step that logs.
bool logHas(std::string_view text) {
  for (const auto& line : logTail().last(600))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Puts a Requests object on the base fixture's store, engine and library, with the relay and
// KaraFun replaced by members the test can read or change. Requests go in through ask and askKf,
// which run the checks, or through stored, which goes round them; the outcome is read back from
// the state, sent, the log and the view.
struct RequestsTest : EngineTest {
  std::unique_ptr<Requests> req;
  std::vector<Json> sent;  // what went to the relay
  std::string linkStatus = "online";
  // KaraFun's search as the test sets it; counts its calls.
  std::function<Result<std::vector<Song>>(const std::string&)> kf = [](const std::string&) {
    return Result<std::vector<Song>>(std::vector<Song>{});
  };
  std::atomic<int> kfCalls{0};
  // The new id in the name gives each fixture its own log, so logHas can't find lines left by
  // another test.
  std::string logFile = (fs::temp_directory_path() / ("velmora-req-" + newID() + ".log")).string();

  void SetUp() override {
    // Comes before the base set-up so that what is logged while the base starts already goes to
    // this test's file.
    setupLog(logFile);
    EngineTest::SetUp();
    // The view test expects its address to be built from exactly these values. The KaraFun code is
    // not set here, so tests that want KaraFun songs set kfCode themselves.
    ASSERT_TRUE(store->Update([](State& st) -> Result<> {
      st.settings.reqOn = true;
      st.settings.relayUrl = "http://127.0.0.1:9";
      st.settings.roomKey = "ABC234";
      return {};
    }));
  }
  void TearDown() override {
    // The base is taken down before the log file is removed. The error code overload keeps a file
    // that is already gone from throwing.
    EngineTest::TearDown();
    std::error_code ignored;
    fs::remove(logFile, ignored);
  }
  void join() override {
    // The callback reads kf at the time of the call instead of holding a copy, so a test can swap
    // the search halfway through. The count goes up before kf runs, so a search that fails is
    // counted too.
    req = std::make_unique<Requests>(*store, *engine, *lib, [this](const std::string&, const std::string& q) {
      ++kfCalls;
      return kf(q);
    });
    req->send = [this](const Json& m) { sent.push_back(m); };
    // Reads the member at each call, so a test that assigns linkStatus sees the new word in the
    // next view it builds.
    req->linkStatus = [this] { return linkStatus; };
    ASSERT_TRUE(engine->join(req->subsystem()));
  }

  // Karaoke files named "Artist - Title"; answers their ids by title.
  std::map<std::string, std::string> songs(const std::vector<std::pair<std::string, std::string>>& named) {
    std::string k = dir + "/karaoke";
    fs::create_directories(k);
    int n = 0;
    for (const auto& [artist, title] : named) {
      // A folder each, so that two songs of the same name are two files.
      std::string sub = k + "/" + std::to_string(n++);
      fs::create_directories(sub);
      // The mp3 and the cdg share a stem and count as one song, whose artist and title come from
      // the file name: "Adele - Hello" gives title Hello by Adele.
      std::ofstream(sub + "/" + artist + " - " + title + ".mp3") << "x";
      std::ofstream(sub + "/" + artist + " - " + title + ".cdg") << "x";
    }
    lib->Scan({k}, {});
    std::map<std::string, std::string> ids;
    // Keyed by the exact title. "Africa" and "africa" are two entries, while two songs with the
    // very same title would leave only the id of the one visited last.
    lib->Each([&](const ItemRef& it) { ids[it->title] = it->id; });
    return ids;
  }
  // A failed ASSERT inside this helper leaves the helper only; the test is marked as failed but
  // runs on.
  void set(const std::function<void(Settings&)>& change) {
    ASSERT_TRUE(store->Update([&](State& st) -> Result<> {
      change(st.settings);
      return {};
    }));
  }
  // Title and artist are left empty on purpose: for a library song they must come from the
  // library, found by its id.
  Json ask(const std::string& name, const std::string& phone, const std::string& libId) {
    return req->phoneRequest(name, phone, "file", libId, "", "", "");
  }
  // Refused unless kfCode is set, so call set first. The artist is the same for every song asked
  // for this way.
  Json askKf(const std::string& name, const std::string& phone, const std::string& kfId, const std::string& title) {
    return req->phoneRequest(name, phone, "kf", "", kfId, title, "Artist");
  }
  // Stored requests made directly, for the limits and the trim.
  void stored(const std::vector<Request>& rs) {
    // Appends straight to the state in the order given, with no check on names, limits or
    // duplicates. The trim test depends on that order being kept.
    ASSERT_TRUE(store->Update([&](State& st) -> Result<> {
      st.requests.insert(st.requests.end(), rs.begin(), rs.end());
      return {};
    }));
  }
  // Only the default status is waiting; pass "approved" or "declined" for an answered request. The
  // KaraFun id is the same for all of them, so tell them apart by their own fresh id.
  static Request waiting(const std::string& name, const std::string& phone, const std::string& title,
                         const std::string& status = "waiting") {
    return Request{.id = newID(),
                   .name = name,
                   .phone = phone,
                   .song = Song{.src = "kf", .kfId = "1", .title = title},
                   .at = unixNow(),
                   .status = status};
  }
  std::vector<Request> requests() { return state().requests; }
  // Returns a copy of the request as it is now, so call it again after a command to see the new
  // status. An unknown id fails the test and gives an empty request, so the caller's comparisons
  // go on without a crash.
  Request find(const std::string& id) {
    for (const auto& r : requests())
      if (r.id == id) return r;
    ADD_FAILURE() << "no request " << id;
    return {};
  }
};

// Tags are not parsed: from "<b>Lou</b>" only the angle brackets go, which leaves "bLou/b". Some
// literals are split in two because a letter such as e right after a hex escape would be read as
// one more digit of it.
TEST(Names, CleaningRemovesControlsAndTagsTrimsAndCutsToTwentyFourCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Abcdefghijklmnopqrstuvwxyz1234", "Abcdefghijklmnopqrstuvwx"},
      {"     ", ""},
      {"\t\n ", ""},
      {"  Kim  ", "Kim"},
      {"<b>Lou</b>", "bLou/b"},
      {"Ann\x01\x1f\x7f"
       "e",
       "Anne"},
      {"Zo\xc2\x85"
       "e",
       "Zoe"},                                       // U+0085, a C1 control
      {"\xc2\xa0Zo\xc3\xab", "\xc2\xa0Zo\xc3\xab"},  // no-break space is not a control
      // 26 letters of two bytes each: cut by characters, not bytes.
      {repeat("\xc3\xa9", 26), repeat("\xc3\xa9", 24)},
      {"Bad\xff"
       "Byte",
       "BadByte"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.out) << c.in;
}

// Guards against a check that is too eager. Many of these hold a rude word inside a longer name,
// and "Matt Watson" and "Scott Watkins" spell one only when the space is dropped, so joining words
// blindly, as "f u c k" invites, would refuse them.
TEST(Names, OrdinaryNamesFromManyLanguagesAreNotRude) {
  const char* names[] = {
      // English and Irish
      "Cassandra",
      "Dickens",
      "Hancock",
      "Sasha",
      "Titus",
      "Assunta",
      "Dick",
      "Richard",
      "Peacock",
      "Babcock",
      "Hitchcock",
      "Cockburn",
      "Glasscock",
      "Matt Watson",
      "Scott Watkins",
      "Sussex",
      "Bassett",
      "Shitaye",
      "Kunti",
      "Fanny",
      "Willy",
      "Harry",
      "Hoare",
      "Whoriskey",
      "Pocock",
      "Cummings",
      "Spicer",
      "Fagan",
      "Dyke",
      "Van Dyke",
      "Analise",
      "Kikelomo",
      "Nazim",
      "Pornchai",
      "Yamashita",
      "Kinoshita",
      "Morishita",
      "Swank",
      "Prickett",
      "Clitheroe",
      "Arsenio",
      "Arsene",
      "Pissarro",
      "Titsworth",
      "Coons",
      "Tardif",
      "Semenov",
      "Milford",
      "Dickson",
      "Hancocks",
      "Shagufta",
      "Negron",
      "Sheila",
      "Bridget",
      "Siobhan",
      "O'Sullivan",
      "McDonald",
      "Mary-Jane",
      "Anne Marie",
      "Jo 3",
      "4ndrea",
      "R0bert",
      // French, Italian, Spanish, Portuguese
      "Benoît",
      "Élodie",
      "François",
      "Giuseppe",
      "Francesca",
      "Alessandro",
      "Assunta Bianchi",
      "Puccini",
      "Concepción",
      "José",
      "Nuñez",
      "Paz",
      "Carlos Paz",
      "João",
      "Gonçalves",
      "Conceição",
      // German, Dutch, Nordic
      "Jürgen",
      "Günther",
      "Schmidt",
      "Fuchs",
      "Bitterfeld",
      "Wankel",
      "Kuntz",
      "Dijkstra",
      "Søren",
      "Åsa",
      "Björk",
      "Sigurður",
      "Fokke",
      "Fukker",
      // Slavic, Greek, Turkish
      "Wojciech",
      "Grzegorz",
      "Sikorski",
      "Dmitri",
      "Александр",
      "Наташа",
      "Ξανθή",
      "Γιώργος",
      "Şükrü",
      "İbrahim",
      "Kazım",
      "Pınar",
      // Arabic, Persian, African, South Asian
      "Muhammad",
      "Fatima",
      "Nikita",
      "Shakur",
      "Oluwaseun",
      "Chukwuemeka",
      "Kwame",
      "Ngozi",
      "Priya",
      "Shweta",
      "Lakshmi",
      "Sukhbir",
      "Parveen",
      // East Asian
      "Fukuda",
      "Fukushima",
      "Shitara",
      "Kikuchi",
      "Nguyen",
      "Phuc",
      "Xi",
      "Wang Fang",
      "李娜",
      "さくら",
  };
  // Keeps the list from shrinking below a hundred names unnoticed; the build stops if it does.
  static_assert(std::size(names) >= 100);
  // Cleaned first because that is the form a request stores. EXPECT rather than ASSERT reports
  // every name that fails in one run.
  for (const char* n : names) EXPECT_FALSE(rudeName(cleanName(n))) << n;
}

// The counterpart of the ordinary names: digits and signs stand in for letters, and spaces, dots
// or other marks split the word. The escaped bytes put multi-byte characters between or in place
// of letters, which a check that skips only ASCII punctuation would miss. A change to the rude
// name check has to pass both lists.
TEST(Names, RudeNamesAreRefusedEvenHidden) {
  const char* names[] = {
      "fuck",
      "FUCK",
      "Fuckface",
      "f u c k",
      "f.u.c.k",
      "fu_ck",
      "Bitch",
      "b1tch",
      "b!tch",
      "cunt",
      "CvntCunt",
      "sl*ut",
      "s l u t",
      "$lut",
      "5lut",
      "whore",
      "wh0re",
      "who re",
      "pu$$y",
      "pu55y",
      "pussy cat",
      "Dild0",
      "jizz",
      "j!zz",
      "n1gga",
      "poof",
      "p00f",
      "skank",
      "$k4nk",
      "@ss skank",
      "spunk",
      "b00bs",
      "b o o b s",
      "Mr Fuck",
      "fück fuck",
      "f\xcc\x81uck",
      "f\xe2\x80\x8buck",
      "\xef\xbc\x8c"
      "fuck",
      "F😀U😀C😀K",
      "B\xc4\xb0TCH",
      "s\xe2\x80\xa2lut",
      "\xe2\x84\xaa"
      "ink skank",
  };
  for (const char* n : names) EXPECT_TRUE(rudeName(cleanName(n))) << n;
}

// Several rows break more than one rule, and the text expected is that of the first rule in order:
// empty name, rude name, requests closed, then the song. The first row has a blank name, an
// unknown song and closed requests, yet hears only about the name. "<>" counts as blank because
// cleaning leaves nothing of it.
TEST_F(RequestsTest, ChecksComeInTheirOrderWithTheirTexts) {
  auto ids = songs({{"Adele", "Hello"}});
  struct Case {
    std::string name, src, libId, kfId, kfCode;
    bool on;
    std::string error;
  } cases[] = {
      {"   ", "file", "nope", "", "", false, "Type your name first."},
      {"<>", "file", ids["Hello"], "", "", true, "Type your name first."},
      {"wh0re", "file", "nope", "", "", false, "That name would go up on the TV - pick another."},
      {"Kim", "file", ids["Hello"], "", "", false, "Requests are closed right now."},
      {"Kim", "kf", "", "12", "", true, "That song can't be requested right now."},
      {"Kim", "kf", "", "", "12345", true, "That song can't be requested right now."},
      {"Kim", "kf", "", "12; drop", "12345", true, "That song can't be requested right now."},
      {"Kim", "file", "nope", "", "12345", true, "That song isn't in the library any more - search again."},
      {"Kim", "", "", "", "", true, "That song isn't in the library any more - search again."},
  };
  for (const auto& c : cases) {
    set([&](Settings& s) {
      // Both settings are written for each row, so nothing carries over from the row before.
      s.reqOn = c.on;
      s.kfCode = c.kfCode;
    });
    Json got = req->phoneRequest(c.name, "p1", c.src, c.libId, c.kfId, "Africa", "Toto");
    // Compares the whole answer, so a refusal must hold the error and nothing else.
    EXPECT_EQ(got, Json({{"error", c.error}})) << c.name << " " << c.src;
  }
  // The phone's title and artist of a KaraFun song go into the show: held to
  // the show's text limit, and a song without a title is none.
  set([](Settings& s) { s.kfCode = "1"; });
  // Code, id and name are good in all three cases, so only the texts can be the cause: a title of
  // 201 characters, a title of spaces, and an artist of 201 characters.
  for (auto [title, artist] :
       {std::pair{std::string(201, 't'), std::string("A")}, {"  ", "A"}, {"T", std::string(201, 'a')}})
    EXPECT_EQ(req->phoneRequest("Kim", "p1", "kf", "", "12", title, artist),
              Json({{"error", "That song can't be requested right now."}}));
  // None of the refusals above may leave a request behind.
  EXPECT_TRUE(requests().empty());
}

TEST_F(RequestsTest, ARequestIsStoredLoggedShownAndAnswered) {
  auto ids = songs({{"Adele", "Hello"}});
  set([](Settings& s) { s.kfCode = "12345"; });
  // Opened before the request is made, so that it receives the view the request sends out.
  Events control(hub, "control");
  Json a = ask("  Kim\x07 ", "phone1", ids["Hello"]);
  ASSERT_TRUE(a.value("ok", false)) << a;
  std::string rid = a["rid"];
  EXPECT_EQ(rid.size(), 12u);
  // Nothing found outside the set means that the twelve characters are all lower-case hex digits.
  EXPECT_EQ(rid.find_first_not_of("0123456789abcdef"), std::string::npos);
  Request r = find(rid);
  EXPECT_EQ(r.name, "Kim");
  EXPECT_EQ(r.phone, "phone1");
  EXPECT_EQ(r.status, "waiting");
  EXPECT_EQ(r.song, (Song{.src = "file", .libId = ids["Hello"], .title = "Hello", .artist = "Adele"}));
  // Allows five seconds between storing the request and reading the clock here.
  EXPECT_NEAR(double(r.at), double(unixNow()), 5);
  EXPECT_TRUE(logHas("requests: Kim asked for Hello"));
  auto views = control.named("view");
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.back()["msg"], "Request: Kim - Hello");
  EXPECT_EQ(views.back()["requests"]["waiting"].size(), 1u);

  // A KaraFun song carries the phone's title and artist; a number sent as a
  // number reads as its digits.
  Json b = req->phoneMessage({{"t", "req"},
                              {"id", 7},
                              {"name", "Lou"},
                              {"phone", "phone2"},
                              {"item", {{"src", "kf"}, {"kfId", 4242}, {"title", " Africa "}, {"artist", "Toto"}}}});
  ASSERT_TRUE(b.value("ok", false)) << b;
  // The spaces around the phone's title are trimmed before it is stored.
  EXPECT_EQ(find(b["rid"]).song, (Song{.src = "kf", .kfId = "4242", .title = "Africa", .artist = "Toto"}));
  EXPECT_TRUE(logHas("requests: Lou asked for Africa (KaraFun)"));

  // A phone identifier past any the relay makes is cut, not stored whole.
  Json c = askKf("Max", std::string(5000, 'p'), "1", "Angels");
  ASSERT_TRUE(c.value("ok", false)) << c;
  EXPECT_EQ(find(c["rid"]).phone, std::string(64, 'p'));
}

TEST_F(RequestsTest, APhoneHasThreeWaitingAndAnEmptyPhoneIsNeverCounted) {
  set([](Settings& s) { s.kfCode = "1"; });
  // The answered request does not count, so the phone has two waiting. Three is then accepted as
  // the third and Four refused, while the same song from another phone goes through.
  stored({waiting("A", "p", "One"), waiting("B", "p", "Two"), waiting("C", "p", "Done", "approved")});
  EXPECT_TRUE(askKf("D", "p", "3", "Three").value("ok", false));
  EXPECT_EQ(askKf("E", "p", "4", "Four"), Json({{"error", "You have 3 requests waiting - give the KJ a moment."}}));
  EXPECT_TRUE(askKf("E", "other", "4", "Four").value("ok", false));
  // The names differ because the same name with the same title would be refused as a duplicate.
  // That leaves the phone limit as the rule under test, and five requests pass it with an empty
  // phone.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(askKf("N" + std::to_string(i), "", "5", "Five").value("ok", false)) << i;
}

TEST_F(RequestsTest, TheSameNameAndTitleWaitsOnce) {
  set([](Settings& s) { s.kfCode = "1"; });
  Json first = askKf("Kim", "p1", "3", "Africa");
  ASSERT_TRUE(first.value("ok", false));
  // The name matches whatever its case, and neither the other phone nor the other KaraFun id makes
  // it a new request.
  EXPECT_EQ(askKf("KIM", "p2", "9", "Africa"), Json({{"error", "You've already asked for that one - the KJ has it."}}));
  EXPECT_TRUE(askKf("Kim", "p1", "3", "africa").value("ok", false));  // another title, byte for byte
  // Once answered, the first request no longer blocks its name and title, so the same wish is
  // taken again below.
  ASSERT_TRUE(cmd({{"cmd", "reqApprove"}, {"id", first["rid"]}}));
  EXPECT_TRUE(askKf("kim", "p1", "3", "Africa").value("ok", false));
}

TEST_F(RequestsTest, SixtyWaitingInAllRefuseTheNextFromANewPhone) {
  set([](Settings& s) { s.kfCode = "1"; });
  std::vector<Request> rs;
  // Each has its own phone and name, so neither the phone limit nor the duplicate rule can be what
  // refuses the next one.
  for (int i = 0; i < 60; ++i) rs.push_back(waiting("G" + std::to_string(i), "p" + std::to_string(i), "T"));
  stored(rs);
  EXPECT_EQ(askKf("New", "fresh", "3", "Africa"),
            Json({{"error", "The KJ has a lot of requests waiting - try again in a bit."}}));
  EXPECT_EQ(requests().size(), 60u);
}

TEST_F(RequestsTest, PastTwoHundredTheWaitingAndTheLastHundredFiftyStay) {
  set([](Settings& s) { s.kfCode = "1"; });
  // 200 stored: answered ones, with waiting ones early (before the last 150)
  // and late (among them).
  std::vector<Request> rs;
  // Every twentieth is waiting, from 0 to 180, which makes ten: well under the sixty allowed in
  // all, so the next request is accepted and sets off the trim. The empty phone keeps the limit
  // per phone out of it.
  for (int i = 0; i < 200; ++i)
    rs.push_back(waiting("G" + std::to_string(i), "", "T" + std::to_string(i),
                         i % 20 == 0 ? "waiting" : (i % 2 ? "approved" : "declined")));
  stored(rs);
  Json a = askKf("Last", "", "3", "Africa");
  ASSERT_TRUE(a.value("ok", false));
  auto now = requests();
  std::vector<std::string> want;
  std::vector<Request> all = rs;
  all.push_back(find(a["rid"]));  // not found after the trim would fail here
  // With the new one there are 201, so the last 150 start at index 51. Of the ten waiting, those
  // at 0, 20 and 40 lie before it and stay only because they wait.
  for (size_t i = 0; i < all.size(); ++i)
    if (i >= all.size() - 150 || all[i].status == "waiting") want.push_back(all[i].id);
  std::vector<std::string> got;
  for (const auto& r : now) got.push_back(r.id);
  // Compares the order too: trimming must not move the requests that stay.
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 150u + 3u);  // the waiting ones at 0, 20 and 40 lie before the last 150
}

TEST_F(RequestsTest, ApprovingFindsTheSingerByNameAndTellsThePlace) {
  auto ids = songs({{"Adele", "Hello"}});
  addSinger("Ann");
  std::string kim = addSinger("kim");
  Json a = ask("  KIM ", "p", ids["Hello"]);
  ASSERT_TRUE(a.value("ok", false));
  // Written straight into the state to get a singer's name with spaces around it. The request
  // holds "KIM", so the match has to ignore both case and outer spaces. Index 1 is kim, as Ann was
  // added first.
  ASSERT_TRUE(store->Update([](State& st) -> Result<> {
    activeVenue(st).singers[1].name = " kim  ";
    return {};
  }));
  ASSERT_TRUE(cmd({{"cmd", "reqApprove"}, {"id", a["rid"]}}));
  Venue v = venue();
  // Still two singers: the song went to the one already there and no second Kim was made.
  ASSERT_EQ(v.singers.size(), 2u);
  EXPECT_EQ(v.singers[1].id, kim);
  ASSERT_EQ(v.singers[1].songs.size(), 1u);
  const Song& s = v.singers[1].songs[0];
  EXPECT_EQ(s.libId, ids["Hello"]);
  EXPECT_EQ(s.title, "Hello");
  EXPECT_FALSE(s.id.empty());
  EXPECT_FALSE(s.played);
  EXPECT_EQ(find(a["rid"]).status, "approved");
  ASSERT_EQ(sent.size(), 1u);
  // The place counts from one, so the singer at index 1 is told #2.
  EXPECT_EQ(
      sent[0],
      Json({{"t", "status"}, {"rid", a["rid"]}, {"s", "approved"}, {"text", "You're in the rotation - #2 in line"}}));
  EXPECT_TRUE(logHas("requests: KIM - Hello added to the rotation"));

  // Twice: the second is answered; nothing more goes to the phone.
  auto again = cmd({{"cmd", "reqApprove"}, {"id", a["rid"]}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "already answered");
  auto decline = cmd({{"cmd", "reqDecline"}, {"id", a["rid"]}});
  ASSERT_FALSE(decline);
  EXPECT_EQ(decline.error().text, "already answered");
  // An id that no request has gets its own error, apart from the one for a request already
  // answered.
  auto none = cmd({{"cmd", "reqApprove"}, {"id", "000000000000"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "no such request");
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(venue().singers[1].songs.size(), 1u);
}

TEST_F(RequestsTest, ANewSingerComesLastWithTheIntroRememberedForTheName) {
  set([](Settings& s) { s.kfCode = "1"; });
  addSinger("Ann");
  ASSERT_TRUE(store->Update([](State& st) -> Result<> {
    // The regular is "Zoe" and the request says "zoe": the intro is found whatever the case, while
    // the new singer keeps the spelling from the request.
    activeVenue(st).regulars.push_back(Regular{.name = "Zoe", .nights = 3, .intro = "zoe.mp3"});
    return {};
  }));
  Json a = askKf("zoe", "p", "77", "Africa");
  ASSERT_TRUE(cmd({{"cmd", "reqApprove"}, {"id", a["rid"]}}));
  Venue v = venue();
  ASSERT_EQ(v.singers.size(), 2u);
  EXPECT_EQ(v.singers[1].name, "zoe");
  EXPECT_EQ(v.singers[1].intro, "zoe.mp3");
  EXPECT_EQ(v.singers[1].turns, 0);
  EXPECT_EQ(v.singers[1].songs.at(0).kfId, "77");
  EXPECT_EQ(sent.at(0)["text"], "You're in the rotation - #2 in line");
}

TEST_F(RequestsTest, DecliningTellsThePhoneAndLeavesTheRotation) {
  set([](Settings& s) { s.kfCode = "1"; });
  Json a = askKf("Kim", "p", "3", "Africa");
  ASSERT_TRUE(cmd({{"cmd", "reqDecline"}, {"id", a["rid"]}}));
  EXPECT_EQ(find(a["rid"]).status, "declined");
  // Declining must not create a singer for the name.
  EXPECT_TRUE(venue().singers.empty());
  EXPECT_EQ(sent, std::vector<Json>({{{"t", "status"},
                                      {"rid", a["rid"]},
                                      {"s", "declined"},
                                      {"text", "The KJ couldn't take this one tonight"}}}));
  EXPECT_TRUE(logHas("requests: Kim - Africa declined"));
}

TEST_F(RequestsTest, ClearKeepsTheWaitingAndANewKeyReplacesTheRoomCode) {
  stored({waiting("A", "", "1"), waiting("B", "", "2", "approved"), waiting("C", "", "3", "declined"),
          waiting("D", "", "4")});
  ASSERT_TRUE(cmd({{"cmd", "reqClear"}}));
  std::vector<std::string> names;
  for (const auto& r : requests()) names.push_back(r.name);
  // Both kinds of answered request are gone, and the waiting ones keep their order.
  EXPECT_EQ(names, std::vector<std::string>({"A", "D"}));
  std::string before = store->Settings().roomKey;
  ASSERT_TRUE(cmd({{"cmd", "reqNewKey"}}));
  std::string key = store->Settings().roomKey;
  EXPECT_NE(key, before);
  EXPECT_EQ(key.size(), 6u);
}

TEST_F(RequestsTest, AfterAReconnectTheAnswersOfTwelveHoursAreSentAgain) {
  Request old = waiting("Old", "", "1", "approved");
  // One minute past the twelve hours, so it is surely too old however fast the test runs.
  old.at = unixNow() - 12 * 3600 - 60;
  Request a = waiting("A", "", "2", "approved"), d = waiting("D", "", "3", "declined"), w = waiting("W", "", "4");
  stored({old, a, d, w});
  req->resendStatuses();
  // The old answer and the waiting request are left out, and the rest go in stored order. The
  // approved text here has no place in line, unlike the one sent at the moment of approval.
  EXPECT_EQ(sent,
            std::vector<Json>({
                {{"t", "status"}, {"rid", a.id}, {"s", "approved"}, {"text", "You're in the rotation"}},
                {{"t", "status"}, {"rid", d.id}, {"s", "declined"}, {"text", "The KJ couldn't take this one tonight"}},
            }));
}

TEST_F(RequestsTest, ASearchListsTheLibraryBeforeKaraFunOncePerSong) {
  // The two Africa files differ only in case and a trailing space in the artist, so a search must
  // show them as one song.
  auto ids = songs({{"Toto", "Africa"}, {"TOTO ", "africa"}, {"Adele", "Hello"}, {"Queen", "bohemian Rhapsody"}});
  // Without a remote code KaraFun is not asked.
  Json first = req->phoneSearch("  a ");
  EXPECT_EQ(kfCalls, 0);
  set([](Settings& s) { s.kfCode = "12 345"; });
  kf = [](const std::string& q) {
    EXPECT_EQ(q, "a");
    // Of these four, two should stay. The first is the library's Africa in other case, and the
    // last repeats the title and artist of the third, so only ids 2 and 3 are listed.
    return Result<std::vector<Song>>(std::vector<Song>{
        {.kfId = "1", .title = "AFRICA", .artist = "toto"},  // the library's song
        {.kfId = "2", .title = "Africa", .artist = "Weezer"},
        {.kfId = "3", .title = "Angels", .artist = "Robbie Williams"},
        {.kfId = "4", .title = "Angels", .artist = "Robbie Williams"},
    });
  };
  Json items = req->phoneSearch("  a ")["items"];
  EXPECT_EQ(kfCalls, 1);
  std::vector<std::string> rows;
  // A row carries either id or kfId, and the missing one reads as empty, so joining them gives one
  // form for both sources, such as "kf:2:Africa|Weezer".
  for (const auto& it : items)
    rows.push_back(it["src"].get<std::string>() + ":" + it.value("id", "") + it.value("kfId", "") + ":" +
                   it["title"].get<std::string>() + "|" + it["artist"].get<std::string>());
  // Sorted by lower-cased title, byte by byte; equal titles keep the library first.
  std::vector<std::string> want;
  // Which of the two Africa spellings is kept is left open, so the expected row is taken from the
  // search made without KaraFun; there must be exactly one.
  for (const auto& r : first["items"])
    if (r["title"] == "Africa" || r["title"] == "africa")
      want.push_back("file:" + r["id"].get<std::string>() + ":" + r["title"].get<std::string>() + "|" +
                     r["artist"].get<std::string>());
  ASSERT_EQ(want.size(), 1u) << first;
  want.push_back("kf:2:Africa|Weezer");
  want.push_back("kf:3:Angels|Robbie Williams");
  // Shows that lower-cased titles are compared: by raw bytes a small b comes after a capital H,
  // and this row would follow Hello.
  want.push_back("file:" + ids["bohemian Rhapsody"] + ":bohemian Rhapsody|Queen");
  want.push_back("file:" + ids["Hello"] + ":Hello|Adele");  // "a" is in Adele
  EXPECT_EQ(rows, want);
  for (const auto& it : items) EXPECT_EQ(it.contains("id"), it["src"] == "file") << it;

  // KaraFun failing leaves the library's part.
  kf = [](const std::string&) { return Result<std::vector<Song>>(fail("KaraFun search didn't answer")); };
  // The answer must equal the one given without a remote code, with no sign of the error in it.
  EXPECT_EQ(req->phoneSearch("a"), first);
}

TEST_F(RequestsTest, ASearchAnswersAtMostFifty) {
  set([](Settings& s) { s.kfCode = "1"; });
  // The titles run backwards, from S79 down to S00, so cutting to fifty before sorting would keep
  // S79 to S30 and fail below. The two digits make the order by bytes the same as the order by
  // number.
  kf = [](const std::string&) {
    std::vector<Song> many;
    for (int i = 0; i < 80; ++i)
      many.push_back({.kfId = std::to_string(i), .title = fmt::format("S{:02}", 79 - i), .artist = "X"});
    return Result<std::vector<Song>>(many);
  };
  Json items = req->phoneSearch("s")["items"];
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items[0]["title"], "S00");
  EXPECT_EQ(items[49]["title"], "S49");
}

TEST_F(RequestsTest, TheViewHoldsTheSwitchTheLinkTheWaitingAndTheAddress) {
  // B is answered and must not be listed. C has an empty phone, for which the view leaves the
  // member out instead of sending an empty text.
  stored({waiting("A", "p", "1"), waiting("B", "", "2", "approved"), waiting("C", "", "3")});
  Json r = engine->view()["requests"];
  EXPECT_EQ(r["on"], true);
  EXPECT_EQ(r["status"], "online");
  EXPECT_EQ(r["url"], "http://127.0.0.1:9/?k=ABC234");
  ASSERT_EQ(r["waiting"].size(), 2u);
  EXPECT_EQ(r["waiting"][0]["name"], "A");
  EXPECT_EQ(r["waiting"][0]["phone"], "p");
  EXPECT_EQ(r["waiting"][1]["name"], "C");
  EXPECT_FALSE(r["waiting"][1].contains("phone"));
  set([](Settings& s) { s.reqOn = false; });
  linkStatus = "off";
  // Drops only the answered B, so A and C are still listed although requests are now off.
  ASSERT_TRUE(cmd({{"cmd", "reqClear"}}));
  r = engine->view()["requests"];
  EXPECT_EQ(r["on"], false);
  EXPECT_EQ(r["status"], "off");
  // The address is empty while requests are off, even though the relay address and room code are
  // still set.
  EXPECT_EQ(r["url"], "");
  EXPECT_EQ(r["waiting"].size(), 2u);
}

// Many phones at once against the last free places: the checks and the
// append are one step, so exactly the free places are taken.
TEST_F(RequestsTest, RequestsAtOnceNeverPassALimitTogether) {
  set([](Settings& s) { s.kfCode = "1"; });
  std::vector<Request> rs;
  // The shared title is no duplicate, because the names differ.
  for (int i = 0; i < 57; ++i) rs.push_back(waiting("G" + std::to_string(i), "", "T"));
  rs.push_back(waiting("Q", "same", "One"));
  rs.push_back(waiting("R", "same", "Two"));
  stored(rs);  // 59 waiting, 2 of them from "same"
  for (int round = 0; round < 2; ++round) {
    std::atomic<int> ok{0}, phoneFull{0}, allFull{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // Round 0: all from "same" (one place left for that phone, and one
        // in all); round 1: every phone new, no place left in all.
        std::string phone = round == 0 ? "same" : "new" + std::to_string(t);
        // Round and thread number make each name unique, so the duplicate rule can't refuse any of
        // these. An answer with some other error is counted nowhere and makes the sums below fail.
        Json a = askKf("Guest" + std::to_string(round) + std::to_string(t), phone, "5", "Song");
        if (a.value("ok", false))
          ++ok;
        else if (a["error"] == "You have 3 requests waiting - give the KJ a moment.")
          ++phoneFull;
        else if (a["error"] == "The KJ has a lot of requests waiting - try again in a bit.")
          ++allFull;
      });
    // Joined before the counters are read and before the round ends, since the threads use its
    // local variables by reference.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, round == 0 ? 1 : 0) << round;
    // The one request that gets in fills both limits at once: three for that phone and sixty in
    // all. Either text is therefore right for the other seven, and only their sum is checked. In
    // round 1 all eight are refused.
    EXPECT_EQ(phoneFull + allFull, round == 0 ? 7 : 8) << round;
  }
  int waitingNow = 0;
  // Adds one for each request still waiting, as the comparison counts as 0 or 1.
  for (const auto& r : requests()) waitingNow += r.status == "waiting";
  EXPECT_EQ(waitingNow, 60);
}

}  // namespace
}  // namespace velmora::testing
