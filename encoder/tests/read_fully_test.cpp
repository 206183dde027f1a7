// readFully over a real pipe, fed in pieces by another thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "read_fully.h"

using zem::encoder::readFully;

namespace {
int error = 0;  // what each read says of a failure
}  // namespace

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    closeWriteEnd();
    close(fds[0]);
  }
  void closeWriteEnd() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
};

std::string bytesOf(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace

TEST(ReadFully, AssemblesFramesFromPiecesOfAnySize) {
  const std::size_t frameSize = 10007;
  const std::string stream = bytesOf(frameSize * 3, 1);
  for (std::size_t maxPiece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, frameSize + 13}) {
    Pipe pipe;
    std::thread writer([&] {
      std::mt19937 random(static_cast<unsigned>(maxPiece));
      for (std::size_t at = 0; at < stream.size();) {
        std::size_t piece = std::min<std::size_t>(1 + random() % maxPiece, stream.size() - at);
        pipe.write(stream.substr(at, piece));
        at += piece;
      }
      pipe.closeWriteEnd();
    });
    std::string frame(frameSize, '\0');
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(readFully(pipe.fds[0], frameSize, reinterpret_cast<std::uint8_t*>(frame.data()), error));
      EXPECT_EQ(frame, stream.substr(k * frameSize, frameSize)) << "frame " << k << ", pieces up to " << maxPiece;
    }
    EXPECT_FALSE(readFully(pipe.fds[0], frameSize, reinterpret_cast<std::uint8_t*>(frame.data()), error));
    writer.join();
  }
}

TEST(ReadFully, EndOfInputBeforeTheCountIsReachedGivesFalse) {
  for (std::size_t available : {std::size_t{0}, std::size_t{1}, std::size_t{99}}) {
    Pipe pipe;
    pipe.write(std::string(available, 'x'));
    pipe.closeWriteEnd();
    std::uint8_t buffer[100];
    EXPECT_FALSE(readFully(pipe.fds[0], 100, buffer, error)) << available << " bytes available";
    EXPECT_EQ(error, 0) << "the end of input is no failure";
  }
}

TEST(ReadFully, ACountBelowOneReadsNothing) {
  Pipe pipe;
  pipe.write("abc");
  std::uint8_t buffer[3] = {};
  EXPECT_TRUE(readFully(pipe.fds[0], 0, buffer, error));
  EXPECT_TRUE(readFully(pipe.fds[0], -5, buffer, error));
  // Everything written is still there for the next read.
  ASSERT_TRUE(readFully(pipe.fds[0], 3, buffer, error));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
}

TEST(ReadFully, WaitsOnANonBlockingPipeAndReportsAReadThatFails) {
  Pipe pipe;
  ::fcntl(pipe.fds[0], F_SETFL, ::fcntl(pipe.fds[0], F_GETFL) | O_NONBLOCK);
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing to read meanwhile
      pipe.write("ab");
    }
    pipe.closeWriteEnd();
  });
  std::uint8_t buffer[10];
  EXPECT_TRUE(readFully(pipe.fds[0], 10, buffer, error));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "ababababab");
  writer.join();

  // A directory as input fails to be read; that is not the end of input.
  int directory = ::open("/", O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(readFully(directory, 10, buffer, error));
  EXPECT_EQ(error, EISDIR);
  ::close(directory);
}
