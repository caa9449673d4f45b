/*
 * Pins how the two AWS file texts become profiles, settings and credentials. The parsing and
 * static-key tests feed literal text to parse_profile_files and hand the result to
 * profile_settings, for_profile or default_chain, so they touch no disk. The last two tests also
 * change process environment variables, and therefore take an environment guard before their first
 * lookup. Where a failure text is compared, it is compared in full, so rewording a message in the
 * implementation means changing it here too.
 */
#include "src/aws/credentials.h"

#include <gtest/gtest.h>

#include "src/aws/test_support.h"

namespace quorvane::aws::credentials {
namespace {

// Besides plain sections this text holds the awkward cases: a key line before the first header,
// both comment signs, a line without an equals sign, extra blanks inside a header, a section kind
// that is not a profile, a second [profile dev], and a header that differs from [default] only in
// case.
const char* kConfig = R"(region = before-any-header
# comment = ignored
; also = ignored
[default]
region = us-east-2
aws_access_key_id = AKIDDEFAULT
aws_secret_access_key = secret-default

[profile dev]
region=eu-west-1
output = json ; not a comment
no equals sign here
sso_session = corp
sso_account_id = 111122223333
sso_role_name = Dev

[ profile  spaced  ]
region = ca-central-1

[sso-session corp]
sso_start_url = https://corp.awsapps.com/start
sso_region = us-east-1

[services dynamo]
region = must-not-leak

[profile dev]
sso_role_name = DevLater
[Default]
region = not-recognised
)";

// Mixes "\r\n" and "\n" line ends, which needs escapes rather than a raw string. The second header
// keeps blanks inside its brackets on purpose.
const char* kCredentials = "[dev]\r\naws_session_token = from-credentials\r\n[ raw name ]\nx = 1\n";

TEST(ProfileFiles, ParsesHeadersKeysAndComments) {
  auto f = parse_profile_files(kConfig, kCredentials);

  // Checked with count first, because operator[] on the map would quietly create a missing
  // section.
  ASSERT_TRUE(f.config_profiles.count("default"));
  EXPECT_EQ(f.config_profiles["default"]["region"], "us-east-2");
  EXPECT_EQ(f.config_profiles["default"].count("#"), 0u);

  auto& dev = f.config_profiles["dev"];
  // Only the first [profile dev] sets region. Finding it here shows that the second block adds to
  // the section instead of replacing it.
  EXPECT_EQ(dev["region"], "eu-west-1");
  EXPECT_EQ(dev["output"], "json ; not a comment");  // inline comments do not exist
  EXPECT_EQ(dev["sso_role_name"], "DevLater");       // a repeated section merges, later wins
  EXPECT_EQ(dev.count("no equals sign here"), 0u);

  EXPECT_EQ(f.config_profiles["spaced"]["region"], "ca-central-1");
  // An sso-session header fills its own map, so a session and a profile may share a name without
  // mixing their keys.
  EXPECT_EQ(f.sso_sessions["corp"]["sso_region"], "us-east-1");
  // Key lines before any header, and under headers of other kinds, belong to no profile.
  for (const auto& [name, section] : f.config_profiles) {
    // Scans values rather than looking up particular keys, so a stray line is caught whichever
    // profile it ended up in.
    for (const auto& [k, v] : section) {
      EXPECT_NE(v, "before-any-header");
      EXPECT_NE(v, "must-not-leak");
      EXPECT_NE(v, "not-recognised");
    }
  }
  EXPECT_EQ(f.config_profiles.count("Default"), 0u);

  // A "\r" left over from the line end would make this value differ.
  EXPECT_EQ(f.credential_profiles["dev"]["aws_session_token"], "from-credentials");
  EXPECT_EQ(f.credential_profiles.count(" raw name "), 1u);  // credentials headers untrimmed
}

// The literal is broken before "dev" because a hex escape takes as many hex digits as follow:
// written in one piece, "\x80" would swallow the "d" and "e" of the name.
TEST(ProfileFiles, TrimsUnicodeWhiteSpace) {
  // No-break space, ideographic space and an en quad around names and values.
  auto f = parse_profile_files("\xc2\xa0[profile \xe3\x80\x80" "dev\xc2\xa0]\n"
                               "region =\xe2\x80\x80" " eu-west-1\xc2\xa0\n"
                               "[profile caf\xc3\xa9]\nregion = x\n", "");
  ASSERT_EQ(f.config_profiles.count("dev"), 1u);
  EXPECT_EQ(f.config_profiles["dev"]["region"], "eu-west-1");
  // The last character is the two bytes C3 A9. Trimming has to work on whole characters, so that
  // bytes of ordinary letters are not taken for white space.
  EXPECT_EQ(f.config_profiles.count("caf\xc3\xa9"), 1u);  // other non-ASCII text is kept
}

TEST(ProfileFiles, SettingsMergeWithCredentialsFileWinning) {
  // The key id is in both files, the region only in the config file and the secret only in the
  // credentials file, so the merge is seen key by key: the credentials file overrides what it
  // repeats and leaves the rest alone.
  auto f = parse_profile_files("[profile p]\naws_access_key_id = FROMCONFIG\nregion = us-east-1\n",
                               "[p]\naws_access_key_id = FROMCREDS\naws_secret_access_key = s\n");
  auto s = profile_settings(f, "p");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["aws_access_key_id"], "FROMCREDS");
  EXPECT_EQ((*s)["region"], "us-east-1");

  auto missing = profile_settings(f, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The config profile (nope) could not be found");
  // Names are exact and case-sensitive.
  EXPECT_FALSE(profile_settings(f, "P"));
}

TEST(ProfileFiles, RegionMustBeSafeForAHostName) {
  // A region becomes part of a host name, so a slash, a dot or a "#" could change which host is
  // meant. The trailing blank in "us-west-2 " is refused, not trimmed, and letters outside ASCII
  // do not count as letters.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"us-west-2", true},        {"cn-north-1", true},       {"local", true},
      {"", false},                {"evil.com/x", false},      {"us-west-2 ", false},
      {"us_west_2", false},       {"a\xc3\xa9", false},      {"attacker.example#", false},
  };
  for (const auto& [region, ok] : cases) {
    EXPECT_EQ(validate_region(region, "p").ok(), ok) << region;
  }
  EXPECT_EQ(validate_region("evil.com/x", "dev").error(),
            "Invalid region 'evil.com/x' in profile 'dev': a region may only contain letters, "
            "digits and hyphens");

  // A region that is present but malformed is an error, while an absent one is a success holding
  // no value. Callers have to check both levels.
  auto r = profile_region({{"region", "bad.region"}}, "dev");
  ASSERT_FALSE(r);
  auto none = profile_region({}, "dev");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(Credentials, StaticProfiles) {
  // "keys" has its key pair in one file and its token in the other, so it resolves fully only
  // after the merge. "tokenless" appears in the credentials file alone and still counts as a
  // defined profile.
  auto f = parse_profile_files(
      "[profile keys]\naws_access_key_id = AKID\naws_secret_access_key = SECRET\n"
      "[profile half]\naws_access_key_id = AKID\n"
      "[profile empty]\nregion = us-east-1\n"
      "[profile role]\nrole_arn = arn:aws:iam::1:role/x\nsource_profile = keys\n",
      "[keys]\naws_session_token = TOKEN\n[tokenless]\naws_access_key_id = A\n"
      "aws_secret_access_key = B\naws_session_token =\n");
  // The context has no transport. That is enough here, since none of these profiles uses single
  // sign-on.
  ProviderContext ctx;

  auto keys = for_profile(f, "keys", ctx);
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(keys->access_key_id, "AKID");
  EXPECT_EQ(keys->secret_access_key, "SECRET");
  EXPECT_EQ(keys->session_token, "TOKEN");

  auto tokenless = for_profile(f, "tokenless", ctx);
  ASSERT_TRUE(tokenless);
  EXPECT_FALSE(tokenless->session_token.has_value());  // an empty token is no token

  // The "role" profile names a source_profile with working static keys, yet it must fail with its
  // own message instead of borrowing them.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"half", "Profile 'half' has aws_access_key_id but no aws_secret_access_key"},
      {"empty", "No credentials found in profile 'empty'"},
      {"role",
       "Profile 'role' gets its credentials through role_arn, which is not supported; use "
       "static keys or single sign-on"},
      {"ghost", "The config profile (ghost) could not be found"},
  };
  for (const auto& [name, text] : failures) {
    auto r = for_profile(f, name, ctx);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), text);
    // The setting's name is lower case, so an upper-case "AKID" in the text could only be the
    // key's value.
    EXPECT_EQ(r.error().find("AKID"), std::string::npos);
  }
}

TEST(Credentials, DefaultChainPrefersEnvironmentThenDefaultProfile) {
  // Must come before the first default_chain call: the environment wins over the files, so a
  // developer's own variables would decide the result.
  auto env_guard = testing::clean_aws_env();
  ProviderContext ctx;
  auto with_default = parse_profile_files("[default]\naws_access_key_id = FILEKEY\n"
                                          "aws_secret_access_key = FILESECRET\n", "");
  auto without_default = parse_profile_files("[profile other]\nregion = us-east-1\n", "");

  auto from_file = default_chain(with_default, ctx);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->access_key_id, "FILEKEY");

  // The files do define a profile, "other", but the chain looks only at "default" and must not
  // pick another.
  auto none = default_chain(without_default, ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "No credentials found: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or configure "
            "the 'default' profile");

  env_guard.set("AWS_ACCESS_KEY_ID", "ENVKEY");
  // Half of the pair is not enough: the chain goes on to the profile.
  auto half = default_chain(with_default, ctx);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->access_key_id, "FILEKEY");

  env_guard.set("AWS_SECRET_ACCESS_KEY", "ENVSECRET");
  env_guard.set("AWS_SESSION_TOKEN", "ENVTOKEN");
  // Uses the files without a default profile, so these credentials can have come only from the
  // environment.
  auto from_env = default_chain(without_default, ctx);
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->access_key_id, "ENVKEY");
  EXPECT_EQ(from_env->secret_access_key, "ENVSECRET");
  EXPECT_EQ(from_env->session_token, "ENVTOKEN");
}

TEST(Credentials, FilesFollowEnvironmentAndHome) {
  auto env_guard = testing::clean_aws_env();
  testing::ScratchDir home;
  home.write(".aws/config", "[profile home]\nregion = us-east-1\n");
  // A header with no keys below it still creates a section, which is what the count below relies
  // on.
  home.write(".aws/credentials", "[homecreds]\n");
  auto other_config = home.write("elsewhere/cfg", "[profile moved]\nregion = eu-west-3\n");
  env_guard.set("HOME", home.path().string());

  auto f = load_profile_files();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->config_profiles.count("home"), 1u);
  EXPECT_EQ(f->credential_profiles.count("homecreds"), 1u);

  env_guard.set("AWS_CONFIG_FILE", other_config);
  // The credentials file under HOME still exists with [homecreds] in it. An empty result shows
  // that the variable replaces the default path, with no falling back when its file is missing.
  env_guard.set("AWS_SHARED_CREDENTIALS_FILE", "~/elsewhere/missing");
  f = load_profile_files();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->config_profiles.count("home"), 0u);
  EXPECT_EQ(f->config_profiles.count("moved"), 1u);
  EXPECT_TRUE(f->credential_profiles.empty());  // a missing file counts as empty

  // Re-read on every call: an edit shows at once.
  home.write("elsewhere/cfg", "[profile edited]\n");
  f = load_profile_files();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->config_profiles.count("edited"), 1u);
  EXPECT_EQ(f->config_profiles.count("moved"), 0u);
}

}  // namespace
}  // namespace quorvane::aws::credentials
