// How a subsystem joins the engine: its commands reached through Do, its
// member of the view, its part of the TV hello, and the refusals at start-up.
#include "engine_fixture.hpp"

using namespace velmora;
using velmora::testing::EngineTest;
using velmora::testing::Events;

namespace {

// A stand-in subsystem: a counter that its command raises, kept under its own
// lock the way the real ones keep theirs under the engine's.
struct Tally {
  Mutex mu;
  int n VELMORA_GUARDED_BY(mu) = 0;
  int pushes = 0;
  std::vector<std::string> reports;

  struct AddArgs {
    int to = 0;
    static constexpr auto fields() { return std::tuple{jf::opt("to", &AddArgs::to)}; }
  };

  Subsystem subsystem() {
    Subsystem s;
    s.name = "tally";
    s.commands = {{"tallyAdd", command<AddArgs>([this](const AddArgs& a) -> Result<> {
                     if (a.to < 0) return fail("only upwards");
                     MutexLock lock(mu);
                     n += a.to;
                     return {};
                   })},
                  {"tallyStop", command([] { return Result<>{}; })}};
    s.viewKey = "tally";
    s.viewCopy = [this] {
      MutexLock lock(mu);
      return std::function<Json(const State&)>([n = n](const State& st) {
        return Json{{"n", n}, {"venues", st.venues.size()}};
      });
    };
    s.hello = [this](const Hub::SendFn& send) {
      MutexLock lock(mu);
      send("tally", Json{{"n", n}});
    };
    s.report = [this](const TvReport& r) { reports.push_back(r.state); };
    s.afterPush = [this] { pushes++; };
    return s;
  }
};

struct ContractTest : EngineTest {
  Tally tally;
  void join() override { ASSERT_TRUE(engine->join(tally.subsystem())); }
};

TEST_F(ContractTest, ItsCommandsViewHelloReportAndPushStepsAreReached) {
  ASSERT_TRUE(cmd({{"cmd", "tallyAdd"}, {"to", 2}}));
  ASSERT_TRUE(cmd({{"cmd", "tallyStop"}}));
  EXPECT_EQ(cmd({{"cmd", "tallyAdd"}, {"to", -1}}).error().text, "only upwards");
  EXPECT_EQ(engine->view()["tally"], Json({{"n", 2}, {"venues", 1}}));

  // Its arguments are its own to decode: a wrong type is a bad request.
  auto bad = engine->Parse({{"cmd", "tallyAdd"}, {"to", "two"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "json: cannot unmarshal string into field to of type integer");

  std::vector<std::string> hello;
  engine->TVHello("tv1", [&](std::string_view name, const Json& data) {
    hello.emplace_back(name);
    if (name == "tally") {
      EXPECT_EQ(data, Json({{"n", 2}}));
    }
  });
  EXPECT_EQ(hello, (std::vector<std::string>{"screen", "tally"}));

  engine->Report(*decode<TvReport>(Json{{"token", 0}, {"state", "idle"}}));
  EXPECT_EQ(tally.reports, (std::vector<std::string>{"idle"}));
  int before = tally.pushes;
  engine->push();
  EXPECT_EQ(tally.pushes, before + 1);
}

TEST_F(ContractTest, ItsCommandsNeverAskForConfirmation) {
  auto a = addSinger("Ann");
  addSong(a, {{"src", "kf"}, {"title", "Hello"}, {"kfId", "1"}});
  ASSERT_TRUE(cmd({{"cmd", "load"}}));
  engine->Report(*decode<TvReport>(Json{{"token", 1}, {"state", "playing"}, {"pos", 30}}));
  EXPECT_FALSE(cmd({{"cmd", "stop"}}));
  EXPECT_TRUE(cmd({{"cmd", "tallyStop"}}));
}

TEST_F(ContractTest, UnknownNamesAnswerAsBefore) {
  EXPECT_EQ(cmd({{"cmd", "fly"}}).error().text, "unknown request \"fly\"");
  EXPECT_EQ(cmd(Json::object()).error().text, "unknown request \"\"");
  EXPECT_EQ(cmd({{"cmd", "mplay"}}).error().text, "unknown request \"mplay\"");
  // A body that is not a command at all is refused before any table.
  EXPECT_FALSE(engine->Parse({{"cmd", 5}}));
  EXPECT_FALSE(engine->Parse(Json::array()));
}

// A subsystem that opens the TV window when asked, as the windows one will.
struct OpenerTest : EngineTest {
  int asked = 0;
  void join() override {
    Subsystem s;
    s.name = "windows";
    s.onTVStale = [this] { asked++; };
    ASSERT_TRUE(engine->join(std::move(s)));
  }
};

TEST_F(OpenerTest, PlayWithNoTVPageAsksTheOpenerAndSaysSo) {
  auto a = addSinger("Ann");
  addSong(a, {{"src", "kf"}, {"title", "Hello"}, {"kfId", "1"}});
  ASSERT_TRUE(cmd({{"cmd", "play"}}));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(engine->view()["msg"], "The TV window isn't open - opening it");
}

TEST_F(EngineTest, AJoinThatClashesOrComesAfterTheSealIsRefused) {
  Store& s = *store;
  FakeClock c;
  Engine fresh(s, *lib, hub, c, 350);
  auto named = [](std::string sub, std::vector<std::string> names) {
    Subsystem x;
    x.name = sub;
    for (auto& n : names) x.commands.emplace_back(n, command([] { return Result<>{}; }));
    return x;
  };
  EXPECT_EQ(fresh.join(named("pads", {"play"})).error().text,
            "the pads subsystem's command \"play\" is already the engine's");
  EXPECT_EQ(fresh.join(named("pads", {"padPlay", "padPlay"})).error().text,
            "the pads subsystem names the command \"padPlay\" twice");
  ASSERT_TRUE(fresh.join(named("pads", {"padPlay"})));
  EXPECT_EQ(fresh.join(named("intros", {"introPlay", "padPlay"})).error().text,
            "the intros subsystem's command \"padPlay\" is already the pads subsystem's");
  // The refused join left nothing behind.
  EXPECT_EQ(fresh.Do(Json{{"cmd", "introPlay"}}).error().text, "unknown request \"introPlay\"");
  fresh.seal();
  EXPECT_EQ(fresh.join(named("music", {"mPlay"})).error().text, "the music subsystem joined the engine after the seal");
  EXPECT_TRUE(fresh.Do(Json{{"cmd", "padPlay"}}));
}

}  // namespace
