/*
 * Runs the media route against real files, zips and a live server on the loopback. The fixture
 * writes a folder, scans it into a library, starts the server and then empties the shared problem
 * list; tests turn file names into ids and ask for them over HTTP. They cover whole files, ranges,
 * conditional requests, zip members with their cache and size cap, and the split between what the
 * client is told and what the problem list records. Files that a test deletes or replaces must
 * exist at the scan, because ids come from it.
 */
#include <sys/stat.h>

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "shell/file_answer.hpp"
#include "shell/problems.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The seed fixes the bytes, so a failure can be repeated. Each number from the generator is cut
// down to its low byte.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

std::vector<std::string> problemTexts() {
  std::vector<std::string> out;
  for (const auto& p : problemList()) out.push_back(p.area + ": " + p.msg);
  return out;
}

// Sets the uncompressed size of every member, in the local and the central
// headers, to a lie.
void lieAboutSizes(const std::string& path, uint32_t size) {
  std::string z = readAll(path);
  // Writes the size over the four bytes that lie "at" bytes past each signature, lowest byte
  // first: 10 becomes 0a 00 00 00. The length of the archive does not change, so the offsets
  // stored in it still hold.
  auto patch = [&](std::string_view sig, size_t at) {
    for (size_t p = z.find(sig); p != std::string::npos; p = z.find(sig, p + 4))
      for (int i = 0; i < 4; ++i) z[p + at + size_t(i)] = char((size >> (8 * i)) & 0xff);
  };
  // The zip format keeps the uncompressed size 22 bytes into a local header and 24 bytes into a
  // central one. The compressed sizes are left as they were, so the data can still be located.
  patch(std::string_view("PK\x03\x04", 4), 22);
  patch(std::string_view("PK\x01\x02", 4), 24);
  put(path, z);
}

// Member order matters: the folder comes before the paths and the library that use it, and the
// server comes last, so it is stopped first, while the library its handlers refer to still exists.
struct MediaTest : ::testing::Test {
  // The cap is 1 MiB and applies to zip members. The plain file big.mp3 is 3 MiB and is still
  // served whole.
  static constexpr size_t cap = 1 << 20;
  TempDir t;
  std::string k = t / "K";
  std::string audio = randomBytes(1000, 1), cdg = randomBytes(300, 2), big = randomBytes(3 << 20, 3);
  // The second limit is how long opening a file may take before it is reported as slow.
  Library lib{MediaLimits{cap, std::chrono::seconds(2)}};
  std::unique_ptr<TestServer> srv;

  void SetUp() override {
    put(k + "/song.mp3", audio);
    put(k + "/song.cdg", cdg);
    put(k + "/video.mp4", "video bytes");
    put(k + "/big.mp3", big);
    put(k + "/empty.mp3");
    put(k + "/gone.mp3", "soon gone");
    put(k + "/pipe.mp3", "soon a pipe");
    putZip(k + "/zipsong.zip", {{"readme.txt", "hello"},
                                {"Song.CDG", "first cdg"},
                                {"second.cdg", "second cdg"},
                                {"Song.mp3", "zip audio bytes"}});
    putZip(k + "/noaudio.zip", {{"x.cdg", "cdg only"}});
    put(k + "/notzip.zip", "this is no zip archive at all");
    // Stored without compression, the archive is about as large as its 40000 bytes of data.
    // Cutting it in half therefore loses the central directory, which a zip keeps at its end.
    putZip(k + "/whole.zip", {{"a.cdg", randomBytes(20000, 4)}, {"a.mp3", randomBytes(20000, 5)}}, true);
    std::string whole = readAll(k + "/whole.zip");
    put(k + "/truncated.zip", whole.substr(0, whole.size() / 2));
    // Eight megabytes of zeros deflate to a small file, so the size on disk gives no hint that the
    // member is over the cap. The one in lying.zip is 512 KiB, under the cap, but its headers say
    // 10 bytes.
    putZip(k + "/bomb.zip", {{"b.cdg", "x"}, {"b.mp3", std::string(8 << 20, '\0')}});
    putZip(k + "/lying.zip", {{"l.cdg", "x"}, {"l.mp3", std::string(512 << 10, '\0')}});
    lieAboutSizes(k + "/lying.zip", 10);
    for (int i = 1; i <= 3; ++i)
      putZip(k + fmt::format("/z{}.zip", i),
             {{"z.cdg", fmt::format("cdg {}", i)}, {"z.mp3", fmt::format("mp3 {}", i)}});
    lib.Scan({k}, {});
    srv = std::make_unique<TestServer>(lib);
    // The problem list is shared by the whole process, so tests that count its entries need it
    // empty at the start.
    clearProblems();
  }
  void TearDown() override { clearProblems(); }

  // A file that was not found gives an empty id. The request then goes to "/media/", which answers
  // 404, so the test fails on the answer rather than crashing here.
  std::string id(std::string_view file) {
    auto it = itemNamed(karaokeOf(lib), file);
    return it ? it->id : "";
  }
  // Each call gets a client of its own, so several threads can call this at once without sharing a
  // connection.
  httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
    return srv->client().Get(path, headers);
  }
};

TEST_F(MediaTest, WholeFilesWithTheirTypes) {
  auto res = get("/media/" + id("song.mp3") + "?part=audio");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, audio);
  EXPECT_EQ(res->get_header_value("Content-Type"), "audio/mpeg");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  // Both pages read media from their own server; no other site may read it.
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
  struct stat st {};
  ASSERT_EQ(stat((k + "/song.mp3").c_str(), &st), 0);
  // The header is compared with the file's own modification time, read separately through stat.
  EXPECT_EQ(res->get_header_value("Last-Modified"), httpDate(st.st_mtime));
  EXPECT_FALSE(res->get_header_value("ETag").empty());

  // The id belongs to the mp3; the part picks the CDG that the scan paired with it.
  res = get("/media/" + id("song.mp3") + "?part=cdg");
  EXPECT_EQ(res->body, cdg);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  res = get("/media/" + id("video.mp4"));
  EXPECT_EQ(res->body, "video bytes");
  EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");
  // Larger than one read of the stream.
  res = get("/media/" + id("big.mp3"));
  EXPECT_EQ(res->body.size(), big.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of random bytes.
  EXPECT_TRUE(res->body == big);
  auto head = srv->client().Head("/media/" + id("big.mp3"));
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(big.size()));
  EXPECT_TRUE(head->body.empty());
}

TEST_F(MediaTest, Ranges) {
  // n is 3 << 20, or 3145728, so the last valid offset is 3145727.
  const uint64_t n = big.size();
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    uint64_t from, length;
  };
  // An end past the file is clipped to n - 1, and "-5" means the last five bytes, 3145723 to
  // 3145727. A range starting at or after n gives 416, but among several it is dropped if another
  // can be met. The covering range of 2000000-2000001 and 100-200 is 100 to 2000001, which is
  // 1999902 bytes. One malformed part, as in "0-9,50-20", makes the whole header ignored.
  const Case cases[] = {
      {"bytes=0-9", 206, fmt::format("bytes 0-9/{}", n), 0, 10},
      {"bytes=1000000-", 206, fmt::format("bytes 1000000-{}/{}", n - 1, n), 1000000, n - 1000000},
      {"bytes=-5", 206, fmt::format("bytes {}-{}/{}", n - 5, n - 1, n), n - 5, 5},
      {"bytes=5-99999999", 206, fmt::format("bytes 5-{}/{}", n - 1, n), 5, n - 5},
      {fmt::format("bytes={}-", n), 416, fmt::format("bytes */{}", n), 0, 0},
      {fmt::format("bytes={}-{}", n + 5, n + 9), 416, fmt::format("bytes */{}", n), 0, 0},
      {"bytes=-0", 416, fmt::format("bytes */{}", n), 0, 0},
      // Several ranges are answered as the one range that covers them.
      {"bytes=0-1,5-6", 206, fmt::format("bytes 0-6/{}", n), 0, 7},
      {"bytes=2000000-2000001, 100-200", 206, fmt::format("bytes 100-2000001/{}", n), 100, 1999902},
      {fmt::format("bytes=0-0,{}-{}", n + 5, n + 9), 206, fmt::format("bytes 0-0/{}", n), 0, 1},
      // A Range that does not parse is ignored: the whole file.
      {"bytes=100-50", 200, "", 0, n},
      {"bytes=abc", 200, "", 0, n},
      {"bytes=1-2-3", 200, "", 0, n},
      {"items=0-9", 200, "", 0, n},
      {"bytes=0-9,50-20", 200, "", 0, n},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = get("/media/" + id("big.mp3"), {{"Range", c.range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A missing header reads as an empty string, so the 200 cases also check that no Content-Range
    // is sent.
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    if (c.status == 416) continue;
    EXPECT_EQ(res->body.size(), c.length);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.length));
    EXPECT_TRUE(res->body == big.substr(c.from, c.length));
  }
  auto empty = get("/media/" + id("empty.mp3"));
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
  // An empty file has no byte 0, so even "bytes=0-" cannot be met, although a plain request gets
  // 200.
  empty = get("/media/" + id("empty.mp3"), {{"Range", "bytes=0-"}});
  EXPECT_EQ(empty->status, 416);
  EXPECT_EQ(empty->get_header_value("Content-Range"), "bytes */0");
}

TEST_F(MediaTest, ConditionalRequests) {
  std::string path = "/media/" + id("song.mp3");
  auto first = get(path);
  // The server's own validators are sent back to it below, so the test does not depend on how the
  // ETag is made.
  std::string etag = first->get_header_value("ETag"), modified = first->get_header_value("Last-Modified");
  std::string older = "Thu, 01 Jan 1970 00:00:00 GMT";
  struct Case {
    httplib::Headers headers;
    int status;
  };
  // If-None-Match compares weakly, so a W/ prefix still gives 304; If-Range needs a strong match,
  // so the same prefix gives the whole file. A date in If-Range must equal the modification time,
  // and an older one does not count. An If-Modified-Since that cannot be read is ignored.
  const Case cases[] = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", "W/" + etag}}, 304},
      {{{"If-None-Match", "\"other\", " + etag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"other\""}}, 200},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", older}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      // If-None-Match decides when both are present.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
      {{{"Range", "bytes=0-9"}, {"If-Range", etag}}, 206},
      {{{"Range", "bytes=0-9"}, {"If-Range", modified}}, 206},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}}, 200},
      {{{"Range", "bytes=0-9"}, {"If-Range", "W/" + etag}}, 200},
      {{{"Range", "bytes=0-9"}, {"If-Range", older}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.begin()->second);
    auto res = get(path, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A 304 has no body, a 206 has the ten bytes asked for, and a 200 has all 1000.
    EXPECT_EQ(res->body, c.status == 304 ? "" : c.status == 206 ? audio.substr(0, 10) : audio);
  }
  EXPECT_EQ(parseHttpDate(modified), parseHttpDate(httpDate(*parseHttpDate(modified))));
  // HTTP allows two older date forms besides the usual one; the two-digit year 94 must be read as
  // 1994.
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
  // The fixed number shows that the date is read as GMT, not in the machine's time zone, which the
  // comparisons above would not reveal.
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), std::time_t(784111777));
}

TEST_F(MediaTest, ZipMembers) {
  std::string path = "/media/" + id("zipsong.zip");
  auto res = get(path + "?part=cdg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Two members are CDGs. The first in the archive wins, and its upper-case extension still
  // counts.
  EXPECT_EQ(res->body, "first cdg");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_FALSE(res->get_header_value("Last-Modified").empty());
  // Any part other than "cdg", as well as no part at all, gives the audio.
  for (std::string part : {"?part=audio", "", "?part=other"}) {
    res = get(path + part);
    EXPECT_EQ(res->body, "zip audio bytes") << part;
    EXPECT_EQ(res->get_header_value("Content-Type"), "audio/mpeg");
  }
  // Offsets count within the unpacked member, not the archive: in the 15 bytes "zip audio bytes",
  // 4 to 8 is "audio".
  res = get(path + "?part=audio", {{"Range", "bytes=4-8"}});
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, "audio");
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 4-8/15");
  EXPECT_TRUE(problemList().empty());

  // Served from memory once read.
  fs::remove(k + "/zipsong.zip");
  EXPECT_EQ(get(path + "?part=cdg")->body, "first cdg");
}

TEST_F(MediaTest, BadZipsAreNotAvailable) {
  struct Case {
    std::string file, part, problemStart;
  };
  // For the last two only the start is compared, as the reason that follows depends on how the
  // archive fails to open or read.
  const Case cases[] = {
      {"noaudio.zip", "audio", "song: noaudio.zip (audio) couldn't be read: file does not exist"},
      {"notzip.zip", "cdg", "song: notzip.zip (cdg) couldn't be read: "},
      {"truncated.zip", "audio", "song: truncated.zip (audio) couldn't be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    clearProblems();
    auto res = get("/media/" + id(c.file) + "?part=" + c.part);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    // The client gets the same short text for each cause; the reason goes to the problem list
    // alone.
    EXPECT_EQ(res->body, "file not available\n");
    auto texts = problemTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with(c.problemStart)) << texts[0];
  }
}

TEST_F(MediaTest, AMemberOverTheCapIsRefusedNotCutShort) {
  // The member unpacks to 8 MiB against a cap of 1 MiB. A cut-off answer would look like a good
  // but short song, so none is sent.
  auto res = get("/media/" + id("bomb.zip"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "file not available\n");
  EXPECT_EQ(problemTexts(),
            std::vector<std::string>{"song: bomb.zip (audio) couldn't be read: the member is larger than 1 MB"});
  // Its CDG, under the cap, is served.
  EXPECT_EQ(get("/media/" + id("bomb.zip") + "?part=cdg")->body, "x");
  // Sizes in the archive that lie: read as far as the data goes, or refused.
  res = get("/media/" + id("lying.zip"));
  ASSERT_TRUE(res);
  // Either answer is accepted, but a 200 must carry all 524288 bytes, not the 10 that the headers
  // claim.
  EXPECT_TRUE(res->status == 200 || res->status == 404) << res->status;
  if (res->status == 200) {
    EXPECT_EQ(res->body.size(), size_t(512 << 10));
  }
}

TEST_F(MediaTest, ConcurrentRequestsForOneMemberShareOneRead) {
  std::atomic<int> reads{0};
  // The hook runs once for each read of an archive, so the counter tells shared reads from
  // repeated ones.
  lib.zips().setReadHook([&] {
    ++reads;
    // Long enough for every request below to arrive while this read is on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  std::string path = "/media/" + id("whole.zip") + "?part=audio";
  // The list has its full size before the threads start, so the pointers into it stay valid. Each
  // thread writes to its own string and needs no lock.
  std::vector<std::string> bodies(6);
  std::vector<std::thread> clients;
  for (auto& b : bodies)
    clients.emplace_back([&, out = &b] {
      // A failed request leaves its string empty, which the size check below catches.
      if (auto r = get(path)) *out = r->body;
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(reads, 1);
  for (const auto& b : bodies) EXPECT_EQ(b.size(), 20000u);
  // The hook refers to the local counter and must be removed before that goes out of scope.
  lib.zips().setReadHook({});
}

TEST_F(MediaTest, TheCacheKeepsTheFourMostRecentlyUsed) {
  auto fetch = [&](int zip, const char* part) {
    auto res = get("/media/" + id(fmt::format("z{}.zip", zip)) + "?part=" + part);
    // The part is compared as a std::string, because comparing two char pointers would compare
    // addresses.
    EXPECT_EQ(res->body, fmt::format("{} {}", part == std::string("cdg") ? "cdg" : "mp3", zip));
  };
  // Each part of an archive is held as its own entry, under the id, a bar and the part.
  auto key = [&](int zip, const char* part) { return id(fmt::format("z{}.zip", zip)) + "|" + part; };
  auto held = [&] {
    auto keys = lib.zips().keys();
    // Sorted on both sides, so the test fixes which entries are held and not the order keys()
    // returns them in.
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Five different members go into four places, so the first one, z1's CDG, is dropped.
  fetch(1, "cdg");
  fetch(1, "audio");
  fetch(2, "cdg");
  fetch(2, "audio");
  fetch(3, "cdg");
  EXPECT_EQ(held(), sorted({key(1, "audio"), key(2, "cdg"), key(2, "audio"), key(3, "cdg")}));
  fetch(1, "audio");  // used again, so z2's CDG is now the oldest
  // z2's CDG goes. A cache that ignored use and dropped the earliest loaded would have lost z1's
  // audio instead.
  fetch(3, "audio");
  EXPECT_EQ(held(), sorted({key(1, "audio"), key(2, "audio"), key(3, "cdg"), key(3, "audio")}));
}

TEST_F(MediaTest, NotFoundAndNotAvailable) {
  // An unknown id gets the general "page not found" and records no problem; a known item whose
  // file can't be had gets "file not available".
  auto res = get("/media/k000000000000");
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "404 page not found\n");
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(get("/media/")->status, 404);
  EXPECT_EQ(get("/media/../K/song.mp3")->status, 404);
  EXPECT_TRUE(problemList().empty());

  // The video has no CDG, so the path is empty and the message has nothing after "open".
  res = get("/media/" + id("video.mp4") + "?part=cdg");
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "file not available\n");
  EXPECT_EQ(problemTexts(),
            std::vector<std::string>{"song: a song file couldn't be opened: open : No such file or directory"});

  clearProblems();
  fs::remove(k + "/gone.mp3");
  EXPECT_EQ(get("/media/" + id("gone.mp3"))->status, 404);
  EXPECT_EQ(problemTexts(), std::vector<std::string>{"song: a song file couldn't be opened: open " + k +
                                                     "/gone.mp3: No such file or directory"});

  // A pipe in place of the file is neither waited on nor streamed.
  clearProblems();
  fs::remove(k + "/pipe.mp3");
  // Opening a pipe for reading normally blocks until something writes to it, so the handler would
  // hang if it opened this like a plain file.
  ASSERT_EQ(mkfifo((k + "/pipe.mp3").c_str(), 0644), 0);
  res = get("/media/" + id("pipe.mp3"));
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "file not available\n");
  EXPECT_TRUE(problemList().empty());
}

TEST(MediaSlowOpen, ASlowOpenIsReportedAndTheFileServed) {
  TempDir t;
  put(t / "K/slow.mp3", "bytes");
  // With a limit of zero any open counts as slow, so the report can be tested without a slow
  // drive.
  Library lib{MediaLimits{1 << 20, std::chrono::milliseconds(0)}};
  lib.Scan({t / "K"}, {});
  TestServer srv(lib);
  clearProblems();
  auto res = srv.client().Get("/media/" + karaokeOf(lib).at(0)->id);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "bytes");
  ASSERT_EQ(problemList().size(), 1u);
  // The report is filed under "drive", not "song", since the file itself was served in full.
  EXPECT_EQ(problemList()[0].area, "drive");
  EXPECT_EQ(problemList()[0].msg, "\"slow.mp3\" took 0s to open (a sleeping or slow drive?)");
  clearProblems();
}

}  // namespace
