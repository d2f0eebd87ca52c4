// The KaraFun web client against a site in the test's process: what it sends,
// the status error, the caps, the address and redirect rules, the time limit.
#include <gtest/gtest.h>

#include <condition_variable>

#include "fake_site.hpp"
#include "karafun/web_client.hpp"

using namespace velmora;
using velmora::testing::FakeSite;

namespace {

// Whole page addresses are built as base() plus a name without a slash, so base() must end in one:
// base() plus "page" is asked as "/page". The answer's body comes back unchanged.
TEST(KfWebClient, GetSendsABrowsersHeadsAndAnswersTheBody) {
  FakeSite site;
  site.answer("/page", "hello");
  auto body = KfWebClient().get(site.base() + "page");
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, "hello");
  auto hits = site.hits();
  // One hit shows that a single get makes one request, with no probe or retry before it, and makes
  // hits[0] valid below.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].headers.find("User-Agent")->second,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
            "Safari/537.36");
  EXPECT_EQ(hits[0].headers.find("Accept")->second, "text/html,application/json,*/*");
}

// The three answers differ in status alone, so the status is what turns a received body into an
// error. The site's own text, such as "not here", does not reach the caller.
TEST(KfWebClient, AStatusOf400OrMoreIsAnErrorNamingTheSite) {
  FakeSite site;
  site.answer("/gone", "not here", 404);
  site.answer("/broken", "oops", 500);
  site.answer("/fine", "ok", 200);
  auto gone = KfWebClient().get(site.base() + "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "KaraFun's web site answered with status 404");
  auto broken = KfWebClient().get(site.base() + "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "KaraFun's web site answered with status 500");
  EXPECT_TRUE(KfWebClient().get(site.base() + "fine"));
}

TEST(KfWebClient, ABodyPastTheCapIsCutOffWithoutNotice) {
  FakeSite site;
  std::string big(kfPageCap + (1 << 20), 'x');
  // The last byte inside the cap is marked. Reading 'y' at the end of the result shows that the
  // cut falls exactly at kfPageCap, not one byte earlier or later.
  big[kfPageCap - 1] = 'y';
  site.answer("/big", big, 200, "text/plain");
  // A body as long as the cap is the boundary case and must arrive whole.
  site.answer("/exact", std::string(kfPageCap, 'z'), 200, "text/plain");
  auto body = KfWebClient().get(site.base() + "big");
  ASSERT_TRUE(body) << body.error().text;
  ASSERT_EQ(body->size(), kfPageCap);
  EXPECT_EQ(body->back(), 'y');
  auto exact = KfWebClient().get(site.base() + "exact");
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(exact->size(), kfPageCap);
  // The second argument replaces the default cap for this call: ten bytes are kept from the same
  // large body.
  auto small = KfWebClient().get(site.base() + "big", 10);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, std::string(10, 'x'));
}

TEST(KfWebClient, OnlyHttpsOrTheLoopbacksHttpIsAsked) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (auto [url, allowed] : std::initializer_list<Case>{
           {"https://www.example.com/x", true},
           {"HTTPS://www.example.com/x", true},
           {"http://127.0.0.1:9/x", true},
           {"http://localhost:9/x", true},
           {"http://[::1]:9/x", true},
           {"http://www.example.com/x", false},
           {"http://127.0.0.1.example.com/x", false},
           {"http://127.0.0.1@example.com/x", false},
           {"http://10.0.0.1/x", false},
           {"ftp://127.0.0.1/x", false},
           {"file:///etc/passwd", false},
           {"127.0.0.1/x", false},
           {"", false},
       }) {
    auto r = kfAddressAllowed(url);
    EXPECT_EQ(bool(r), allowed) << url;
  }
  // Refused before anything is sent: no address outside the loopback is tried.
  auto r = KfWebClient().get("http://www.example.com/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "http://www.example.com/x is refused: only https:// addresses are asked");
  // postForm applies the same address rule as get.
  EXPECT_FALSE(KfWebClient().postForm("http://www.example.com/x", {}));
}

TEST(KfWebClient, ARedirectToPlainHttpIsNotFollowed) {
  FakeSite site;
  // The target is on the same site that get may ask directly in the other tests, so it is the
  // redirect that is refused, not the address.
  site.on("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(site.base() + "there"); });
  site.answer("/there", "script");
  auto r = KfWebClient().get(site.base() + "moved");
  EXPECT_FALSE(r);
  // The target has no hits, so the redirect is refused before a second request goes out.
  EXPECT_TRUE(site.hitsOf("/there").empty());
}

TEST(KfWebClient, ARequestEndsAtItsTimeLimit) {
  // The site holds its answer until the client has given up, so the limit is
  // what ends the request however fast or slow the machine is.
  FakeSite site;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  site.on("/stuck", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    // The predicate covers a wake-up without a release, and also a release that comes before this
    // wait begins.
    cv.wait(lock, [&] { return released; });
    res.set_content("late", "text/plain");
  });
  auto r = KfWebClient(std::chrono::milliseconds(200)).get(site.base() + "stuck");
  {
    // The flag changes under the handler's mutex, so the notification cannot fall between its
    // check and its sleep. The release also comes before the assertions: a failed ASSERT returns
    // at once and would leave the handler waiting.
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
}

TEST(KfWebClient, PostFormSendsTheFieldsInOrderAndIgnoresTheStatus) {
  FakeSite site;
  // The status is 500, which get would turn into an error; postForm must still hand back the body.
  site.answer("/1234/", R"([{"songId":1,"duration":200}])", 500, "application/json");
  auto r = KfWebClient().postForm(site.base() + "1234/?type=queueData",
                                  {{"songIds", "1,2"}, {"quizIds", ""}, {"communityIds", ""}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, R"([{"songId":1,"duration":200}])");
  auto hits = site.hits();
  ASSERT_EQ(hits.size(), 1u);
  const auto& h = hits[0];
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.target, "/1234/?type=queueData");
  EXPECT_EQ(h.headers.find("User-Agent")->second, "Mozilla/5.0");
  std::string type = h.headers.find("Content-Type")->second;
  // Only the start is compared, because the boundary that follows is chosen by the sender.
  EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  using Form = std::vector<std::pair<std::string, std::string>>;
  // The form is a list of pairs, so this checks the order as well, and that fields with empty
  // values are sent rather than dropped.
  EXPECT_EQ(h.form, (Form{{"songIds", "1,2"}, {"quizIds", ""}, {"communityIds", ""}}));
}

TEST(KfWebClient, ATransportFailureIsCurlsOwnWords) {
  // A site's port once the site is gone: nobody listens there.
  std::string url = std::make_unique<FakeSite>()->base();
  auto r = KfWebClient().get(url);
  ASSERT_FALSE(r);
  // Leaving out the first letter lets the text match both "Connect" and "connect".
  EXPECT_NE(r.error().text.find("onnect"), std::string::npos) << r.error().text;
}

}  // namespace
