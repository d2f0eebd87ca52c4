// The pad commands and the pad upload, as the control page sends them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.hpp"
#include "shell/problems.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// One text covers an empty pad, a pad past the end of the stored list and an index that is no pad
// at all.
constexpr std::string_view noSound = "that pad has no sound - right-click it to give it one";

struct PadCommands : PadsTest {
  // Pad 4 (index 3) holds a clip, the others nothing.
  void SetUp() override {
    PadsTest::SetUp();
    ASSERT_TRUE(store->Update([](State& st) {
      auto& v = st.venues.at(size_t(st.active));
      // Four pads, fewer than the full twenty, so the tests also meet indexes such as 5 and 10
      // that are valid but have no entry in the list yet.
      v.pads.resize(4);
      v.pads[3] = Pad{"Horn", "c0123456789ab", "horn.mp3"};
      return Result<>{};
    }));
  }
};

// Playing doesn't tell a bad index from an empty pad: 20 and -1 get the same answer as 0, which is
// empty, and 10, which is past the four stored pads. Labelling and clearing do check the range, so
// 20, the first index past 0 to 19, is "no such pad". The label of 201 characters is one over its
// limit.
TEST_F(PadCommands, ErrorsAndEffects) {
  struct Case {
    Json cmd;
    std::string error;  // "" for success
  } cases[] = {
      {{{"cmd", "padPlay"}, {"to", 20}}, std::string(noSound)},
      {{{"cmd", "padPlay"}, {"to", -1}}, std::string(noSound)},
      {{{"cmd", "padPlay"}, {"to", 0}}, std::string(noSound)},
      {{{"cmd", "padPlay"}, {"to", 10}}, std::string(noSound)},
      {{{"cmd", "padLabel"}, {"to", 20}, {"name", "x"}}, "no such pad"},
      {{{"cmd", "padLabel"}, {"to", -1}, {"name", "x"}}, "no such pad"},
      {{{"cmd", "padClear"}, {"to", 20}}, "no such pad"},
      {{{"cmd", "padClear"}, {"to", -1}}, "no such pad"},
      {{{"cmd", "padLabel"}, {"to", 3}, {"name", std::string(201, 'x')}},
       "the label is too long (at most 200 characters)"},
  };
  // Connected before the commands run, so that an event sent by a refused one would be seen below.
  Events tv(hub, "tv");
  auto before = padList();
  for (const auto& c : cases) {
    auto r = cmd(c.cmd);
    ASSERT_FALSE(r) << c.cmd;
    EXPECT_EQ(r.error().text, c.error) << c.cmd;
  }
  EXPECT_EQ(padList(), before) << "a refused command changes nothing";
  EXPECT_TRUE(tv.named("pad").empty());
}

TEST_F(PadCommands, PlaySendsTheTVThePad) {
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "padPlay"}, {"to", 3}}));
  ASSERT_TRUE(cmd({{"cmd", "padStopAll"}}));
  auto sent = tv.named("pad");
  ASSERT_EQ(sent.size(), 2u);
  // The TV gets the pad's index counted from 0 and a path built from the clip's id, not the name
  // of the uploaded file. Stopping concerns the whole board, so that event carries no index.
  EXPECT_EQ(sent[0], (Json{{"op", "play"}, {"i", 3}, {"url", "/clip/c0123456789ab"}, {"label", "Horn"}}));
  EXPECT_EQ(sent[1], (Json{{"op", "stopall"}}));
}

TEST_F(PadCommands, ABlankLabelLeavesTheLabelButMakesTwentyPads) {
  ASSERT_TRUE(cmd({{"cmd", "padLabel"}, {"to", 5}, {"name", "  "}}));
  auto pads = padList();
  // The blank name is trimmed to nothing and sets no label, but the command still fills the list
  // up from four to twenty. Pad 5 therefore exists afterwards and equals a fresh Pad.
  ASSERT_EQ(pads.size(), 20u);
  EXPECT_EQ(pads[5], Pad{});
  EXPECT_EQ(pads[3].label, "Horn");

  ASSERT_TRUE(cmd({{"cmd", "padLabel"}, {"to", 3}, {"name", "  Big Horn "}}));
  // The label is trimmed at both ends, and the clip and file name stay as they were.
  EXPECT_EQ(padList()[3], (Pad{"Big Horn", "c0123456789ab", "horn.mp3"}));
  ASSERT_TRUE(cmd({{"cmd", "padClear"}, {"to", 3}}));
  // Clearing resets the entry in place instead of erasing it. Erasing would shift the pads behind
  // it to other indexes, and the list would no longer hold twenty.
  EXPECT_EQ(padList()[3], Pad{});
  EXPECT_EQ(padList().size(), 20u);
  auto r = cmd({{"cmd", "padPlay"}, {"to", 3}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, noSound);
}

// Each report replaces the set of sounding pads as a whole, so an empty list turns pad 3 off
// again. Index 100, which intros play under, is answered in the same way as a pad.
TEST_F(PadCommands, PadOnFollowsTheTVsReport) {
  TvReport r;
  r.state = "idle";
  r.pads = {3, 100};
  engine->Report(r);
  EXPECT_TRUE(pads->padOn(3));
  EXPECT_TRUE(pads->padOn(100));
  EXPECT_FALSE(pads->padOn(4));
  r.pads = {};
  engine->Report(r);
  EXPECT_FALSE(pads->padOn(3));
}

// ---- uploads ----

struct PadUpload : PadsTest {
  // The problem list is reached through free functions and isn't part of the fixture, so it is
  // emptied before and after each test. Otherwise an entry from one test could spoil another's
  // count. serve() waits for the server to run, so a test can upload at once.
  void SetUp() override {
    PadsTest::SetUp();
    serve();
    clearProblems();
  }
  void TearDown() override {
    clearProblems();
    PadsTest::TearDown();
  }
};

TEST_F(PadUpload, AGoodUploadGivesThePadItsSound) {
  // The name arrives percent-encoded and its ending in capitals. It is stored decoded, the ending
  // is recognised in either case, and the label is the name without its ending.
  Json ans = upload("/api/pad/upload?i=2&name=Air%20Horn.MP3", "horn bytes");
  EXPECT_EQ(ans, okAnswer);
  auto pads = padList();
  ASSERT_EQ(pads.size(), 20u);
  const Pad& p = pads[2];
  EXPECT_EQ(p.label, "Air Horn");
  EXPECT_EQ(p.name, "Air Horn.MP3");
  // A clip id is a 'c' and twelve hex digits, 13 characters in all. The bytes lie under that id,
  // and their content type lies beside them in a file with ".type" added.
  ASSERT_EQ(p.clip.size(), 13u);
  EXPECT_EQ(p.clip[0], 'c');
  EXPECT_EQ(p.clip.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_EQ(readAll(clips + "/" + p.clip), "horn bytes");
  EXPECT_EQ(readAll(clips + "/" + p.clip + ".type"), "audio/mpeg");
  // The log counts pads from 1, so the request's i=2 shows up as pad 3.
  EXPECT_TRUE(logHas("pads: pad 3 is now Air Horn.MP3"));

  // Served back as uploaded.
  auto res = client().Get("/clip/" + p.clip);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "horn bytes");
  EXPECT_EQ(res->get_header_value("Content-Type"), "audio/mpeg");

  // A new sound on the pad leaves the old clip in the store.
  EXPECT_EQ(upload("/api/pad/upload?i=2&name=b.wav", "other"), okAnswer);
  // p belongs to the list copied before the second upload, so it still names the first clip. The
  // new sound gets an id of its own and doesn't overwrite the old file.
  EXPECT_NE(padList()[2].clip, p.clip);
  EXPECT_EQ(readAll(clips + "/" + p.clip), "horn bytes");
}

// Indexes 20 and -1 lie just outside the board. A missing or empty name, "." and "sounds/." all
// come down to no file name. "clip" has no ending to show that it is a sound. The last case passes
// the checks on pad and name and fails on its empty body.
TEST_F(PadUpload, RefusedUploadsStoreNothing) {
  struct Case {
    std::string target;
    std::string body;
    std::string error;
  } cases[] = {
      {"/api/pad/upload?i=20&name=a.mp3", "x", "no pad or file"},
      {"/api/pad/upload?i=-1&name=a.mp3", "x", "no pad or file"},
      {"/api/pad/upload?i=3", "x", "no pad or file"},
      {"/api/pad/upload?i=3&name=", "x", "no pad or file"},
      {"/api/pad/upload?i=3&name=.", "x", "no pad or file"},
      {"/api/pad/upload?i=3&name=sounds%2F.", "x", "no pad or file"},
      {"/api/pad/upload?i=3&name=notes.txt", "x", "that isn't a sound file (mp3, wav, m4a…)"},
      {"/api/pad/upload?i=3&name=clip", "x", "that isn't a sound file (mp3, wav, m4a…)"},
      {"/api/pad/upload?i=3&name=a.mp3", "", "that sound is empty - pick another file"},
  };
  for (const auto& c : cases) {
    int status = 0;
    EXPECT_EQ(upload(c.target, c.body, &status), failed(c.error)) << c.target;
    // These refusals travel as a normal 200 answer, so a caller has to look at "ok" and not at the
    // HTTP status.
    EXPECT_EQ(status, 200) << c.target;
  }
  // filesIn gives an empty list for a missing folder too, so this holds whether or not the folder
  // was made. The problem list stays empty as well, since a wrong choice of file is the user's to
  // correct.
  EXPECT_EQ(filesIn(clips), std::vector<std::string>{});
  EXPECT_TRUE(padList().empty());
  EXPECT_TRUE(problemList().empty());
}

// A browser keeps its connection: the body of a refused upload must not be
// read as the start of the next request on it.
TEST_F(PadUpload, ARefusedUploadLeavesItsConnectionFitForTheNext) {
  // One client serves the whole test. The upload() helper makes a new one for each call and would
  // never reuse a connection.
  httplib::Client c = client();
  c.set_keep_alive(true);
  const std::string refused[] = {
      "/api/pad/upload?i=3&name=notes.txt",
      "/api/pad/upload?i=20&name=a.mp3",
      "/api/intro/upload?singer=x&name=notes.txt",
  };
  for (const auto& target : refused) {
    // The body is 5000 bytes that form no request. Left unread on the connection, they would be
    // taken for the request line of the upload that follows.
    auto no = c.Post(target, std::string(5000, 'n'), "text/plain");
    ASSERT_TRUE(no) << target;
    // The default is true, so an answer without "ok" fails this check instead of passing as a
    // refusal.
    EXPECT_EQ(parseJson(no->body).value_or(Json()).value("ok", true), false) << target;
    auto yes = c.Post("/api/pad/upload?i=1&name=after.mp3", "sound after", "audio/mpeg");
    ASSERT_TRUE(yes) << target;
    EXPECT_EQ(parseJson(yes->body).value_or(Json()), okAnswer) << target << ": " << yes->body;
  }
  // What the form upload answers is left open here. It has to be answered, and the plain upload
  // after it has to work.
  auto form = c.Post("/api/pad/upload?i=1&name=b.mp3", httplib::MultipartFormDataItems{{"f", "bytes", "b.mp3", ""}});
  ASSERT_TRUE(form);
  auto yes = c.Post("/api/pad/upload?i=1&name=after.mp3", "sound after", "audio/mpeg");
  ASSERT_TRUE(yes);
  EXPECT_EQ(parseJson(yes->body).value_or(Json()), okAnswer) << yes->body;
}

TEST_F(PadUpload, ANameThatIsAPathCountsOnlyItsFileName) {
  // Decoded, these are "../../x.mp3" and "C:\x.mp3", so both kinds of slash have to count as
  // separators.
  for (const char* name : {"..%2F..%2Fx.mp3", "C%3A%5Cx.mp3"}) {
    // Starting without the folder lets the list below be exact, and the upload has to make the
    // folder again.
    fs::remove_all(clips);
    EXPECT_EQ(upload(std::string("/api/pad/upload?i=0&name=") + name, "sound"), okAnswer) << name;
    Pad p = padList().at(0);
    EXPECT_EQ(p.name, "x.mp3") << name;
    EXPECT_EQ(p.label, "x") << name;
    EXPECT_EQ(filesIn(clips), (std::vector<std::string>{p.clip, p.clip + ".type"})) << name;
  }
  // The clips folder and the state file are all that the data folder holds, so neither path put a
  // file one level up.
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"clips", "tarnwick-state.json"}));
}

TEST_F(PadUpload, AMissingPadNumberIsTheFirstPad) {
  EXPECT_EQ(upload("/api/pad/upload?name=a.ogg", "sound"), okAnswer);
  EXPECT_EQ(padList().at(0).name, "a.ogg");
}

// 50 MiB, sent with its length (refused from the head) and chunked (refused
// once 40 MiB have come): either way the pad keeps its sound and no file stays.
TEST_F(PadUpload, ASoundOverFortyMegabytesIsRefusedWhole) {
  ASSERT_EQ(upload("/api/pad/upload?i=4&name=keep.mp3", "kept"), okAnswer);
  const Pad kept = padList().at(4);
  const auto files = filesIn(clips);
  // 50 << 20 is 52,428,800 bytes, against 41,943,040 for 40 MiB.
  const std::string big(50u << 20, 'b');

  auto res = client().Post("/api/pad/upload?i=4&name=big.mp3", big, "audio/mpeg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(parseJson(res->body).value_or(Json()), failed("that sound is larger than 40 MB - pick a shorter clip"));

  // A content provider without a length makes httplib send the body in chunks, so the server can't
  // know the size in advance. Each call hands over at most 1 MiB from the offset reached, and
  // done() ends the body.
  res = client().Post(
      "/api/pad/upload?i=4&name=big.mp3",
      [&](size_t offset, httplib::DataSink& sink) {
        if (offset >= big.size()) {
          sink.done();
          return true;
        }
        return sink.write(big.data() + offset, std::min<size_t>(1 << 20, big.size() - offset));
      },
      "audio/mpeg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(parseJson(res->body).value_or(Json()), failed("that sound is larger than 40 MB - pick a shorter clip"));

  EXPECT_EQ(padList().at(4), kept);
  EXPECT_EQ(filesIn(clips), files);
  // Both refusals are answered to the sender and add nothing to the problem list.
  EXPECT_TRUE(problemList().empty());
}

// A raw connection that sends half of the body it announces and goes.
void sendHalfAndDrop(int port, const std::string& target) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The head announces 200,000 bytes and 100,000 follow, so the server is still waiting for the
  // rest when the socket closes.
  std::string head =
      fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 200000\r\n\r\n", target, port);
  std::string data = head + std::string(100000, 's');
  for (size_t at = 0; at < data.size();) {
    // send may take less than it was given, so the loop moves on by what was taken. MSG_NOSIGNAL
    // turns a connection closed by the server into a failed assertion here, where SIGPIPE would
    // end the whole test program.
    ssize_t n = ::send(s, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    at += size_t(n);
  }
  ::close(s);
}

TEST_F(PadUpload, AConnectionDroppedHalfwayLeavesThePadAsItWas) {
  ASSERT_EQ(upload("/api/pad/upload?i=6&name=keep.mp3", "kept"), okAnswer);
  const Pad kept = padList().at(6);
  const auto files = filesIn(clips);
  sendHalfAndDrop(port, "/api/pad/upload?i=6&name=half.mp3");
  // The server's side ends on its own thread; its log line says when.
  for (int i = 0; i < 6000 && !logHas("did not arrive whole"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait gives up after about a minute, so the log is checked once more here. Looking at the
  // pad and the folder before this line appears could miss what the server has still to do.
  ASSERT_TRUE(logHas("pads: an upload was refused: the sound did not arrive whole - try again"));
  EXPECT_EQ(padList().at(6), kept);
  EXPECT_EQ(filesIn(clips), files);
  EXPECT_TRUE(problemList().empty());
}

TEST_F(PadUpload, AClipFolderThatCannotBeMadeIsAProblem) {
  // With a plain file at the folder's path, the folder can't be created, and storing the clip
  // fails on the server's side.
  writeAll(clips, "a file in the folder's place");
  Json ans = upload("/api/pad/upload?i=1&name=a.mp3", "sound");
  EXPECT_EQ(ans["ok"], false);
  auto list = problemList();
  // Unlike a refused file, this failure is entered as a problem. The same error text goes to the
  // uploader and, behind a short prefix, into the problem list, and the pad list stays empty.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].area, "pads");
  EXPECT_EQ(list[0].msg, "a pad sound couldn't be saved: " + ans["error"].get<std::string>());
  EXPECT_TRUE(padList().empty());
}

}  // namespace
