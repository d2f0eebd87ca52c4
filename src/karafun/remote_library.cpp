#include "karafun/remote_library.hpp"

#include <httplib.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "platform/files.hpp"
#include "shell/file_answer.hpp"
#include "shell/http_answers.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace {

constexpr const char* scriptType = "application/javascript";

// The bytes themselves as a file answer, for a fresh copy that could not be
// written to the cache.
FileAnswer memoryAnswer(std::string bytes) {
  auto data = std::make_shared<std::string>(std::move(bytes));
  FileAnswer a;
  a.size = data->size();
  a.modified = std::chrono::system_clock::now();
  a.contentType = scriptType;
  a.read = [data](size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset >= data->size()) return false;
    return sink.write(data->data() + offset, std::min(length, data->size() - offset));
  };
  return a;
}

}  // namespace

KfRemoteLibrary::KfRemoteLibrary(const KfWebClient& web, std::string source, std::string cacheFile)
    : web_(web), source_(std::move(source)), cacheFile_(std::move(cacheFile)) {}

Result<std::string> KfRemoteLibrary::fetch() const {
  if (startsWith(source_, "http")) return web_.get(source_);
  return platform::readFile(source_, fileCap);
}

void KfRemoteLibrary::serveKfLib(const httplib::Request& req, httplib::Response& res) {
  MutexLock lock(mu_);
  res.set_header("Cache-Control", "no-store");
  bool have = false;
  {
    auto cached = openForAnswer(cacheFile_);
    have = cached && cached->regular();
    if (have && std::chrono::system_clock::now() - cached->modified() < freshFor) {
      answerOpenFile(req, res, std::move(*cached), scriptType);
      return;
    }
    // Closed before a new copy is renamed over it (Windows refuses to
    // replace a file that is open).
  }
  auto fresh = fetch();
  if (fresh && fresh->size() > plausibleBytes) {
    std::error_code ec;
    std::filesystem::create_directories(platform::pathOf(cacheFile_).parent_path(), ec);
    if (platform::writeFileAtomic(cacheFile_, *fresh) && serveCache(req, res)) return;
    // The cache cannot be written: this copy is still good to serve.
    answerFile(req, res, memoryAnswer(std::move(*fresh)));
    return;
  }
  if (have && serveCache(req, res)) return;
  std::string cause = fresh ? fmt::format("the library had only {} bytes", fresh->size()) : fresh.error().text;
  problem("karafun", "can't fetch KaraFun's remote library: {}", cause);
  writeText(res, 502, "no library");
}

bool KfRemoteLibrary::serveCache(const httplib::Request& req, httplib::Response& res) const {
  auto file = openForAnswer(cacheFile_);
  return file && answerOpenFile(req, res, std::move(*file), scriptType);
}

}  // namespace velmora
