/*
 * Exercises the hand-over with real sockets in a temporary folder made for each test. Where a
 * second start needs an answer, a thread plays the primary's event loop; elsewhere a single thread
 * is enough, as raw sockets stand in for the other side. The tests also cover what is left on
 * disk: the folder's mode, a stale file and the removal at the end.
 */
#include "src/shell/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quorvane::shell {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qv-si-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The "run" folder is not created here, so acquire has to make it.
    path_ = dir_ + "/run/instance.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverAFocusRequest) {
  auto first = SingleInstance::acquire(path_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role(), SingleInstance::Role::kPrimary);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::atomic<bool> focused{false};
  // Needed because the second acquire blocks until the primary acknowledges. The poll has a time
  // limit, so the join below returns even if no connection comes.
  std::thread primary([&] {
    pollfd p{first->listen_fd(), POLLIN, 0};
    if (poll(&p, 1, 5000) == 1) focused = first->accept_focus_request();
  });
  auto second = SingleInstance::acquire(path_);
  // Joined before the assertions: one that fails returns early, and destroying a thread still
  // joinable ends the process.
  primary.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), SingleInstance::Role::kSecondary);
  EXPECT_TRUE(focused);
}

TEST_F(SingleInstanceTest, AStaleSocketFileIsTakenOver) {
  // A socket file nobody listens on, as a program that crashed leaves behind.
  std::filesystem::create_directories(dir_ + "/run");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path_.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // bound but closed: the file stays, nobody answers
  ASSERT_TRUE(std::filesystem::exists(path_));
  auto next = SingleInstance::acquire(path_);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), SingleInstance::Role::kPrimary);
}

TEST_F(SingleInstanceTest, SomethingThatIsNotAFocusRequestIsIgnored) {
  auto first = SingleInstance::acquire(path_);
  ASSERT_TRUE(first);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path_.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Six bytes, as many as "focus\n", so the read completes and it is the content that gets
  // refused.
  ASSERT_EQ(write(fd, "hello\n", 6), 6);
  pollfd p{first->listen_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_FALSE(first->accept_focus_request());
  close(fd);
}

TEST_F(SingleInstanceTest, PrimaryRemovesItsSocketWhenItEnds) {
  { auto first = SingleInstance::acquire(path_); ASSERT_TRUE(first); EXPECT_TRUE(std::filesystem::exists(path_)); }
  // The inner scope has ended, so the destructor has already run.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace quorvane::shell
