/*
 * Fetches web pages and posts forms through libcurl, gathering each answer in memory up to a byte
 * cap. Both public requests hand a URL and a small set-up callback to perform, which checks the
 * address, puts the common options on a new easy handle, lets the callback add its own and runs
 * the transfer. Failures travel back as error values from the address check through perform to the
 * caller. The client holds only its time limit, so its const methods change nothing that other
 * requests see.
 */
#include "karafun/web_client.hpp"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace velmora {

namespace {

constexpr const char* browserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";
constexpr const char* pageAccept = "Accept: text/html,application/json,*/*";
constexpr long maxRedirects = 5;

// Global set-up has to come before other curl work, and the flag makes threads that arrive
// together wait for the one doing it. checkedUrl calls this too, since kfAddressAllowed can run
// before a KfWebClient exists.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// curl allocates the text, so it is copied out and released with curl_free. A part that is absent
// comes back as an empty string, which matches no scheme or host in checkedUrl.
std::string urlPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The address parsed once, by the same parser the transfer then uses, so the
// host that is checked is the host that is asked.
Result<UrlHandle> checkedUrl(const std::string& url) {
  initOnce();
  UrlHandle u(curl_url());
  if (!u) return fail("out of memory");
  // With no flags set, curl does not guess a scheme, so an address without one fails here.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return fail(fmt::format("{} is not a web address", url));
  std::string scheme = lower(urlPart(u.get(), CURLUPART_SCHEME));
  if (scheme == "https") return u;
  // The host is compared whole, so a name that merely starts with "localhost" does not pass. curl
  // returns an IPv6 host inside its brackets.
  std::string host = lower(urlPart(u.get(), CURLUPART_HOST));
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]")) return u;
  return fail(fmt::format("{} is refused: only https:// addresses are asked", url));
}

// The answer up to the cap; past it the transfer is cut short (the write
// callback's refusal ends it) and what was read is the answer.
struct Sink {
  std::string body;
  size_t cap = 0;
  bool full = false;
};

// Returning less than n makes curl stop with CURLE_WRITE_ERROR. With a cap of 10 and 8 bytes held,
// a block of 5 has room for 2: those are kept, full is set and 0 is returned.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // The body never grows past cap, so this subtraction cannot wrap.
  size_t room = sink->cap - sink->body.size();
  if (n > room) {
    sink->body.append(data, room);
    sink->full = true;
    return 0;
  }
  sink->body.append(data, n);
  if (sink->body.size() == sink->cap) sink->full = true;
  return n;
}

struct Transfer {
  long status = 0;
  std::string body;
};

// One request on a fresh handle: the limits, the redirect rule, the cap.
Result<Transfer> perform(const std::string& url, std::chrono::milliseconds limit, size_t cap,
                         const std::function<void(CURL*)>& setUp) {
  // curl reads this URL handle during the transfer, so it must outlive it; being declared before
  // easy, it is also released after it.
  auto u = checkedUrl(url);
  if (!u) return std::unexpected(u.error());
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return fail("out of memory");
  CURL* c = easy.get();
  Sink sink;
  sink.cap = cap;
  char errors[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_CURLU, u->get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Covers the whole transfer, not just the wait for the first byte. To curl a value of 0 means no
  // limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limit.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(limit.count()));
  // http is allowed here only for the loopback addresses that checkedUrl lets through; the
  // separate redirect list below keeps later hops on https.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, maxRedirects);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A proxy from the environment must not stand between us and the loopback.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
  // Runs after the common options, so a callback could override them. Whatever it attaches must
  // stay alive until curl_easy_perform returns.
  setUp(c);
  CURLcode code = curl_easy_perform(c);
  // A write error with full set is our own cut at the cap and counts as success; a write error
  // without it stays a failure.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.full))
    return fail(errors[0] ? std::string(errors) : std::string(curl_easy_strerror(code)));
  Transfer t;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  t.body = std::move(sink.body);
  return t;
}

}  // namespace

Result<> kfAddressAllowed(const std::string& url) {
  auto u = checkedUrl(url);
  if (!u) return std::unexpected(u.error());
  return {};
}

KfWebClient::KfWebClient(std::chrono::milliseconds limit) : limit_(limit) { initOnce(); }

Result<std::string> KfWebClient::get(const std::string& url, size_t cap) const {
  // curl keeps the pointer and does not copy the list, so the list is owned here, outside the
  // callback.
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, pageAccept));
  auto t = perform(url, limit_, cap, [&](CURL* c) {
    curl_easy_setopt(c, CURLOPT_USERAGENT, browserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  });
  if (!t) return std::unexpected(t.error());
  if (t->status >= 400) return fail(fmt::format("KaraFun's web site answered with status {}", t->status));
  return std::move(t->body);
}

Result<std::string> KfWebClient::postForm(const std::string& url,
                                          const std::vector<std::pair<std::string, std::string>>& fields,
                                          size_t cap) const {
  // Building the form needs the easy handle, which exists only inside perform, yet the form must
  // last through the transfer; hence it is filled in the callback but owned here.
  std::unique_ptr<curl_mime, MimeFree> form;
  auto t = perform(url, limit_, cap, [&](CURL* c) {
    form.reset(curl_mime_init(c));
    for (const auto& [name, value] : fields) {
      curl_mimepart* part = curl_mime_addpart(form.get());
      curl_mime_name(part, name.c_str());
      // The explicit size sends a value whole even if it contains a zero byte.
      curl_mime_data(part, value.data(), value.size());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0");
  });
  if (!t) return std::unexpected(t.error());
  return std::move(t->body);
}

}  // namespace velmora
