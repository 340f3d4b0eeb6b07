// The write-everything loop against real pipes and sockets, and against a stand-in call for the
// one answer no Linux descriptor gives: a write that accepts nothing.
#include "runtime/fd-io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "runtime/unique-fd.h"

namespace zamrel {
namespace {

struct Pipe {
  UniqueFd read_end, write_end;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string read_exactly(int fd, std::size_t size) {
  std::string out;
  char buffer[8192];
  while (out.size() < size) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

TEST(FdIo, WriteThatAcceptsNothingEndsWithAnError) {
  // After 100 calls the stand-in fails, so a loop without the guard ends the test instead of hanging it.
  static int calls = 0;
  calls = 0;
  WriteCall accepts_nothing = [](int, const void*, std::size_t) -> ssize_t { return ++calls > 100 ? -1 : 0; };
  auto written = write_all(3, "data", accepts_nothing);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error_number, 0);
  EXPECT_EQ(write_error_text(written.error()), "failed to write whole buffer");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(write_all(3, "", accepts_nothing));  // nothing to write is not a failure
  EXPECT_EQ(calls, 1);
}

TEST(FdIo, FailureKeepsTheSystemsReason) {
  Pipe pipe = make_pipe();
  auto to_read_end = write_all(pipe.read_end.get(), "x");
  ASSERT_FALSE(to_read_end);
  EXPECT_EQ(to_read_end.error().error_number, EBADF);
  EXPECT_EQ(write_error_text(to_read_end.error()), "Bad file descriptor (os error 9)");

  // The peer has gone: send_all answers EPIPE and the process gets no SIGPIPE.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd ours(fds[0]);
  ::close(fds[1]);
  auto sent = send_all(ours.get(), "hello");
  ASSERT_FALSE(sent);
  EXPECT_EQ(write_error_text(sent.error()), "Broken pipe (os error 32)");
}

// Counts what the real write(2) answers, so the test can see the loop met a short write and an
// interrupted one.
std::atomic<int> short_writes{0};
std::atomic<int> interrupted_writes{0};

ssize_t counting_write(int fd, const void* data, std::size_t size) {
  ssize_t n = ::write(fd, data, size);
  if (n >= 0 && static_cast<std::size_t>(n) < size) ++short_writes;
  if (n < 0 && errno == EINTR) ++interrupted_writes;
  return n;
}

TEST(FdIo, ShortAndInterruptedWritesContinueWithTheRest) {
  // A handler without SA_RESTART: a signal makes a blocked pipe write return what it has
  // written so far, or EINTR when that is nothing.
  struct sigaction action {
  }, previous{};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  Pipe pipe = make_pipe();
  ::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096);
  const std::string text = pattern(256 * 1024);
  short_writes = 0;
  interrupted_writes = 0;
  std::atomic<bool> done{false};
  std::expected<void, WriteError> written;
  std::thread writer([&] {
    written = write_all(pipe.write_end.get(), text, counting_write);
    pipe.write_end.reset();  // the reader sees the end, whether all arrived or not
    done = true;
  });
  // The pipe is full after the first page and nobody reads yet, so the writer blocks: the first
  // signal that finds it there cuts that write short, every later one interrupts an empty write.
  while (!done && (short_writes == 0 || interrupted_writes == 0)) {
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string received = read_exactly(pipe.read_end.get(), text.size());
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GT(short_writes, 0);
  EXPECT_GT(interrupted_writes, 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, text);
}

}  // namespace
}  // namespace zamrel
