// Session, fresh address, search and durations against a KaraFun web site of
// the test's own, and the normalising of search results.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "fake_site.hpp"
#include "karafun/catalogue.hpp"

using namespace velmora;
using velmora::testing::FakeSite;

namespace {

// Unwraps the parse without a check, so every text passed in must be valid JSON.
Json js(const char* text) { return parseJson(text).value(); }

TEST(KfCatalogue, AnyStrTakesTheTextOfALooseValue) {
  struct Case {
    const char* value;
    const char* text;
  };
  // Numbers are cut toward zero, so 12.9 gives 12 and -0.5 gives 0 without a sign.
  // 18446744073709551615 is the largest unsigned 64-bit value and would lose digits if it went
  // through a double. An object gives its name if that is a string, else its title: a name of 5
  // falls through to "T", and with no title to the empty text.
  for (auto [value, text] : std::initializer_list<Case>{
           {R"("abc")", "abc"},
           {R"("")", ""},
           {"12", "12"},
           {"12.0", "12"},
           {"12.9", "12"},
           {"-12.9", "-12"},
           {"-0.5", "0"},
           {"1e3", "1000"},
           {"18446744073709551615", "18446744073709551615"},
           {R"({"name":"Abba","title":"T"})", "Abba"},
           {R"({"title":"T"})", "T"},
           {R"({"name":5,"title":"T"})", "T"},
           {R"({"name":5})", ""},
           {"null", ""},
           {"true", ""},
           {"[1]", ""},
       })
    EXPECT_EQ(anyStr(js(value)), text) << value;
}

// The id may stand under id, songId, song_id or kfId and must come out as digits only, so "12a",
// -5 and true are rejected. An id that is itself an object counts when its type is CATALOG, 1 or
// "1", or when it has none; type 2 and COMMUNITY reject the whole result.
TEST(KfCatalogue, KfNormMakesASongOrRejectsTheResult) {
  struct Case {
    const char* result;
    const char* song;  // null: rejected
  };
  // The first key that isn't null decides: a duration of "200" is no number, so dur is left out
  // although length holds 180, while a null duration lets length through. Key names match whatever
  // their case. Texts are trimmed, a title of blanks rejects the result, and a missing artist
  // becomes an empty text.
  for (auto [result, song] : std::initializer_list<Case>{
           {R"({"id":5,"title":" Waterloo ","artist":"ABBA ","year":1974,"duration":165.5})",
            R"({"id":"5","title":"Waterloo","artist":"ABBA","year":"1974","dur":165.5})"},
           {R"({"songId":12.0,"name":"  Hey Jude  ","artist":{"name":"The Beatles"},"length":200})",
            R"({"id":"12","title":"Hey Jude","artist":"The Beatles","dur":200})"},
           {R"({"id":{"type":"CATALOG","id":5},"title":"T"})", R"({"id":"5","title":"T","artist":""})"},
           {R"({"id":{"type":1,"id":"6"},"title":"T"})", R"({"id":"6","title":"T","artist":""})"},
           {R"({"id":{"type":"1","id":7},"title":"T"})", R"({"id":"7","title":"T","artist":""})"},
           {R"({"id":{"id":8},"title":"T"})", R"({"id":"8","title":"T","artist":""})"},
           {R"({"id":{"type":2,"id":5},"title":"T"})", nullptr},
           {R"({"id":{"type":"COMMUNITY","id":5},"title":"T"})", nullptr},
           {R"({"id":null,"song_id":9,"songTitle":"S","artist_name":"A"})", R"({"id":"9","title":"S","artist":"A"})"},
           {R"({"kfId":"42","title":{"name":"N"},"artistName":{"title":"A"}})",
            R"({"id":"42","title":"N","artist":"A"})"},
           {R"({"id":5,"title":"T","duration":"200","length":180})", R"({"id":"5","title":"T","artist":""})"},
           {R"({"id":5,"title":"T","duration":null,"length":180})", R"({"id":"5","title":"T","artist":"","dur":180})"},
           {R"({"id":5,"title":"T","year":""})", R"({"id":"5","title":"T","artist":""})"},
           {R"({"ID":5,"Title":"T"})", R"({"id":"5","title":"T","artist":""})"},
           {R"({"id":"12a","title":"T"})", nullptr},
           {R"({"id":-5,"title":"T"})", nullptr},
           {R"({"id":"","title":"T"})", nullptr},
           {R"({"id":5,"title":"   "})", nullptr},
           {R"({"id":5})", nullptr},
           {R"({"title":"T"})", nullptr},
           {R"({"id":true,"title":"T"})", nullptr},
       }) {
    auto s = kfNorm(js(result));
    if (!song) {
      EXPECT_FALSE(s) << result;
      continue;
    }
    ASSERT_TRUE(s) << result;
    // The whole object is compared, so a field that should be left out, such as an empty year,
    // fails the case if it is written.
    EXPECT_EQ(toJson(*s), js(song)) << result;
  }
}

// The session page and session_info of the code 1234, as the test sets them.
struct Site : ::testing::Test {
  FakeSite fake;
  // Reads fake.base() while being built, so fake has to be declared above it.
  KfSite site{KfWebClient(), fake.base()};
  // The address has its slashes escaped as \/ and a space before the colon, as a script may write
  // it; the lookup has to cope with both.
  std::string page = R"(<script>var s = {"kcs_url" : "wss:\/\/kcs.example\/s\/1", "hash":"ab12"};</script>)";
  std::string sessionInfo = R"({"kcs_url":"wss://kcs.example/fresh"})";
  std::string songList = "[]";
  int status = 200;

  void SetUp() override {
    // One path serves all three requests, told apart by the type parameter; a request without it
    // gets the page. The members are read at each request, so a test changes an answer by
    // assigning to them between calls. That runs on the server's thread without a lock, so they
    // must not change while a request is under way.
    fake.on("/1234/", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = status;
      std::string type = req.get_param_value("type");
      if (type == "session_info")
        res.set_content(sessionInfo, "application/json");
      else if (type == "song_list")
        res.set_content(songList, "application/json");
      else
        res.set_content(page, "text/html");
    });
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (auto& h : fake.hits()) out.push_back(h.target);
    return out;
  }
};

TEST_F(Site, TheSessionPageGivesTheAddressWithPlainSlashesAndTheHash) {
  // The blank in the code is dropped before the address is built, which is why the site sees
  // /1234/.
  auto s = kfSession(site, "12 34");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->kcsUrl, "wss://kcs.example/s/1");
  EXPECT_EQ(s->hash, "ab12");
  EXPECT_EQ(targets(), std::vector<std::string>{"/1234/"});
}

TEST_F(Site, APageWithoutAHashGivesTheAddressAlone) {
  // A hash that isn't hexadecimal is treated as missing, and the session is still good without it.
  page = R"({"kcs_url":"wss://a/b","hash":"NOTHEX"})";
  auto s = kfSession(site, "1234");
  ASSERT_TRUE(s);
  EXPECT_EQ(toJson(*s), js(R"({"kcsUrl":"wss://a/b"})"));
  // The first hash, "XY", doesn't match, and the search goes on to the later one instead of giving
  // up.
  page = R"({"hash":"XY","kcs_url":"wss://a/b","hash":"c0ffee"})";
  EXPECT_EQ(kfSession(site, "1234")->hash, "c0ffee");
}

TEST_F(Site, TheSessionsFailuresHaveTheirTexts) {
  struct Case {
    const char* code;
    std::string page;
    int status;
    const char* error;
  };
  // A page with no kcs_url and one with an empty kcs_url give the same error. A failed status has
  // another text, with the web client's own reason kept in brackets.
  for (const auto& c : std::initializer_list<Case>{
           {"", "", 200, "no KaraFun remote code in Settings"},
           {"abc", "", 200, "no KaraFun remote code in Settings"},
           {"1234", "<html>no session here</html>", 200,
            "that remote code isn't live - is Remote control on in KaraFun, and is the code right?"},
           {"1234", R"({"kcs_url":""})", 200,
            "that remote code isn't live - is Remote control on in KaraFun, and is the code right?"},
           {"1234", "", 500, "can't reach KaraFun's web site (KaraFun's web site answered with status 500)"},
       }) {
    page = c.page;
    status = c.status;
    auto s = kfSession(site, c.code);
    ASSERT_FALSE(s) << c.code << " " << c.page;
    EXPECT_EQ(s.error().text, c.error);
  }
  EXPECT_EQ(fake.hits().size(), 3u);  // the codes without digits ask nothing
}

TEST_F(Site, FreshWithAnEmptyHashLooksTheSessionUpAgain) {
  // Without a hash there is nothing to send to session_info, so the page is the only request made.
  auto url = kfFresh(site, "1234", "");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "wss://kcs.example/s/1");
  EXPECT_EQ(targets(), std::vector<std::string>{"/1234/"});
}

TEST_F(Site, FreshAsksSessionInfoAndFallsBackOnThePage) {
  auto url = kfFresh(site, "1234", "ab 12");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "wss://kcs.example/fresh");
  EXPECT_EQ(targets(), std::vector<std::string>{"/1234/?type=session_info&hash=ab+12"});
  // Text that isn't JSON, a list, an empty address and an address that isn't a string all lead
  // back to the page's address. value_or turns a failed lookup into an empty text, so it shows as
  // a mismatch.
  for (const char* bad : {"garbage", "[]", R"({"kcs_url":""})", R"({"kcs_url":5})"}) {
    sessionInfo = bad;
    EXPECT_EQ(kfFresh(site, "1234", "ab").value_or(""), "wss://kcs.example/s/1") << bad;
  }
  // With both ways failing, the caller gets the page's error and not one about session_info.
  page = "dead";
  sessionInfo = "garbage";
  auto dead = kfFresh(site, "1234", "ab");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().text, "that remote code isn't live - is Remote control on in KaraFun, and is the code right?");
}

TEST_F(Site, SearchAsksWithTheQueryEscaped) {
  ASSERT_TRUE(kfSearch(site, "12-34", "a b&c/é", 10));
  // The query follows the prefix sc_ and is escaped byte by byte: the blank becomes +, & becomes
  // %26, / becomes %2F, and é its two UTF-8 bytes, %C3%A9. An unescaped & would end the filter
  // early.
  EXPECT_EQ(targets(), std::vector<std::string>{"/1234/?type=song_list&filter=sc_a+b%26c%2F%C3%A9&offset=10"});
}

TEST_F(Site, SearchFindsTheResultsInEachShapeOfAnswer) {
  struct Case {
    const char* answer;
    std::vector<std::string> ids;
  };
  // In a list, entries that make no song are skipped and the rest keep their order. In an object,
  // songs is passed over when it isn't a list, so items answers, and results goes before data.
  // Valid JSON without a list is an empty result, not an error.
  for (const auto& c : std::initializer_list<Case>{
           {R"([1, "x", {"id":1,"title":"A"}, {"id":"x","title":"B"}, {"id":3,"title":"C"}])", {"1", "3"}},
           {R"({"songs":{"id":1,"title":"A"},"items":[{"id":2,"title":"B"}]})", {"2"}},
           {R"({"data":[{"id":4,"title":"D"}],"results":[{"id":5,"title":"E"}]})", {"5"}},
           {R"({"data":[{"id":4,"title":"D"}]})", {"4"}},
           {R"({"none":[{"id":4,"title":"D"}]})", {}},
           {R"("just text")", {}},
           {"[]", {}},
       }) {
    songList = c.answer;
    auto songs = kfSearch(site, "1234", "x", 0);
    ASSERT_TRUE(songs) << c.answer << ": " << songs.error().text;
    std::vector<std::string> ids;
    for (auto& s : *songs) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.answer;
  }
}

TEST_F(Site, SearchsFailuresHaveTheirTexts) {
  songList = "<html>not json";
  EXPECT_EQ(kfSearch(site, "1234", "x", 0).error().text,
            "KaraFun search answered with something unexpected - is the remote code right?");
  // songList still isn't JSON here, so this also shows that the status is judged before the body.
  status = 503;
  EXPECT_EQ(kfSearch(site, "1234", "x", 0).error().text,
            "KaraFun search didn't answer (KaraFun's web site answered with status 503)");
  EXPECT_EQ(kfSearch(site, "", "x", 0).error().text, "put KaraFun's remote code in Settings to search KaraFun");
  EXPECT_EQ(kfSearch(site, "no-digits", "x", 0).error().text,
            "put KaraFun's remote code in Settings to search KaraFun");
  // Only the first two searches reached the site; a code without digits is refused before any
  // request.
  EXPECT_EQ(fake.hits().size(), 2u);
}

struct Durations : ::testing::Test {
  FakeSite fake;
  KfSite site{KfWebClient(), fake.base()};
  // Remembers what it learned from one call to the next, so the order of the calls within a test
  // matters.
  KfDurations durs;
  // Besides one good entry it holds a duration that isn't a number, an empty id and an entry that
  // isn't an object.
  std::string answer = R"([{"songId":1,"duration":200},{"songId":"2","duration":"x"},{"songId":"","duration":9},7])";

  void SetUp() override {
    fake.on("/1234/",
            [this](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });
  }
  // The songIds field of each POST so far.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    // Only a form whose first field is songIds counts, so the field's place is checked along with
    // its value.
    for (auto& h : fake.hits())
      if (!h.form.empty() && h.form[0].first == "songIds") out.push_back(h.form[0].second);
    return out;
  }
};

TEST_F(Durations, EachIdIsAskedOnceAndOthersAreDropped) {
  using Map = std::map<std::string, double>;
  // "abc" and the second "1" are dropped before the request. The duration "x" is kept as 0, which
  // marks 2 as answered: the same question below sends no second POST.
  EXPECT_EQ(durs.ask(site, "1234", {"1", "abc", "2", "1"}), (Map{{"1", 200}, {"2", 0}}));
  EXPECT_EQ(asked(), std::vector<std::string>{"1,2"});
  EXPECT_EQ(fake.hits().at(0).target, "/1234/?type=queueData");
  EXPECT_EQ(durs.ask(site, "1234", {"1", "2"}), (Map{{"1", 200}, {"2", 0}}));
  EXPECT_EQ(asked().size(), 1u);
  answer = R"([{"songId":3,"duration":31.5}])";
  // 2 comes from memory, so the new POST carries 3 alone.
  EXPECT_EQ(durs.ask(site, "1234", {"2", "3"}), (Map{{"2", 0}, {"3", 31.5}}));
  EXPECT_EQ(asked(), (std::vector<std::string>{"1,2", "3"}));
}

TEST_F(Durations, AFailedAnswerGivesWhatIsKnownAndIsAskedAgain) {
  using Map = std::map<std::string, double>;
  answer = R"([{"songId":1,"duration":200}])";
  ASSERT_EQ(durs.ask(site, "1234", {"1"}), (Map{{"1", 200}}));
  // Neither text that isn't JSON nor an object in place of the list counts as an answer. 5 stays
  // out of the map instead of being stored as 0, so each round asks for it again, while 1 is still
  // served from memory.
  for (const char* bad : {"garbage", R"({"songId":5,"duration":1})"}) {
    answer = bad;
    EXPECT_EQ(durs.ask(site, "1234", {"1", "5"}), (Map{{"1", 200}})) << bad;
  }
  EXPECT_EQ(asked(), (std::vector<std::string>{"1", "5", "5"}));
  // Without a code nothing is asked; what is known still answers.
  EXPECT_EQ(durs.ask(site, "", {"1", "6"}), (Map{{"1", 200}}));
  EXPECT_EQ(asked().size(), 3u);
}

TEST_F(Durations, AnIdBeingAskedIsNotAskedAgainAlongside) {
  using Map = std::map<std::string, double>;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Takes the place of the handler from SetUp and holds the reply back until the test releases it,
  // which keeps the first request in flight.
  fake.on("/1234/", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    res.set_content(R"([{"songId":1,"duration":200},{"songId":2,"duration":100}])", "application/json");
  });
  // Written by the other thread, so it may be read only after the join.
  Map first;
  std::thread asking([&] { first = durs.ask(site, "1234", {"1"}); });
  // Waits up to a minute (12,000 times 5 ms). The site records a hit before it runs the handler,
  // so a hit seen here means the request is being held.
  for (int i = 0; i < 12'000 && fake.hits().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(fake.hits().size(), 1u);
  // A second request for the same id leaves it to the one in flight.
  EXPECT_EQ(durs.ask(site, "1234", {"1"}), Map{});
  EXPECT_EQ(fake.hits().size(), 1u);
  {
    // The flag changes under the mutex the handler waits with, so the wake-up can't slip in
    // between its check and its wait.
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  asking.join();
  // The reply also named 2, which nobody had asked for. It is handed back and remembered too, so
  // the next call needs no request.
  EXPECT_EQ(first, (Map{{"1", 200}, {"2", 100}}));
  EXPECT_EQ(durs.ask(site, "1234", {"1", "2"}), (Map{{"1", 200}, {"2", 100}}));
  EXPECT_EQ(asked(), std::vector<std::string>{"1"});
}

}  // namespace
