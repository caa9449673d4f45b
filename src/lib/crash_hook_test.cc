/*
 * The fatal cases run as death tests: a child process installs the hook, fails and must end in the
 * expected way, and the parent then reads the records the child left on disk. The parent never
 * installs the hook itself, so the once-only flags are still unset in each child. The last two
 * tests call the record writer directly.
 */
#include "src/lib/crash_hook.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <sstream>

#include "src/lib/testing/test_path.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::lib {
namespace {

namespace fs = std::filesystem;

class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the fast style the child is a plain fork, so it works on the same data_dir_ that the
    // parent checks afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    data_dir_ = testing::fresh_test_path("crash_hook_test");
  }
  void TearDown() override { fs::remove_all(data_dir_); }

  // The records in pending_crashes: name -> content.
  std::vector<std::pair<std::string, std::string>> records() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    // With an error code given, a missing folder yields an empty range instead of an exception, so
    // it reads as no records.
    for (const auto& e : fs::directory_iterator(data_dir_ / kCrashFolder, ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      out.emplace_back(e.path().filename().string(), s.str());
    }
    return out;
  }

  fs::path data_dir_;
};

// The 4 and the [89ab] are the digits that put_uuid_v4 forces.
const std::string kRecordName =
    R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.json)";

TEST_F(CrashHookTest, ASegmentationFaultLeavesOneRecordAndStillKillsTheProcess) {
  EXPECT_EXIT(
      {
        install_crash_hook(data_dir_);
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(lib::testing::regex_match(recs[0].first, kRecordName)) << recs[0].first;
  EXPECT_EQ(recs[0].second, R"({"error_category":"panic","location":"<signal SIGSEGV>:0"})");
}

TEST_F(CrashHookTest, ARealFaultIsRecorded) {
  // Unlike a raised signal, this fault repeats when the handler returns, and the restored default
  // action then kills the child.
  EXPECT_EXIT(
      {
        install_crash_hook(data_dir_);
        volatile int* p = nullptr;
        *p = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].second, R"({"error_category":"panic","location":"<signal SIGSEGV>:0"})");
}

TEST_F(CrashHookTest, APanicRecordsItsFileAndLineOnce) {
  // What the child assigns to this variable is lost with the child, so the parent computes it
  // again after the death test. QV_PANIC must stay exactly three lines above that second
  // assignment.
  int line = 0;
  EXPECT_EXIT(
      {
        install_crash_hook(data_dir_);
        line = __LINE__ + 1;
        QV_PANIC();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  line = __LINE__ - 3;
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].second, std::string(R"({"error_category":"panic","location":")") + __FILE__ +
                                ":" + std::to_string(line) + "\"}");
}

TEST_F(CrashHookTest, TerminateIsRecordedOnceThenPassedOn) {
  EXPECT_EXIT(
      {
        install_crash_hook(data_dir_);
        std::terminate();  // the default handler aborts; the abort adds no second record
      },
      ::testing::KilledBySignal(SIGABRT), "");
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].second, R"({"error_category":"panic","location":"<terminate>:0"})");
}

// Exit code 42 can come from this handler alone, so it proves that the hook called it.
void exit_with_42(int) { _exit(42); }

TEST_F(CrashHookTest, TheHandlerInstalledBeforeIsCalled) {
  EXPECT_EXIT(
      {
        signal(SIGFPE, &exit_with_42);
        install_crash_hook(data_dir_);
        raise(SIGFPE);
      },
      ::testing::ExitedWithCode(42), "");
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].second, R"({"error_category":"panic","location":"<signal SIGFPE>:0"})");
}

TEST_F(CrashHookTest, WritingARecordDirectlyCutsAndEscapes) {
  // 250 characters, some of them two- and three-byte ones: the first 200 are kept.
  std::string loc;
  // 62 rounds of 4 characters and the final "ab" make 250. The first 200 are 50 whole rounds, in
  // which each quote gains a backslash.
  for (int i = 0; i < 62; ++i) loc += "a\xC3\xA9\xE2\x82\xAC\"";  // a é € ", 4 characters
  loc += "ab";
  std::string expected_loc;
  for (int i = 0; i < 50; ++i) expected_loc += "a\xC3\xA9\xE2\x82\xAC\\\"";
  write_crash_record(data_dir_, "panic", loc);
  write_crash_record(data_dir_, "x\ny\x01", std::string(200, 'z'));
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  // Directory order is unspecified. Sorted by content, the "panic" record comes before the one
  // that starts with "x".
  std::sort(recs.begin(), recs.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(recs[1].second, R"({"error_category":"x\ny\u0001","location":")" +
                                std::string(200, 'z') + "\"}");
  EXPECT_EQ(recs[0].second, R"({"error_category":"panic","location":")" + expected_loc + "\"}");
  EXPECT_NE(recs[0].first, recs[1].first);
}

TEST_F(CrashHookTest, AFolderThatCannotBeMadeIsIgnored) {
  fs::create_directories(data_dir_);
  // The file makes mkdir fail with EEXIST, and the directory check in make_dirs then stops the
  // writer.
  std::ofstream(data_dir_ / kCrashFolder) << "a file in the way";
  write_crash_record(data_dir_, "panic", "f.cc:1");  // no crash, no record
  EXPECT_TRUE(fs::is_regular_file(data_dir_ / kCrashFolder));
}

}  // namespace
}  // namespace quorvane::lib
