/*
 * Tests the sign-on token cache from the file name up to the status a profile gets. The first two
 * tests work on values alone; the rest use a fixture whose HOME is a scratch directory, so default
 * paths resolve inside it. Files are planted or written there, then read back for content,
 * permission bits and status. Times are mostly measured against a fixed instant, which keeps the
 * expiry margin exact to the second.
 */
#include "src/aws/sso_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/time/rfc3339.h"
#include "src/aws/sso.h"
#include "src/aws/test_support.h"

namespace quorvane::aws::sso {
namespace {

namespace fs = std::filesystem;
using profile::ProfileType;
using std::chrono::seconds;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type and keeps the permission bits. A path that does not exist gives 0,
// as the struct starts zeroed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Carries both a session name and a start URL, so each test using it also shows that the session
// name decides the file.
ProfileInfo sso_profile(std::string session = "corp") {
  ProfileInfo p{"dev", ProfileType::Sso};
  p.sso_start_url = "https://corp.awsapps.com/start";
  p.sso_region = "us-east-1";
  p.sso_session_name = std::move(session);
  return p;
}

// Fills every member but the registration's expiry, so a round trip covers set values and an
// absent one.
SsoTokenCache token(std::string expires_at) {
  SsoTokenCache t;
  t.access_token = "the-access-token";
  t.expires_at = std::move(expires_at);
  t.region = "us-east-1";
  t.start_url = "https://corp.awsapps.com/start";
  t.client_id = "cid";
  t.client_secret = "csecret";
  t.refresh_token = "rtok";
  return t;
}

TEST(SsoCacheKey, NamesFilesBySha1OfTheCacheInput) {
  EXPECT_EQ(cache_key("corp"), "ee0bfd2552fbd840c02cc48b6e823320543c450f");
  ProfileInfo legacy{"old", ProfileType::SsoLegacy};
  legacy.sso_start_url = "https://corp.awsapps.com/start";
  EXPECT_EQ(*cache_input_for_profile(sso_profile()), "corp");
  EXPECT_EQ(*cache_input_for_profile(legacy), "https://corp.awsapps.com/start");
  // An empty session name is still a set one, so the start URL must not step in.
  EXPECT_EQ(*cache_input_for_profile(sso_profile("")), "");
  EXPECT_EQ(cache_input_for_profile(ProfileInfo{"s"}).error(),
            "Profile has no SSO session name or start URL");
  EXPECT_EQ(*resolve_cache_file(sso_profile(), std::string("/d")),
            "/d/ee0bfd2552fbd840c02cc48b6e823320543c450f.json");
}

TEST(SsoTokenCacheRecord, ReadsStrictlyAndWritesAllMembersInOrder) {
  // Members out of order and an unknown one are accepted, and null reads as absent.
  auto ok = parse_token_cache_record(
      R"( {"expiresAt":"E","unknown":1,"accessToken":"A","region":null,"refreshToken":"R"} )");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->access_token, "A");
  EXPECT_EQ(ok->region, std::nullopt);
  EXPECT_EQ(ok->refresh_token, "R");
  // In turn: a repeated member, a repeat whose first value was null, each required member left
  // out, text after the object, a wrong type, and no JSON at all. The second case catches a reader
  // that notices repeats only by a value already being set.
  for (const char* bad :
       {R"({"accessToken":"A","expiresAt":"E","accessToken":"B"})",
        R"({"accessToken":"A","expiresAt":"E","region":null,"region":"x"})", R"({"expiresAt":"E"})",
        R"({"accessToken":"A"})", R"({"accessToken":"A","expiresAt":"E"} x)",
        R"({"accessToken":1,"expiresAt":"E"})", "not json"}) {
    EXPECT_FALSE(parse_token_cache_record(bad).ok()) << bad;
  }
  SsoTokenCache t{"A", "2025-03-01T18:15:30Z"};
  t.client_id = "C";
  EXPECT_EQ(serialize_token_cache(t),
            "{\n  \"accessToken\": \"A\",\n  \"expiresAt\": \"2025-03-01T18:15:30Z\",\n  \"region\": null,\n"
            "  \"startUrl\": null,\n  \"clientId\": \"C\",\n  \"clientSecret\": null,\n"
            "  \"registrationExpiresAt\": null,\n  \"refreshToken\": null\n}");
  // "x" is no date, yet it survives: the record layer keeps expiresAt as plain text and leaves
  // dating it to the status code.
  EXPECT_EQ(*parse_token_cache_record(serialize_token_cache(token("x"))), token("x"));
}

// Members are destroyed in reverse order, so the environment guard goes before the scratch
// directory that HOME points to.
class SsoCacheDir : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("HOME", home_.path().string()); }
  fs::path cache() const { return home_.path() / ".aws/sso/cache"; }
  fs::path file(const std::string& input = "corp") const { return cache() / (cache_key(input) + ".json"); }

  testing::ScratchDir home_;
  testing::ScopedEnv env_ = testing::clean_aws_env();
};

TEST_F(SsoCacheDir, WritesOwnerOnlyFilesEvenOverAStaleTemporary) {
  // Under this mask a plainly created file would come out as 0644, so the 0600 expected below has
  // to come from the writer itself.
  const mode_t old_mask = ::umask(022);
  fs::create_directories(cache());
  const fs::path tmp = cache() / (cache_key("corp") + ".json.tmp");
  // Longer than the new record, so writing over it in place without truncating would leave a tail
  // that the content check finds. The unnamed stream closes, and so flushes, at the end of the
  // statement.
  std::ofstream(tmp) << "stale and longer than the record that replaces it, surely, yes";
  fs::permissions(tmp, fs::perms(0644));
  auto path = write_token_cache("corp", token("2030-01-01T00:00:00Z"), std::nullopt);
  ::umask(old_mask);
  // Checked only after the umask is restored, since a failed ASSERT leaves the test at once and
  // would pass the mask on to later tests.
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, file().string());
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(slurp(file()), serialize_token_cache(token("2030-01-01T00:00:00Z")));
  // The file ends at the closing brace, with no newline after it.
  EXPECT_EQ(slurp(file()).back(), '}');
}

TEST_F(SsoCacheDir, CreatesAMissingDirectoryAndReportsOneItCannot) {
  auto nested = home_.path() / "a/b/c";
  ASSERT_TRUE(write_token_cache("corp", token("x"), nested.string()).ok());
  EXPECT_TRUE(fs::exists(nested / (cache_key("corp") + ".json")));
  home_.write("plain-file", "x");
  // A regular file stands where a parent directory is needed, so creating the path must fail. Only
  // the start of the message is compared, because the system's own text follows it.
  auto blocked = write_token_cache("corp", token("x"), (home_.path() / "plain-file/sub").string());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Failed to create SSO cache directory: ", 0), 0u) << blocked.error();
}

// Checks the file name and member names against an independent reader, which finds the file from
// the config's session name alone. It needs python3 with botocore on the machine.
TEST_F(SsoCacheDir, BotocoreReadsTheTokenWeWrote) {
  home_.write(".aws/config",
              "[profile dev]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\n"
              "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n");
  // Uses the real clock because botocore judges the expiry by its own; two hours ahead keeps the
  // token valid.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(2);
  ASSERT_TRUE(write_token_cache("corp", token(common::time::format_rfc3339(later)), std::nullopt).ok());
  auto [rc, out] = testing::run_command(
      "python3 -c 'from botocore.session import Session; from botocore.tokens import SSOTokenProvider; "
      "print(SSOTokenProvider(Session(profile=\"dev\")).load_token().get_frozen_token().token)' 2>&1");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "the-access-token\n");
}

TEST_F(SsoCacheDir, StatusFromTheCachedExpiry) {
  const auto now = std::chrono::system_clock::from_time_t(1740824130);  // 2025-03-01T10:15:30Z
  auto fmt = [](auto t) { return common::time::format_rfc3339(t); };
  // has_record tells apart the two kinds of "needs login": a record that was read but is stale or
  // undatable, and contents that gave no record.
  struct Case {
    const char* what;
    std::string contents;
    bool needs_login;
    std::optional<std::string> expires_at;
    bool has_record;
  };
  auto rec = [](const std::string& e) { return serialize_token_cache(token(e)); };
  // Around now = 10:15:30Z: 299 and 301 seconds lie on either side of the 300 second margin.
  // 12:25:30+02:00 is 10:25:30Z, ten minutes ahead, while 11:15:30+02:00 is 09:15:30Z, an hour
  // past; ignoring the offset would make that one look valid.
  const Case cases[] = {
      {"299 s ahead", rec(fmt(now + seconds(299))), true, fmt(now + seconds(299)), true},
      {"301 s ahead", rec(fmt(now + seconds(301))), false, fmt(now + seconds(301)), true},
      {"+02:00 offset", rec("2025-03-01T12:25:30+02:00"), false, "2025-03-01T12:25:30+02:00", true},
      {"+02:00, in the past", rec("2025-03-01T11:15:30+02:00"), true, "2025-03-01T11:15:30+02:00", true},
      {"no zone is UTC", rec("2025-03-01T11:15:30"), false, "2025-03-01T11:15:30", true},
      {"undatable", rec("soon"), true, std::nullopt, true},
      {"not JSON", "{{{", true, std::nullopt, false},
      {"no accessToken", R"({"expiresAt":"2030-01-01T00:00:00Z"})", true, std::nullopt, false},
  };
  fs::create_directories(cache());
  for (const auto& c : cases) {
    std::ofstream(file(), std::ios::trunc) << c.contents;
    auto st = read_token_status(sso_profile(), std::nullopt, now);
    ASSERT_TRUE(st.ok()) << c.what << ": " << st.error();
    EXPECT_EQ(st->status, (SsoStatus{c.needs_login, c.expires_at, std::nullopt})) << c.what;
    EXPECT_EQ(st->cache.has_value(), c.has_record) << c.what;
  }
}

TEST_F(SsoCacheDir, UtcSuffixIsRewrittenWholeWithZ) {
  const auto now = std::chrono::system_clock::from_time_t(1740824130);
  fs::create_directories(cache());
  std::ofstream(file()) << serialize_token_cache(token("2025-03-01T11:15:30UTC"));
  // Starts as 0644 so that the 0600 found afterwards proves the file was replaced and not edited
  // in place.
  fs::permissions(file(), fs::perms(0644));
  auto st = read_token_status(sso_profile(), std::nullopt, now);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->status, (SsoStatus{false, "2025-03-01T11:15:30Z", std::nullopt}));
  EXPECT_EQ(slurp(file()), serialize_token_cache(token("2025-03-01T11:15:30Z")));
  EXPECT_EQ(mode_of(file()), 0600u);  // replaced by a new owner-only file
}

TEST_F(SsoCacheDir, StaticProfilesTouchNothingAndUnreadableFilesFail) {
  ProfileInfo unknown{"u", ProfileType::Unknown};
  // With a session name this profile would resolve to the directory planted below, so looking at
  // the cache at all would show up as an error.
  unknown.sso_session_name = "corp";
  fs::create_directories(file());  // a directory where the file should be
  for (const auto& p : {ProfileInfo{"s"}, unknown}) {
    auto st = read_token_status(p, std::nullopt);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->status, (SsoStatus{}));
    EXPECT_FALSE(st->cache);
  }
  auto st = read_token_status(sso_profile(), std::nullopt);
  ASSERT_FALSE(st.ok());
  // A directory passes the existence test and fails on reading, which is how a read error is told
  // from an absent file.
  EXPECT_EQ(st.error(), "Failed to read SSO cache file: Is a directory (os error 21)");

  auto missing = read_token_status(sso_profile("other"), std::nullopt);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, (SsoStatus{true, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace quorvane::aws::sso
