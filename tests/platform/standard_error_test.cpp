#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/standard_error.hpp"

namespace velmora::platform {
namespace {

// Standard error as a pipe: a full one takes nothing more and the writer goes
// on at once; one whose reader has gone neither blocks nor kills the process
// with SIGPIPE.
TEST(StandardError, NeverWaitsOnAPipe) {
  int saved = ::dup(2);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::dup2(fds[1], 2);

  std::string line(100, 'x');
  line.back() = '\n';
  for (int i = 0; i < 10'000; ++i) writeStandardError(line);  // 1 MB, far more than a pipe holds

  // What the pipe took is whole lines up to a point, then nothing.
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), 10'000u * line.size());

  ::close(fds[0]);
  writeStandardError(line);  // no reader left

  ::dup2(saved, 2);
  ::close(saved);
  ::close(fds[1]);
}

}  // namespace
}  // namespace velmora::platform
