/*
 * Runs the sign-on commands end to end through a dispatcher, with a stub HTTP server in place of
 * the cloud service and a scratch home directory holding the AWS config and token cache. A test
 * chooses the next token reply, calls a command by name, then checks the JSON reply, the requests
 * the stub recorded and the cache file on disk. The stub answers client registration and device
 * authorization by itself, numbering the device codes so that one login can be told from another.
 * The derived fixture adds cached tokens of a chosen age for the status, refresh and sign-out
 * tests.
 */
#include "src/commands/sso/sso_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/time/rfc3339.h"
#include "src/aws/oidc.h"
#include "src/aws/sso.h"
#include "src/aws/test_support.h"
#include "src/commands/profile/profile.h"
#include "src/commands/sso/session_store.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/test_driver.h"

namespace quorvane::commands::sso {
namespace {

namespace fs = std::filesystem;
using aws::testing::RecordedRequest, aws::testing::StubReply, aws::testing::StubServer;
using Json = nlohmann::json;

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// Builds a refusal whose kind is carried in the header alone; the body's `error` is a filler. An
// error text such as "InvalidGrantException: grant refused" therefore joins the header's kind with
// the body's description.
StubReply kind_reply(const std::string& kind, const std::string& description = "") {
  Json body = {{"error", "x"}};
  if (!description.empty()) body["error_description"] = description;
  return StubReply(400, body.dump(), {{"x-amzn-ErrorType", kind}});
}

// Reads in binary mode, so two results can be compared byte for byte. A file that cannot be opened
// gives an empty string, which then fails to parse as JSON.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shared set-up for the command tests: profiles, stub server, dispatcher and the helpers that call
// commands and inspect the results.
class SsoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.set(aws::oidc::kOverrideEnv, stub_.url());
    // `dev` and `dev2` share the session corp, so they share a cache file. `legacy` has no session
    // and is cached under its start URL. `scoped` sets its own scopes, and the region of `bad`
    // contains a slash, so no request can be built from it.
    home_.write(".aws/config",
                "[profile dev]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\n"
                "[profile dev2]\nsso_session = corp\n"
                "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n"
                "[profile legacy]\nsso_start_url = https://legacy.awsapps.com/start\nsso_region = eu-west-1\n"
                "sso_account_id = 2\nsso_role_name = Admin\n"
                "[profile scoped]\nsso_session = wide\n"
                "[sso-session wide]\nsso_start_url = https://wide/start\nsso_region = us-east-1\n"
                "sso_registration_scopes = a,b\n"
                "[profile bad]\nsso_session = evil\n"
                "[sso-session evil]\nsso_start_url = https://evil/start\nsso_region = evil.example/\n");
    home_.write(".aws/credentials", "[static]\naws_access_key_id = AKIA\naws_secret_access_key = s\n");
    // The table must be filled before it is moved into the dispatcher, and the driver refers to
    // that dispatcher, so the order is fixed.
    lib::CommandTable table;
    profile::register_commands(table);
    register_commands(table, sessions_);
    dispatcher_ = std::make_unique<lib::Dispatcher>(std::move(table), runtime_);
    driver_ = std::make_unique<lib::testing::TestDriver>(*dispatcher_);
  }

  // The prefixes match the stub's secrets (`secret-1`, `dc-1`, `at-1`, `rt-old`). A new secret in
  // a test needs one of them to be covered by this check, and a value that may be shown must
  // contain none of them.
  lib::testing::CallReply call(const std::string& name, const std::string& profile) {
    auto r = driver_->call(name, Json{{"profile", profile}}.dump());
    EXPECT_TRUE(r.replied) << name;
    // Nothing secret ever reaches the user interface.
    for (const char* secret : {"secret-", "dc-", "at-", "rt-"}) {
      EXPECT_EQ(r.payload.find(secret), std::string::npos) << name << ": " << r.payload;
    }
    return r;
  }
  // Expects a refusal and returns its text. The payload of an error is a JSON string, so it is
  // parsed to drop the quotes and escapes.
  std::string error_of(const std::string& name, const std::string& profile) {
    auto r = call(name, profile);
    EXPECT_FALSE(r.ok) << r.payload;
    return Json::parse(r.payload).get<std::string>();
  }
  Json ok_of(const std::string& name, const std::string& profile) {
    auto r = call(name, profile);
    EXPECT_TRUE(r.ok) << r.payload;
    return Json::parse(r.payload);
  }

  // Takes the same lock as the stub's handler, so a reply can be swapped while the server is
  // running.
  void set_token_reply(StubReply r) {
    std::lock_guard lock(mu_);
    token_reply_ = std::move(r);
  }
  // Keeps the order in which the stub lists its requests, so `back()` is the latest for that
  // target and an index counts from the first.
  std::vector<RecordedRequest> requests_to(const std::string& target) {
    std::vector<RecordedRequest> out;
    for (auto& r : stub_.requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }
  // `input` is the session name for a profile with a session, here "corp", and the start URL for
  // one without.
  fs::path cache_file(const std::string& input) const {
    return home_.path() / ".aws/sso/cache" / (aws::sso::cache_key(input) + ".json");
  }

  // Declaration order matters from here on. The handler uses `mu_`, `devices_` and `token_reply_`,
  // so they are built before the stub and destroyed after it; likewise the driver goes before the
  // dispatcher, and the dispatcher before the runtime and the store.
  aws::testing::ScratchDir home_;
  aws::testing::ScopedEnv env_ = aws::testing::clean_aws_env();
  // Guards `token_reply_`.
  std::mutex mu_;
  // Counts device authorizations. The increment comes first, so the first start gets `dc-1` and
  // `UC-1`, the second `dc-2` and `UC-2`.
  std::atomic<int> devices_{0};
  StubReply token_reply_ = kind_reply("AuthorizationPendingException");
  StubServer stub_{[this](const RecordedRequest& r) {
    if (r.target == "/client/register") {
      return StubReply(200, R"({"clientId":"cid","clientSecret":"secret-1"})", kJson);
    }
    if (r.target == "/device_authorization") {
      const std::string n = std::to_string(++devices_);
      return StubReply(200,
                       Json{{"deviceCode", "dc-" + n},
                            {"userCode", "UC-" + n},
                            {"verificationUri", "https://v"},
                            {"verificationUriComplete", "https://v?c=UC-" + n},
                            {"expiresIn", 600},
                            {"interval", 5}}
                           .dump(),
                       kJson);
    }
    // Any other target, `/token` among them, gets the reply the test has set; until then that is
    // "authorization pending".
    std::lock_guard lock(mu_);
    return token_reply_;
  }};
  lib::Runtime runtime_{lib::Runtime::Options{2, 4}};
  SsoSessionStore sessions_;
  std::unique_ptr<lib::Dispatcher> dispatcher_;
  std::unique_ptr<lib::testing::TestDriver> driver_;
};

// Checks what the user interface is given and what the service is sent when a login starts.
TEST_F(SsoCommands, StartRegistersAndAnswersWithoutSecrets) {
  Json info = ok_of("start_sso_login", "dev");
  EXPECT_EQ(info["userCode"], "UC-1");
  EXPECT_EQ(info["verificationUri"], "https://v");
  EXPECT_EQ(info["verificationUriComplete"], "https://v?c=UC-1");
  EXPECT_EQ(info["interval"], 5);
  // The reply writes the UTC offset as "+00:00", while the cache file uses "Z"; the two forms are
  // not interchangeable as text.
  const std::string expires = info["expiresAt"];
  EXPECT_EQ(expires.substr(expires.size() - 6), "+00:00");
  // The four keys checked above and `expiresAt` make five, so an added field, such as the device
  // code, would fail here.
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 5u);

  auto reg = requests_to("/client/register");
  ASSERT_EQ(reg.size(), 1u);
  // Compared as text, which also fixes the key order. The session corp names no scopes, so the
  // default one is sent.
  EXPECT_EQ(reg[0].body,
            R"({"clientName":"Quorvane","clientType":"public","scopes":["sso:account:access"]})");
  auto dev = requests_to("/device_authorization");
  EXPECT_EQ(Json::parse(dev[0].body), (Json{{"clientId", "cid"},
                                            {"clientSecret", "secret-1"},
                                            {"startUrl", "https://corp.awsapps.com/start"}}));

  // A second start registers again, hence index 1. The configured "a,b" goes out as one scope, not
  // split at the comma.
  ok_of("start_sso_login", "scoped");
  EXPECT_EQ(Json::parse(requests_to("/client/register")[1].body)["scopes"], Json::array({"a,b"}));
}

TEST_F(SsoCommands, StartRefusals) {
  EXPECT_EQ(error_of("start_sso_login", "static"), "Profile has no SSO region configured");
  // Names match exactly, so "Dev" does not find `dev`.
  EXPECT_EQ(error_of("start_sso_login", "Dev"), "Profile 'Dev' not found");
  EXPECT_EQ(error_of("start_sso_login", "bad"), "Failed to register SSO client: failed to construct request");
  // The three refusals above happen before anything reaches the service.
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_EQ(error_of("poll_sso_token", "dev"), "No active SSO session for profile 'dev'");
  // Called through the driver because `call` supplies a profile each time. The payload is compared
  // raw, so the quotes of the JSON string are part of the expected text.
  auto r = driver_->call("start_sso_login", "{}");
  EXPECT_EQ(
      r.payload,
      "\"invalid args `profile` for command `start_sso_login`: command start_sso_login missing required key "
      "profile\"");
}

// Goes through the poll results on one pending login, then starts another for the denied case.
TEST_F(SsoCommands, PollOutcomes) {
  ok_of("start_sso_login", "dev");
  struct Case {
    StubReply reply;
    bool ok;
    Json answer;  // the reply, or the error text
    bool login_kept;
  };
  // Order matters: the cases share one login, and the expired one ends it, so it stands last. If
  // an earlier case dropped the login, the next would get "No active SSO session" instead of its
  // own answer.
  const Case cases[] = {
      {kind_reply("AuthorizationPendingException"), true,
       Json{{"status", "pending"}, {"expiresAt", nullptr}, {"errorMessage", nullptr}}, true},
      {kind_reply("SlowDownException"), true,
       Json{{"status", "slowDown"}, {"expiresAt", nullptr}, {"errorMessage", nullptr}}, true},
      {kind_reply("InvalidGrantException", "grant refused"), false,
       "SSO token polling failed: InvalidGrantException: grant refused", true},
      {StubReply(200, R"({"expiresIn":60})", kJson), false, "SSO token response returned empty access_token",
       true},
      {kind_reply("ExpiredTokenException"), true,
       Json{{"status", "expired"},
            {"expiresAt", nullptr},
            {"errorMessage", "Device authorization has expired. Please try again."}},
       false},
  };
  for (const auto& c : cases) {
    set_token_reply(c.reply);
    auto r = call("poll_sso_token", "dev");
    EXPECT_EQ(r.ok, c.ok) << r.payload;
    EXPECT_EQ(Json::parse(r.payload), c.answer);
    // Comparing parsed JSON ignores the order of keys, so the order is checked on the raw payload.
    if (c.ok) {
      EXPECT_LT(r.payload.find("\"status\""), r.payload.find("\"expiresAt\""));
      EXPECT_LT(r.payload.find("\"expiresAt\""), r.payload.find("\"errorMessage\""));
    }
  }
  EXPECT_EQ(error_of("poll_sso_token", "dev"), "No active SSO session for profile 'dev'");
  // The poll just above failed at the store and sent nothing, so the latest token request is that
  // of the expired case, still with the first device code.
  auto body = Json::parse(requests_to("/token").back().body);
  EXPECT_EQ(body, (Json{{"clientId", "cid"},
                        {"clientSecret", "secret-1"},
                        {"grantType", "urn:ietf:params:oauth:grant-type:device_code"},
                        {"deviceCode", "dc-1"}}));

  ok_of("start_sso_login", "dev");
  set_token_reply(kind_reply("AccessDeniedException"));
  EXPECT_EQ(ok_of("poll_sso_token", "dev"), (Json{{"status", "denied"},
                                                  {"expiresAt", nullptr},
                                                  {"errorMessage", "Access was denied. Please try again."}}));
  EXPECT_EQ(error_of("poll_sso_token", "dev"), "No active SSO session for profile 'dev'");
}

TEST_F(SsoCommands, SuccessWritesTheCacheFileTheToolsRead) {
  set_token_reply(StubReply(200, R"({"accessToken":"at-1","expiresIn":3600,"tokenType":"Bearer"})", kJson));
  ok_of("start_sso_login", "dev");
  Json done = ok_of("poll_sso_token", "dev");
  EXPECT_EQ(done["status"], "success");
  EXPECT_EQ(done["errorMessage"], nullptr);
  // `dev` belongs to a session, so its file is keyed by the session name "corp", not by the
  // profile or the URL.
  Json file = Json::parse(slurp(cache_file("corp")));
  EXPECT_EQ(done["expiresAt"], file["expiresAt"]);
  const std::string expires = file["expiresAt"];
  // Whole seconds in UTC: "2030-01-02T03:04:05Z" has 20 characters.
  EXPECT_EQ(expires.size(), 20u);
  EXPECT_EQ(expires.back(), 'Z');
  // Compares the whole record: absent values are written as null rather than left out, and an
  // extra key would fail.
  EXPECT_EQ(file, (Json{{"accessToken", "at-1"},
                        {"expiresAt", expires},
                        {"region", "us-east-1"},
                        {"startUrl", "https://corp.awsapps.com/start"},
                        {"clientId", "cid"},
                        {"clientSecret", "secret-1"},
                        {"registrationExpiresAt", nullptr},
                        {"refreshToken", nullptr}}));
  EXPECT_EQ(error_of("poll_sso_token", "dev"), "No active SSO session for profile 'dev'");
  // Both profiles of the session are signed in now.
  EXPECT_EQ(ok_of("check_sso_status", "dev2"), (Json{{"needsLogin", false}, {"expiresAt", expires}}));

  // An empty refresh token in the reply is stored as "", distinct from the null written above when
  // the reply had none.
  set_token_reply(StubReply(200, R"({"accessToken":"at-2","expiresIn":3600,"refreshToken":""})", kJson));
  ok_of("start_sso_login", "legacy");
  ok_of("poll_sso_token", "legacy");
  Json legacy = Json::parse(slurp(cache_file("https://legacy.awsapps.com/start")));
  EXPECT_EQ(legacy["refreshToken"], "");
  EXPECT_EQ(legacy["region"], "eu-west-1");
}

TEST_F(SsoCommands, ANewerStartSurvivesTheEndOfAnOlderPoll) {
  ok_of("start_sso_login", "dev");
  // The delay keeps the first poll waiting for its reply long enough for a second start to replace
  // the login.
  set_token_reply(StubReply(200, R"({"accessToken":"at-1","expiresIn":3600})", kJson, /*delay=*/1500));
  lib::testing::CallReply first;
  std::thread poll([&] { first = driver_->call("poll_sso_token", Json{{"profile", "dev"}}.dump()); });
  // Waits up to 200 times 10 ms, about 2 seconds, for the poll's request to arrive. By then the
  // poll has copied the login with `dc-1`; starting sooner could let it pick up `dc-2`, and the
  // overlap would go untested.
  for (int i = 0; i < 200 && requests_to("/token").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(requests_to("/token").size(), 1u);
  Json second = ok_of("start_sso_login", "dev");  // while the stub holds the poll's reply
  EXPECT_EQ(second["userCode"], "UC-2");
  // `first` is written by the other thread, so it may be read only after the join.
  poll.join();
  ASSERT_TRUE(first.ok) << first.payload;
  EXPECT_EQ(Json::parse(first.payload)["status"], "success");

  // The finished poll held `dc-1` while the store held `dc-2`, so nothing was removed: this poll
  // finds a login and sends the newer code.
  set_token_reply(kind_reply("AuthorizationPendingException"));
  EXPECT_EQ(ok_of("poll_sso_token", "dev")["status"], "pending");
  EXPECT_EQ(Json::parse(requests_to("/token").back().body)["deviceCode"], "dc-2");
}

// Adds cached tokens written straight to disk, so a status can be checked without a login first.
class SsoStatusCommands : public SsoCommands {
 protected:
  // A cached record of the session corp expiring `in` from now.
  std::string write_cache(std::chrono::seconds in, bool with_refresh = true) {
    aws::sso::SsoTokenCache t{
        "at-old",     common::time::format_rfc3339(std::chrono::system_clock::now() + in),
        "us-east-1",  "https://corp.awsapps.com/start",
        "cid",        "secret-1",
        std::nullopt, std::nullopt};
    // Without a refresh token the status check cannot renew and answers with what it read.
    if (with_refresh) t.refresh_token = "rt-old";
    EXPECT_TRUE(aws::sso::write_token_cache("corp", t, std::nullopt).ok());
    return t.expires_at;
  }
};

TEST_F(SsoStatusCommands, FreshTokensAndNonSsoProfilesNeedNoService) {
  // A profile without SSO needs no login, and there is no expiry to report.
  EXPECT_EQ(ok_of("check_sso_status", "static"), (Json{{"needsLogin", false}, {"expiresAt", nullptr}}));
  EXPECT_EQ(ok_of("check_sso_status", "dev"), (Json{{"needsLogin", true}, {"expiresAt", nullptr}}));
  const std::string fresh = write_cache(std::chrono::hours(1));
  EXPECT_EQ(ok_of("check_sso_status", "dev"), (Json{{"needsLogin", false}, {"expiresAt", fresh}}));
  // Ten seconds left already counts as needing a login, although the expiry has not passed.
  const std::string stale = write_cache(std::chrono::seconds(10), /*with_refresh=*/false);
  EXPECT_EQ(ok_of("check_sso_status", "dev"), (Json{{"needsLogin", true}, {"expiresAt", stale}}));
  // The stale token had no refresh token, so even that check sent no request.
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_EQ(error_of("check_sso_status", "x"), "Profile 'x' not found");
}

TEST_F(SsoStatusCommands, RefreshKeepsTheOldRefreshTokenWhenNoneReturns) {
  write_cache(std::chrono::seconds(10));
  set_token_reply(StubReply(200, R"({"accessToken":"at-new","expiresIn":7200})", kJson));
  auto r = call("check_sso_status", "dev");
  ASSERT_TRUE(r.ok) << r.payload;
  Json file = Json::parse(slurp(cache_file("corp")));
  // Compared as text to fix the key order and to show `refreshed`, which the replies without a
  // renewal leave out.
  EXPECT_EQ(r.payload, "{\"needsLogin\":false,\"expiresAt\":" + file["expiresAt"].dump() + ",\"refreshed\":true}");
  EXPECT_EQ(file["accessToken"], "at-new");
  EXPECT_EQ(file["refreshToken"], "rt-old");
  EXPECT_EQ(file["clientSecret"], "secret-1");
  EXPECT_EQ(Json::parse(requests_to("/token").back().body), (Json{{"clientId", "cid"},
                                                                  {"clientSecret", "secret-1"},
                                                                  {"grantType", "refresh_token"},
                                                                  {"refreshToken", "rt-old"}}));
}

TEST_F(SsoStatusCommands, ARefusedRefreshLeavesTheFileAsItWas) {
  const std::string old = write_cache(std::chrono::seconds(10));
  const std::string before = slurp(cache_file("corp"));
  set_token_reply(kind_reply("InvalidGrantException", "refresh token expired"));
  // The refusal is not shown: the reply is the status as read, with the old expiry.
  EXPECT_EQ(ok_of("check_sso_status", "dev"), (Json{{"needsLogin", true}, {"expiresAt", old}}));
  EXPECT_EQ(slurp(cache_file("corp")), before);
  // One request shows that a refresh was tried, and tried once.
  EXPECT_EQ(requests_to("/token").size(), 1u);
}

TEST_F(SsoStatusCommands, SignOutOfOneProfileSignsOutTheSession) {
  write_cache(std::chrono::hours(1));
  EXPECT_EQ(ok_of("check_sso_status", "dev2")["needsLogin"], false);
  EXPECT_EQ(ok_of("sso_sign_out", "dev"), Json(nullptr));
  EXPECT_FALSE(fs::exists(cache_file("corp")));
  for (const char* p : {"dev", "dev2"}) {
    EXPECT_EQ(ok_of("check_sso_status", p), (Json{{"needsLogin", true}, {"expiresAt", nullptr}})) << p;
  }
  EXPECT_EQ(ok_of("sso_sign_out", "dev"), Json(nullptr));  // nothing left to delete
  // With neither a session name nor a start URL no cache file can be named, so this is an error,
  // unlike a file that is already gone.
  EXPECT_EQ(error_of("sso_sign_out", "static"), "Profile has no SSO session name or start URL");
  EXPECT_EQ(error_of("sso_sign_out", "x"), "Profile 'x' not found");
  // Sign-out works on the local file alone, and the status checks after it have no refresh token
  // left to send.
  EXPECT_TRUE(stub_.requests().empty());
}

}  // namespace
}  // namespace quorvane::commands::sso
