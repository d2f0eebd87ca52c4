/*
 * Tests the job that makes small pictures of karaoke songs, and the handler that serves them.
 * Every test gets its own folder with a fixed set of good, odd and broken songs, scanned into a
 * library. The job reads the start of each song's CDG data and leaves either a .jpg or an empty
 * .none marker named after the song's id, and a later job goes by these files. The tests look at
 * the files, at what the Thumbnails object knows, at the log and at the HTTP answers, and also at
 * failed writes, waiting, pipes and rescans during a job.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "artwork/cdg_writer.hpp"
#include "artwork/thumbs.hpp"
#include "library/library.hpp"
#include "platform/files.hpp"
#include "shell/http_server.hpp"
#include "shell/log.hpp"

using namespace velmora;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A title card that covers far more than 5 % of the drawing area.
std::string titleCard(double at = 0.2, double length = 15, int rows = 12) {
  // Neither text colour is the preset's colour 0, so every character fills its whole tile: 12 rows
  // of 43 characters are 516 of 768 tiles, about 67 %. The rows start at 3, and more than 14 of
  // them would run into the border.
  cdgw::Writer w;
  w.colors(false, {0x004, 0xFC4, 0xFFF, 0, 0, 0, 0, 0});
  w.memoryPreset(0);
  w.padTo(size_t(at * 300));
  for (int row = 3; row < 3 + rows; ++row) w.text(row, 2, 1, 2, "TITLE CARD TITLE CARD TITLE CARD TITLE CARD");
  w.padTo(size_t(length * 300));
  return w.bytes();
}

std::string flatScreen() {
  cdgw::Writer w;
  w.colors(false, {0x004, 0xFC4, 0, 0, 0, 0, 0, 0});
  w.memoryPreset(0);
  // The text's background is the screen's own colour 0, so only the strokes of 13 letters and
  // spaces can stand out, less than 13 / 768 or 1.7 % of the drawing area.
  w.text(8, 10, 0, 1, "A FEW LETTERS");
  w.padTo(15 * 300);
  return w.bytes();
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // when the function returns.
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void makeZip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& members) {
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, bytes] : members) {
    // The last argument, 0, leaves the bytes with the caller, and libzip reads them only in
    // zip_close. The members must therefore stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Reads only the JPEG header, and gives (0, 0) for data that has no valid one.
std::pair<int, int> jpegSize(const std::string& bytes) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  int rc =
      tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w, &h, &sub, &space);
  tjDestroy(tj);
  return rc == 0 ? std::pair{w, h} : std::pair{0, 0};
}

bool logged(std::string_view text) {
  for (const auto& line : logTail().last(600))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

struct ThumbsTest : ::testing::Test {
  fs::path root;
  fs::path songs;
  fs::path data;
  Library library;
  std::map<std::string, std::string> ids;  // title → id

  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders;
    // what an earlier run left under the same name is removed first.
    root = fs::temp_directory_path() / ("velmora-thumbs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    songs = root / "karaoke";
    data = root / "data";
    fs::create_directories(songs);
    fs::create_directories(data);
    setupLog((root / "velmora.log").string());  // the tail only fills once there is a log

    // 200,000 bytes are more than the 108,000 of the first 15 seconds, and the fixed seed makes
    // them the same on every run.
    std::mt19937 rng(99);
    std::string random(200'000, '\0');
    for (auto& ch : random) ch = char(rng());
    std::string odd = titleCard(0, 0, 4) + "\x09\x06\x01";  // under a second, and a piece of a packet

    const std::pair<const char*, std::string> pairs[] = {
        {"Ann - Title Card", titleCard()},
        {"Bob - Flat", flatScreen()},
        {"Cat - Random", random},
        {"Dan - Empty", ""},
        {"Eve - Odd", odd},
    };
    for (const auto& [name, cdg] : pairs) {
      writeBytes(songs / (std::string(name) + ".mp3"), "ID3");
      writeBytes(songs / (std::string(name) + ".cdg"), cdg);
    }
    // A huge file costs no disk: it is sparse, and only its start is read.
    writeBytes(songs / "Fay - Huge.mp3", "ID3");
    { std::ofstream(songs / "Fay - Huge.cdg"); }
    // The suffix ull is needed, as 3 << 30 does not fit in a 32-bit int. The start that gets read
    // is all zeros and draws nothing.
    fs::resize_file(songs / "Fay - Huge.cdg", 3ull << 30);
    // The CDG member lies in a subfolder and has an upper-case extension, and must be found all
    // the same.
    makeZip(songs / "Gus - Zipped.zip", {{"song.mp3", "ID3"}, {"sub/SONG.CDG", titleCard()}});
    makeZip(songs / "Hal - No CDG.zip", {{"song.mp3", "ID3"}, {"notes.txt", "hello"}});
    writeBytes(songs / "Ida - Not A Zip.zip", "this is not a zip archive at all");
    writeBytes(songs / "Jon - Video.mp4", "video");
    writeBytes(songs / "Kim - Audio Only.mp3", "ID3");

    // The scan has to come after all files are written. The tests know songs by title, so titles
    // must stay unique for ids to hold every song.
    library.Scan({songs.string()}, {});
    library.Each([&](const ItemRef& it) { ids[it->title] = it->id; });
  }
  void TearDown() override { fs::remove_all(root); }

  // Fails with an exception for a title the scan did not find, instead of giving the path of some
  // other file.
  fs::path thumbFile(const std::string& title, const std::string& ext) {
    return data / "thumbs" / (ids.at(title) + ext);
  }
};

// Pauses of 0 and 1 ms keep a job over nine songs short.
const thumbPacing fast{0ms, 1ms};

// A fresh Thumbnails object knows no pictures until a job has run. A song whose data is empty,
// missing or unreadable gets a .none marker just like one with a flat screen, so that each karaoke
// song ends with exactly one of the two files.
TEST_F(ThumbsTest, JobMakesPicturesAndMarkers) {
  Thumbnails thumbs(data.string(), fast);
  EXPECT_FALSE(thumbs.hasThumb(ids.at("Title Card")));
  thumbJob(thumbs, library, nullptr);

  struct Want {
    const char* title;
    bool picture;
  };
  const Want wants[] = {
      {"Title Card", true}, {"Flat", false},  {"Empty", false},  {"Odd", true},
      {"Huge", false},      {"Zipped", true}, {"No CDG", false}, {"Not A Zip", false},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.title);
    EXPECT_EQ(thumbs.hasThumb(ids.at(w.title)), w.picture);
    EXPECT_EQ(fs::exists(thumbFile(w.title, ".jpg")), w.picture);
    EXPECT_EQ(fs::exists(thumbFile(w.title, ".none")), !w.picture);
    if (w.picture) {
      auto jpeg = platform::readFile(thumbFile(w.title, ".jpg").string(), 1 << 20);
      ASSERT_TRUE(jpeg);
      EXPECT_EQ(jpegSize(*jpeg), (std::pair{150, 108}));
      // The picture takes 64,800 bytes as plain RGBA, so this bound holds only if the compression
      // does its work.
      EXPECT_LT(jpeg->size(), 16'000u);
    } else {
      EXPECT_EQ(fs::file_size(thumbFile(w.title, ".none")), 0u);
    }
  }
  // Random bytes may or may not draw a busy screen, but the song is done either way.
  EXPECT_TRUE(fs::exists(thumbFile("Random", ".jpg")) || fs::exists(thumbFile("Random", ".none")));
  // Videos and audio-only songs have no CDG to look at.
  for (const char* title : {"Video", "Audio Only"}) {
    EXPECT_FALSE(fs::exists(thumbFile(title, ".jpg")));
    EXPECT_FALSE(fs::exists(thumbFile(title, ".none")));
  }
  for (const auto& e : fs::directory_iterator(data / "thumbs")) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  EXPECT_TRUE(logged("thumbnails: making the opening screens of 9 karaoke songs (0 already made)"));
  // Title Card, Odd and Zipped are certain to give a picture, which makes 3; the random song may
  // add a fourth.
  int made = fs::exists(thumbFile("Random", ".jpg")) ? 4 : 3;
  EXPECT_TRUE(logged("thumbnails: " + std::to_string(made) + " opening screens made in "));
}

TEST_F(ThumbsTest, ALaterJobOnlyLoadsWhatIsDone) {
  {
    Thumbnails first(data.string(), fast);
    thumbJob(first, library, nullptr);
  }
  // A picture put in by hand for a song that had none.
  fs::remove(thumbFile("Flat", ".none"));
  fs::copy_file(thumbFile("Title Card", ".jpg"), thumbFile("Flat", ".jpg"));

  Thumbnails later(data.string(), fast);  // as after a restart
  EXPECT_FALSE(later.hasThumb(ids.at("Title Card")));
  // The number of log lines is taken just before the job, so that equal numbers afterwards mean it
  // wrote none.
  size_t lines = logTail().last(600).size();
  thumbJob(later, library, nullptr);
  EXPECT_TRUE(later.hasThumb(ids.at("Title Card")));
  EXPECT_TRUE(later.hasThumb(ids.at("Flat")));
  EXPECT_FALSE(later.hasThumb(ids.at("Empty")));
  EXPECT_EQ(logTail().last(600).size(), lines) << "a job with nothing to do logs nothing";
}

TEST_F(ThumbsTest, AFailedWriteLeavesNoMarkerAndIsTriedAgain) {
  // A directory under the name of the temporary file makes opening it for writing fail, whatever
  // rights the user has.
  fs::create_directories(data / "thumbs" / (ids.at("Title Card") + ".jpg.tmp"));  // the write cannot open it
  Thumbnails thumbs(data.string(), fast);
  thumbJob(thumbs, library, nullptr);
  EXPECT_FALSE(thumbs.hasThumb(ids.at("Title Card")));
  EXPECT_FALSE(fs::exists(thumbFile("Title Card", ".jpg")));
  // A marker would say that the song has no picture and keep later jobs from trying. A failed
  // write says nothing about the song, so neither file may exist.
  EXPECT_FALSE(fs::exists(thumbFile("Title Card", ".none")));

  fs::remove(data / "thumbs" / (ids.at("Title Card") + ".jpg.tmp"));
  thumbJob(thumbs, library, nullptr);
  EXPECT_TRUE(thumbs.hasThumb(ids.at("Title Card")));
}

TEST_F(ThumbsTest, OneJobAtATimeAndItWaitsWhileAsked) {
  Thumbnails thumbs(data.string(), fast);
  std::mutex mu;
  std::condition_variable cv;
  bool holding = true, asked = false;
  std::atomic<int> questions = 0;
  // Runs on the job's thread. The mutex guards asked and holding, which the test's thread also
  // uses; questions is atomic because it is read without the lock.
  auto wait = [&] {
    ++questions;
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    return holding;
  };
  std::jthread first([&] { thumbJob(thumbs, library, wait); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return asked; }));
  }
  // The first job is waiting before its first song: a second one returns at once.
  thumbJob(thumbs, library, nullptr);
  EXPECT_FALSE(fs::exists(thumbFile("Title Card", ".jpg")));
  // Not even a marker may exist yet, from either job: the first is held and the second gave up
  // without touching a song.
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "thumbs"), fs::directory_iterator()), 0);
  // At most 6,000 waits of 10 ms, so a minute, for a second question about the same song.
  for (int i = 0; i < 6000 && questions.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(questions.load(), 1) << "it asks again while the answer is yes";
  {
    std::lock_guard lock(mu);
    holding = false;
  }
  first.join();
  EXPECT_TRUE(thumbs.hasThumb(ids.at("Title Card")));
  // There are nine karaoke songs, and each needs at least one question of its own.
  EXPECT_GE(questions.load(), 9) << "it asks before every song";
}

// A pipe put in place of a song's pictures or its zip after the scan is
// skipped at once; waiting on it would stop every later thumbnail.
TEST_F(ThumbsTest, APipeInASongsPlaceIsSkippedWithoutWaiting) {
  // The library was scanned while these were ordinary files, so it still lists them. Opening a
  // pipe for reading normally blocks until somebody opens it for writing, and here nobody does.
  for (const char* name : {"Bob - Flat.cdg", "Gus - Zipped.zip"}) {
    fs::remove(songs / name);
    ASSERT_EQ(mkfifo((songs / name).c_str(), 0644), 0);
  }
  Thumbnails thumbs(data.string(), fast);
  // The job gets its own thread so that the test can give up after a minute. The future from
  // std::async waits for its thread when destroyed, so leaving the test with a stuck job would
  // hang too.
  auto job = std::async(std::launch::async, [&] { thumbJob(thumbs, library, nullptr); });
  if (job.wait_for(60s) != std::future_status::ready) {
    // Let a job stuck on the pipes go, so that the test can end.
    for (const char* name : {"Bob - Flat.cdg", "Gus - Zipped.zip"})
      if (int fd = ::open((songs / name).c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    job.wait();
    FAIL() << "the thumbnail job waited on a pipe";
  }
  EXPECT_FALSE(readCDGStart(*library.Get(ids.at("Flat"))));
  EXPECT_FALSE(readCDGStart(*library.Get(ids.at("Zipped"))));
  EXPECT_TRUE(fs::exists(thumbFile("Flat", ".none")));
  EXPECT_TRUE(fs::exists(thumbFile("Zipped", ".none")));
  EXPECT_TRUE(thumbs.hasThumb(ids.at("Title Card")));
}

// The job runs for minutes over a big library; a rescan in that time must let
// the catalogue it started from go, and a song gone in the rescan is skipped.
TEST_F(ThumbsTest, ARescanDuringTheJobLetsTheOldCatalogueGo) {
  Thumbnails thumbs(data.string(), fast);
  // Weak pointers, because shared ones would themselves keep the old items alive and spoil the
  // count.
  std::vector<std::weak_ptr<const Item>> before;
  int questions = 0;
  size_t stillHeld = 0;
  auto wait = [&] {
    // The first question comes before any song is handled, so the rescan replaces the catalogue
    // while the whole list is still to do. From the second question on, an old item that has not
    // expired is one the job still holds; the highest count seen is kept.
    if (++questions == 1) {
      library.Each([&](const ItemRef& it) { before.push_back(it); });
      fs::remove(songs / "Bob - Flat.mp3");
      fs::remove(songs / "Bob - Flat.cdg");
      library.Scan({songs.string()}, {});
    } else {
      stillHeld = std::max<size_t>(
          stillHeld, std::count_if(before.begin(), before.end(), [](const auto& w) { return !w.expired(); }));
    }
    return false;
  };
  thumbJob(thumbs, library, wait);
  ASSERT_FALSE(before.empty());
  // Without questions after the rescan, stillHeld would be 0 for lack of any count.
  EXPECT_GT(questions, 2);
  EXPECT_EQ(stillHeld, 0u) << "items of the catalogue before the rescan were kept";
  EXPECT_TRUE(thumbs.hasThumb(ids.at("Title Card")));
  // Flat was removed before its turn, so the job must not leave a marker for a song the library no
  // longer has.
  EXPECT_FALSE(fs::exists(thumbFile("Flat", ".none")));
}

TEST_F(ThumbsTest, ReadCDGStartTakesTheFirst15Seconds) {
  struct Case {
    const char* title;
    size_t size;  // 0: an error
  };
  // 15 seconds of 300 packets with 24 bytes are 108,000 bytes, the most that is read. Odd is
  // shorter and comes whole: one colour packet, one preset and 4 rows of 43 characters make 174
  // packets or 4,176 bytes, and the 3 loose bytes are kept.
  const Case cases[] = {
      {"Title Card", 108'000}, {"Odd", 4179}, {"Empty", 0}, {"Huge", 108'000},
      {"Zipped", 108'000},     {"No CDG", 0}, {"Video", 0}, {"Audio Only", 0},
  };
  for (const auto& c : cases) {
    ItemRef item = library.Get(ids.at(c.title));
    ASSERT_TRUE(item) << c.title;
    auto got = readCDGStart(*item);
    // An empty file is a successful read of nothing, while size 0 in the other rows stands for an
    // error.
    if (std::string_view(c.title) == "Empty") {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->size(), 0u);
    } else if (c.size == 0) {
      EXPECT_FALSE(got) << c.title;
    } else {
      ASSERT_TRUE(got) << c.title << ": " << got.error().text;
      EXPECT_EQ(got->size(), c.size) << c.title;
    }
  }
  EXPECT_EQ(readCDGStart(*library.Get(ids.at("No CDG"))).error().text, "file does not exist");
  EXPECT_EQ(readCDGStart(*library.Get(ids.at("Video"))).error().text, "invalid argument");
}

TEST_F(ThumbsTest, ServesPicturesOnly) {
  Thumbnails thumbs(data.string(), fast);
  thumbJob(thumbs, library, nullptr);
  HttpServer server;  // the program's server, whose file answers take ranges
  server.Get("/thumb/.*", [&](const httplib::Request& req, httplib::Response& res) { handleThumb(thumbs, req, res); });
  // The system picks a free port, so that tests running side by side do not clash.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::jthread serving([&] { server.listen_after_bind(); });
  // Waits up to a second for the server thread to start listening before the first request is
  // sent.
  for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(5ms);
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5s);
  client.set_read_timeout(5s);

  auto jpeg = platform::readFile(thumbFile("Title Card", ".jpg").string(), 1 << 20).value();
  auto ok = client.Get("/thumb/" + ids.at("Title Card"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, jpeg);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "max-age=86400");

  // Sending back the date from the first answer must give 304, so a browser need not load an
  // unchanged picture again.
  auto again =
      client.Get("/thumb/" + ids.at("Title Card"), {{"If-Modified-Since", ok->get_header_value("Last-Modified")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  auto part = client.Get("/thumb/" + ids.at("Title Card"), {{"Range", "bytes=2-11"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a byte range count, so 2-11 is 10 bytes.
  EXPECT_EQ(part->body, jpeg.substr(2, 10));

  // A song with only a marker, a video, no id, a path with encoded slashes, and a real id with
  // more path around it all get the same plain 404.
  const std::string missing[] = {"/thumb/" + ids.at("Flat"), "/thumb/" + ids.at("Video"), "/thumb/",
                                 "/thumb/..%2F..%2Fetc%2Fpasswd", "/thumb/x/" + ids.at("Title Card") + "/"};
  for (const auto& path : missing) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body, "404 page not found\n") << path;
  }
  // listen_after_bind returns only once the server is stopped, and the thread is joined at the end
  // of the test.
  server.stop();
}

}  // namespace
