// The remote library's cached copy: when it is served, refreshed or kept, and
// what a request gets when there is none.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_site.hpp"
#include "karafun/remote_library.hpp"
#include "shell/http_server.hpp"
#include "shell/problems.hpp"

using namespace velmora;
using velmora::testing::FakeSite;
using velmora::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// The 200 blanks carry it well past the 100 bytes a library must exceed to be accepted.
const std::string script = "window.WebKCS = {};" + std::string(200, ' ') + "// a plausible library";

struct Library : ::testing::Test {
  ScratchDir dir;
  FakeSite source;  // KaraFun's content server
  FakeSite tv;      // the TV server's route
  KfWebClient web;
  // Built from dir, which therefore has to be declared before it. The cache folder doesn't exist
  // until a test or the library makes it.
  std::string cacheFile = dir / "cache/webkcs.min.js";
  std::unique_ptr<KfRemoteLibrary> lib;

  void SetUp() override {
    // The problem list is shared by the whole process, and the tests count its entries.
    clearProblems();
    source.answer("/lib.js", script, 200, "application/javascript");
    source.answer("/short.js", std::string(80, 'x'), 200, "application/javascript");
    // The body is a good library, so the status 500 alone makes this source fail.
    source.answer("/broken.js", script, 500, "application/javascript");
    // Looks lib up at each request, so a test can swap the library with from() between requests;
    // from() has to come before the first get().
    tv.on("/kf/lib.js", [this](const httplib::Request& req, httplib::Response& res) { lib->serveKfLib(req, res); });
  }
  void from(const std::string& where) { lib = std::make_unique<KfRemoteLibrary>(web, where, cacheFile); }
  httplib::Result get(httplib::Headers headers = {}) {
    httplib::Client c("127.0.0.1", tv.port());
    // The route may have to fetch from the source before it can answer, so the client is given up
    // to 60 seconds.
    c.set_read_timeout(60, 0);
    return c.Get("/kf/lib.js", headers);
  }
  void cache(const std::string& bytes, std::chrono::hours age) {
    fs::create_directories(dir / "cache");
    std::ofstream(cacheFile, std::ios::binary) << bytes;
    // The copy's age is judged by its modification time, so that is set back after the write,
    // which would otherwise make the file new again. The stream above is a temporary and is closed
    // by then.
    fs::last_write_time(cacheFile, fs::file_time_type::clock::now() - age);
  }
  // A missing file reads as an empty text.
  std::string cached() {
    std::ifstream in(cacheFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sources that cannot give a library: a closed port, a missing file.
  std::vector<std::string> unreachable() {
    // The site lives only until the end of this statement, which leaves an address whose port no
    // longer listens.
    std::string closed = std::make_unique<FakeSite>()->base() + "lib.js";
    return {closed, dir / "missing.js", source.base() + "broken.js"};
  }
};

TEST_F(Library, AFreshCopyIsServedWithoutAskingTheSource) {
  from(source.base() + "lib.js");
  // Six days old still counts as fresh; the stale copies in the later tests are eight days old or
  // more.
  cache("// the cached copy", std::chrono::hours(24 * 6));
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "// the cached copy");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/javascript");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_TRUE(source.hits().empty());
  // Ordinary file serving: ranges too (the name under which the program's
  // servers hand a Range header on).
  auto part = get({{rangeHeader, "bytes=3-8"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of the range count, so 3-8 is six bytes, starting after the two slashes and the
  // blank.
  EXPECT_EQ(part->body, "the ca");
}

TEST_F(Library, NoCopyFetchesAndCachesThroughATemporaryFile) {
  from(source.base() + "lib.js");
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, script);
  EXPECT_EQ(cached(), script);
  EXPECT_FALSE(fs::exists(cacheFile + ".tmp"));
  // Now fresh: the next request does not ask again.
  ASSERT_TRUE(get());
  // One hit for two requests: the second was answered from the file the first one wrote.
  EXPECT_EQ(source.hits().size(), 1u);
  EXPECT_TRUE(problemList().empty());
}

TEST_F(Library, ASourceFileIsReadToo) {
  std::ofstream(dir / "lib.js", std::ios::binary) << script;
  // The source may be a path on the disk as well as a web address.
  from(dir / "lib.js");
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, script);
  EXPECT_EQ(cached(), script);
}

TEST_F(Library, AStaleCopyIsReplacedByAPlausibleNewOne) {
  from(source.base() + "lib.js");
  cache("// old", std::chrono::hours(24 * 8));
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, script);
  EXPECT_EQ(cached(), script);
  // The new file carries the time of its writing, not the old one's, so the copy counts as fresh
  // again.
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(cacheFile), std::chrono::hours(24));
}

TEST_F(Library, AnOldCopyIsServedWhenTheSourceFailsAndNothingIsRecorded) {
  for (const auto& where : unreachable()) {
    from(where);
    // Written anew for each source, so that every round starts from the same stale copy.
    cache("// thirty days old", std::chrono::hours(24 * 30));
    auto r = get();
    ASSERT_TRUE(r) << where;
    EXPECT_EQ(r->status, 200) << where;
    EXPECT_EQ(r->body, "// thirty days old") << where;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  }
  // A failed refresh stays silent as long as there is an old copy to serve.
  EXPECT_TRUE(problemList().empty());
}

TEST_F(Library, NoCopyAndAFailingSourceIs502AndOneProblem) {
  for (const auto& where : unreachable()) {
    // Cleared in each round, so the count of one below belongs to this source alone.
    clearProblems();
    from(where);
    auto r = get();
    ASSERT_TRUE(r) << where;
    EXPECT_EQ(r->status, 502) << where;
    EXPECT_EQ(r->body, "no library") << where;
    auto problems = problemList();
    ASSERT_EQ(problems.size(), 1u) << where;
    EXPECT_EQ(problems[0].area, "karafun");
    EXPECT_TRUE(problems[0].msg.starts_with("can't fetch KaraFun's remote library: ")) << problems[0].msg;
  }
}

TEST_F(Library, ALibraryOf100BytesOrFewerIsNotCached) {
  from(source.base() + "short.js");
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_FALSE(fs::exists(cacheFile));
  ASSERT_EQ(problemList().size(), 1u);
  EXPECT_EQ(problemList()[0].msg, "can't fetch KaraFun's remote library: the library had only 80 bytes");
  // With a stale copy in place, the same short answer neither replaces the file nor reaches the
  // TV.
  cache("// old", std::chrono::hours(24 * 8));
  r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "// old");
  EXPECT_EQ(cached(), "// old");
}

TEST_F(Library, ACopyThatCannotBeWrittenIsStillServedAndTheOldFileStaysWhole) {
  from(source.base() + "lib.js");
  cache("// old", std::chrono::hours(24 * 8));
  // A folder under that name makes writing the temporary file fail, before the old copy is
  // touched.
  fs::create_directories(cacheFile + ".tmp");  // the temporary name is taken
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, script);
  EXPECT_EQ(cached(), "// old");

  // Now the cache folder can't even be made, since a plain file has its name. The library just
  // fetched must still reach the TV.
  fs::remove_all(dir / "cache");
  std::ofstream(dir / "cache") << "not a folder";
  r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, script);
}

}  // namespace
