#pragma once
// The one HTTP client for everything the program asks of KaraFun's web site
// and content server. Each request has its own easy handle, so requests from
// many tasks run side by side; each is limited as a whole (connection
// included), and its answer is read only up to a cap, the rest cut off.
//
// The remote library it fetches is code the TV page runs, so only https is
// spoken to the outside world (certificate checks on, redirects followed only
// to https); plain http is accepted for the loopback alone, where the tests'
// stand-in site lives.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velmora {

inline constexpr std::chrono::milliseconds kfRequestLimit{10'000};
inline constexpr size_t kfPageCap = size_t(8) << 20;
inline constexpr size_t kfDurationsCap = size_t(1) << 20;

// Nothing when the address may be asked: https:// anywhere, http:// only on
// 127.0.0.1, localhost or [::1].
Result<> kfAddressAllowed(const std::string& url);

class KfWebClient {
 public:
  explicit KfWebClient(std::chrono::milliseconds limit = kfRequestLimit);

  // kfGet: a GET with a browser's User-Agent and Accept. A transport failure
  // comes back as curl words it; a status of 400 or more is an error naming
  // KaraFun's web site and the status.
  Result<std::string> get(const std::string& url, size_t cap = kfPageCap) const;

  // A POST of a multipart form (curl picks a random boundary) with the fields
  // in the order given. The status is not looked at: the body is the answer.
  Result<std::string> postForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                               size_t cap = kfDurationsCap) const;

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace velmora
