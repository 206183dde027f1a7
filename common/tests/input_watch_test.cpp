// The standard-input watcher and whole-line writes, on real pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/input_watch.h"
#include "common/line_output.h"

using namespace std::chrono_literals;

namespace {

struct Pipe {
  int read = -1, write = -1;
  // `readFlags`: extra status flags of the read end (O_NONBLOCK).
  explicit Pipe(int readFlags = 0) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
    if (readFlags) ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | readFlags);
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() {
    closeWrite();
    // The read end stays with the watcher, whose thread may still be in read().
  }
};

// What a watcher saw, in order.
struct Seen {
  std::mutex mutex;
  std::string bytes;
  int ends = 0;
  std::promise<void> ended;
};

void watch(int fd, const std::shared_ptr<Seen>& seen) {
  zem::watchInput(
      fd,
      [seen](std::string_view bytes) {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->ends, 0) << "no bytes after the end";
        seen->bytes.append(bytes);
      },
      [seen] {
        std::lock_guard lock(seen->mutex);
        if (++seen->ends == 1) seen->ended.set_value();
      });
}

}  // namespace

TEST(InputWatch, HandsOnEveryByteThenEndsOnceAtEndOfFile) {
  for (int flags : {0, O_NONBLOCK}) {
    SCOPED_TRACE(flags ? "non-blocking descriptor" : "blocking descriptor");
    Pipe pipe(flags);
    auto seen = std::make_shared<Seen>();
    auto ended = seen->ended.get_future();
    watch(pipe.read, seen);
    std::string sent;
    for (int i = 0; i < 50; ++i) {
      std::string chunk = "line " + std::to_string(i) + "\n" + std::string(std::size_t(i) * 300, 'x');
      ASSERT_TRUE(zem::writeAll(pipe.write, chunk));
      sent += chunk;
      if (i % 10 == 0) std::this_thread::sleep_for(5ms);  // reads of many sizes
    }
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "an open pipe has not ended";
    pipe.closeWrite();
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->bytes, sent);
    EXPECT_EQ(seen->ends, 1);
  }
}

TEST(WriteAll, ALineLongerThanThePipeArrivesWholeAndAGoneReaderIsAFailedWrite) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  const std::string line = std::string(1 << 20, 'a') + "\n";  // sixteen times a pipe's buffer
  std::string got;
  std::thread reader([&] {
    char chunk[1000];
    ssize_t n;
    while ((n = ::read(pipe.read, chunk, sizeof chunk)) > 0) got.append(chunk, std::size_t(n));
  });
  EXPECT_TRUE(zem::writeAll(pipe.write, line));
  pipe.closeWrite();
  reader.join();
  EXPECT_EQ(got, line);

  Pipe gone;
  ::close(gone.read);
  errno = 0;
  EXPECT_FALSE(zem::writeAll(gone.write, "lost\n"));
  EXPECT_EQ(errno, EPIPE);
}
