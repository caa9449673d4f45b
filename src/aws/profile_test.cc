/*
 * Checks the names-only scan and the detailed reader on literal file texts, then the functions
 * that read real files under a scratch home directory. The table tests put one rule in each row
 * and name it or its input in the failure message. The fixture sets HOME before each of its tests,
 * and one of them compares the listing with botocore's on the same files.
 */
#include "src/aws/profile.h"

#include <gtest/gtest.h>

#include "common/json/writer.h"
#include "src/aws/test_support.h"

namespace quorvane::aws::profile {
namespace {

using Names = std::vector<std::string>;

TEST(ProfileNames, HeaderScanTakesInnerTextsAsTheyStand) {
  struct Case {
    const char* what;
    std::string config, credentials;
    Names expected;
  };
  // Expected names stand in byte order: the empty name sorts before " dev ", and A before a. In
  // the credentials file the whole inner text is the name, so "profile dev" keeps its prefix. In
  // the config file [Default] and [Profile y] fail the case-sensitive match, which leaves just the
  // fallback.
  const Case cases[] = {
      {"no files", "", "", {"default"}},
      {"inner text untrimmed", "[profile  dev ]\n[profile ]\n", "", {"", " dev "}},
      {"credentials keep 'profile '", "", "[profile dev]\n[ci]\n[ci]\n", {"ci", "profile dev"}},
      {"byte order, unique",
       "[profile b]\n[profile A]\n[profile a]\n[default]\n",
       "[a]\n[default]\n",
       {"A", "a", "b", "default"}},
      {"sessions and other headers ignored",
       "[sso-session corp]\n[services x]\n[Default]\n[Profile y]\n",
       "",
       {"default"}},
      {"header with trailing comment is no header", "[profile x] ; note\n  [profile y]  \r\n", "", {"y"}},
      {"comments and keys ignored", "# [profile x]\nname = [profile z]\n", "; [w]\n", {"default"}},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_names(c.config, c.credentials), c.expected) << c.what;
}

ProfileInfo info(std::string name, ProfileType type) { return ProfileInfo{std::move(name), type}; }

TEST(ClassifyProfiles, SingleSignOnKindsFromTheConfigFile) {
  // Put in front of each case: corp is usable, half is not, as it has no region. Neither may show
  // up as a profile, which the size check of 1 proves.
  const std::string sessions =
      "[sso-session corp]\nsso_start_url = https://corp/start\nsso_region = us-east-1\n"
      "sso_registration_scopes = a,b\n"
      "[sso-session half]\nsso_start_url = https://half/start\n";
  struct Case {
    const char* what;
    std::string profile_lines;
    ProfileInfo expected;
  };
  // The account comes from the profile, and the URL, region and scopes from the session. The role
  // is missing in the file and stays unset without changing the kind.
  ProfileInfo sso = info("dev", ProfileType::Sso);
  sso.sso_start_url = "https://corp/start";
  sso.sso_region = "us-east-1";
  sso.sso_account_id = "111";
  sso.sso_session_name = "corp";
  sso.sso_registration_scopes = "a,b";
  // The profile's own sso_start_url = x is absent from the expected record: once a session is
  // named, the URL comes from that session or not at all.
  ProfileInfo unknown_half = info("dev", ProfileType::Unknown);
  unknown_half.sso_session_name = "half";
  unknown_half.sso_role_name = "R";
  ProfileInfo unknown_missing = info("dev", ProfileType::Unknown);
  // Set but empty, not absent: the key has no value, yet it still chooses the session branch.
  unknown_missing.sso_session_name = "";
  ProfileInfo legacy = info("dev", ProfileType::SsoLegacy);
  legacy.sso_start_url = "https://legacy/start";
  legacy.sso_region = "eu-west-1";
  legacy.sso_account_id = "222";
  legacy.sso_role_name = "";
  const Case cases[] = {
      {"named usable session", "sso_session = corp\nsso_account_id = 111\n", sso},
      {"session lacking sso_region", "sso_session = half\nsso_role_name = R\nsso_start_url = x\n",
       unknown_half},
      {"empty session name, no such session", "sso_session =\n", unknown_missing},
      {"four legacy keys, one empty",
       "sso_start_url = https://legacy/start\nsso_region = eu-west-1\nsso_account_id = 222\nsso_role_name "
       "=\n",
       legacy},
      {"three legacy keys are static",
       "sso_start_url = https://legacy/start\nsso_region = eu-west-1\nsso_account_id = 222\n",
       info("dev", ProfileType::Static)},
      {"static keys", "aws_access_key_id = AKIA\naws_secret_access_key = s\n",
       info("dev", ProfileType::Static)},
  };
  for (const auto& c : cases) {
    auto got = classify_profiles(sessions + "[profile dev]\n" + c.profile_lines, "");
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0], c.expected) << c.what;
  }
}

TEST(ClassifyProfiles, LineRulesAndFileMerging) {
  // The bracketed session line has text after its ], so no section starts there. The URL and
  // region below it join the account number in default, giving three of the four legacy keys,
  // while dev finds no session. Both dev headers trim to one section, which therefore holds the
  // session name and the role.
  const std::string config =
      "region = ignored-before-any-header\n"
      "[profile  dev ]\n"
      "sso_session = corp ; not a comment\n"
      "no equals sign\n"
      "# sso_session = other\n"
      "[profile ]\n"
      "[default]\n"
      "sso_account_id = 1\n"
      "[profile default]\n"
      "sso_account_id = 2\n"
      "[sso-session corp ; not a comment] ; no header\n"  // a key line without "="
      "sso_start_url = u\nsso_region = r\n"               // so these stay in [default]
      "[ profile dev ]\n"                                 // trimmed first: the same section again
      "sso_role_name = Role=Admin\n";
  // In the credentials text, dev meets the config record and the repeated ci counts once, but
  // "profile dev" is a name of its own. The empty [profile ] header gives no record here, unlike
  // in the names-only scan.
  auto got = classify_profiles(config, "[dev]\n[ci]\n[ci]\n[profile dev]\n");
  std::vector<std::string> names;
  for (const auto& p : got) names.push_back(p.name);
  EXPECT_EQ(names, (Names{"ci", "default", "dev", "profile dev"}));
  EXPECT_EQ(got[1].profile_type, ProfileType::Static);  // three of the four legacy keys
  EXPECT_EQ(got[1].sso_account_id, std::nullopt);
  const ProfileInfo& dev = got[2];
  EXPECT_EQ(dev.profile_type, ProfileType::Unknown);  // the session name keeps its "; ..."
  EXPECT_EQ(dev.sso_session_name, "corp ; not a comment");
  // Split at the first equals sign; the second belongs to the value.
  EXPECT_EQ(dev.sso_role_name, "Role=Admin");
  EXPECT_EQ(got[0], info("ci", ProfileType::Static));

  // With a correct session header the same profile resolves.
  auto fixed = classify_profiles(
      "[profile dev]\nsso_session = corp\n[sso-session  corp ]\nsso_start_url = u\n"
      "sso_region = r\n",
      "[dev]\n");
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].profile_type, ProfileType::Sso);
  EXPECT_EQ(fixed[0].sso_start_url, "u");
}

TEST(ClassifyProfiles, NoFilesGiveOneStaticDefault) {
  auto got = classify_profiles("", "");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(common::json::to_string(got[0].to_value()),
            R"({"name":"default","profileType":"static","ssoStartUrl":null,"ssoRegion":null,)"
            R"("ssoAccountId":null,"ssoRoleName":null,"ssoSessionName":null,"ssoRegistrationScopes":null})");
}

TEST(ClassifyProfiles, OnlyTheStandInDefaultIsMarkedUnconfigured) {
  struct Case {
    const char* config;
    const char* credentials;
    std::string reply;
  };
  const std::string eight_nulls =
      R"("ssoStartUrl":null,"ssoRegion":null,"ssoAccountId":null,"ssoRoleName":null,"ssoSessionName":null,"ssoRegistrationScopes":null)";
  const Case cases[] = {
      {"", "", R"([{"name":"default","profileType":"static",)" + eight_nulls + R"(,"configured":false}])"},
      // A file that names "default" is a configured profile, even with nothing in it.
      {"[default]\n", "", R"([{"name":"default","profileType":"static",)" + eight_nulls + "}]"},
      {"", "[default]\naws_access_key_id = A\n", R"([{"name":"default","profileType":"static",)" + eight_nulls + "}]"},
      {"[profile dev]\n", "", R"([{"name":"dev","profileType":"static",)" + eight_nulls + "}]"},
  };
  for (const auto& c : cases) {
    auto got = classify_profiles(c.config, c.credentials);
    EXPECT_EQ(common::json::to_string(detailed_reply(got)), c.reply) << c.config << "|" << c.credentials;
  }
}

class ProfileHome : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("HOME", home_.path().string()); }
  aws::testing::ScratchDir home_;
  aws::testing::ScopedEnv env_ = aws::testing::clean_aws_env();
};

TEST_F(ProfileHome, ListsWhatBotocoreLists) {
  home_.write(".aws/config",
              "[default]\nregion = us-east-1\n[profile B]\n[profile a]\n"
              "[sso-session corp]\nsso_start_url = https://corp/start\nsso_region = us-east-1\n");
  home_.write(".aws/credentials", "[dev]\naws_access_key_id = x\n[ci]\n");
  auto names = list_aws_profiles();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (Names{"B", "a", "ci", "default", "dev"}));

  // The child process inherits the fixture's HOME and so reads the same two files. Stderr is
  // merged, so a Python warning would also fail the exact comparison. Python sorts by code point,
  // which for these ASCII names is byte order.
  auto [rc, out] = aws::testing::run_command(
      "python3 -c 'import botocore.session, json; "
      "print(json.dumps(sorted(botocore.session.Session().available_profiles)))' 2>&1");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "[\"B\", \"a\", \"ci\", \"default\", \"dev\"]\n");

  auto detailed = list_profiles_detailed();
  ASSERT_TRUE(detailed.ok());
  std::vector<std::string> detailed_names;
  for (const auto& p : *detailed) detailed_names.push_back(p.name);
  // The two readers agree here because no header has stray spaces.
  EXPECT_EQ(detailed_names, *names);
}

TEST_F(ProfileHome, OnlyTheHomeFilesCountAndBadFilesAreEmpty) {
  env_.set("AWS_CONFIG_FILE", home_.write("elsewhere", "[profile elsewhere]\n"));
  // The header itself is well formed; the bytes 0xff 0xfe on the next line make the whole file
  // count as empty.
  home_.write(".aws/config", std::string("[profile bad]\n\xff\xfe\n"));
  home_.write(".aws/credentials", "[good]\n");
  EXPECT_EQ(*list_aws_profiles(), (Names{"good"}));
  auto detailed = list_profiles_detailed();
  ASSERT_EQ(detailed->size(), 1u);
  EXPECT_EQ((*detailed)[0].name, "good");

  auto found = load_profile("Good");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "Profile 'Good' not found");
}

}  // namespace
}  // namespace quorvane::aws::profile
