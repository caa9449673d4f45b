/*
 * Drives the update commands and the poll loop against a local HTTP server that plays both feed
 * and package host. A typical test sets the server's answer, sends commands through the fixture's
 * driver or starts the checker, and then compares replies, stderr lines, shell events, channel
 * messages and the file on disk. Packages are signed by the minisign program. Tests that change a
 * setting do so on the configuration held by the services, before the fetch or start that reads
 * it. The loop is judged by the number of feed requests and by its log lines.
 */
#include "src/commands/updater/update_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "src/commands/streaming/test_fixture.h"
#include "src/commands/updater/test_support.h"

namespace quorvane::commands::updater {
namespace {

namespace fs = std::filesystem;
using aws::testing::RecordedRequest, aws::testing::StubReply, aws::testing::StubServer;
using commands::testing::MinisignKey, commands::testing::RecordingChannel, commands::testing::VendorFixture,
      commands::testing::eventually, commands::testing::read_file;
using nlohmann::json;

constexpr const char* kPackagePath = "/pkg/quorvane";

// A feed and package server whose answers the test sets.
class Vendor {
 public:
  Vendor()
      : server_([this](const RecordedRequest& r) {
          // Copied under the lock and called outside it, so a test can set a new answer while a
          // request is being served.
          std::function<StubReply(const RecordedRequest&)> h;
          {
            std::lock_guard lock(mu_);
            h = handler_;
          }
          return h ? h(r) : StubReply{204, ""};
        }) {}
  void answer(std::function<StubReply(const RecordedRequest&)> h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> requests() { return server_.requests(); }
  std::size_t feed_requests() {
    std::size_t n = 0;
    // rfind with position 0 is a prefix test, and its bool adds 0 or 1:
    // `/update/linux-x86_64/1.3.0` counts, `/pkg/quorvane` does not.
    for (const auto& r : server_.requests()) n += r.target.rfind("/update/", 0) == 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::function<StubReply(const RecordedRequest&)> handler_;
  // Declared last, so it is built after and destroyed before the mutex and the handler that its
  // callback uses.
  StubServer server_;
};

// Gives each test a fresh server, application and installed file; the two key pairs are made once
// for the whole suite.
class UpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_dir_ = new aws::testing::ScratchDir();
    key_ = new MinisignKey(keys_dir_->path() / "vendor");
    other_key_ = new MinisignKey(keys_dir_->path() / "other");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete keys_dir_;
  }

  void SetUp() override {
    lib::VendorConfig c;
    c.base_address = vendor_.url() + "/";
    c.update_pubkey = key_->setting();
    // The version the feed's answers are measured against: 1.3.0 and 1.2.9 count as nothing new,
    // 1.4.0 and 1.10.0 as updates.
    c.version = "1.3.0";
    // Long enough that a loop polls a second time only in the tests that shorten it.
    c.update_interval = std::chrono::seconds(60);
    c.feed_total_timeout = std::chrono::seconds(5);
    fixture_ = std::make_unique<VendorFixture>(c);
    // A folder of its own, so whatever else turns up in it was left by an install (see
    // leftovers()).
    target_ = fixture_->dir.path() / "bin" / "quorvane";
    fs::create_directories(target_.parent_path());
    std::ofstream(target_, std::ios::binary) << "the installed program";
    ::chmod(target_.c_str(), 0700);
    // The configuration was copied into the fixture; the target is set on that copy.
    fixture_->services.find<lib::VendorConfig>()->install_target = target_;
  }
  // The application goes while the server is still up; its destructor stops the runtime, so no
  // loop runs on into the next test.
  void TearDown() override { fixture_.reset(); }

  // A release of `version` whose package is `body`, signed by `key`.
  json release(const std::string& version, const std::string& body, const MinisignKey& key) {
    // The signature field is the Base64 of the whole .minisig text. `body` is only signed here,
    // not served, so a test can serve other bytes than the signed ones.
    return {{"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2025-03-01T12:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", vendor_.url() + kPackagePath},
                {"signature", common::encoding::encode(key.sign(body))}}}}}};
  }

  // Serves `doc` as the feed and the package as `package`.
  void serve(const json& doc, StubReply package) {
    vendor_.answer([doc, package](const RecordedRequest& r) {
      if (r.target == kPackagePath) return package;
      return StubReply{200, doc.dump()};
    });
  }

  lib::testing::CallReply call(const std::string& name, const std::string& args = "{}") {
    return fixture_->driver->call(name, args);
  }
  // fetch_update with its log lines dropped; whether it succeeded.
  bool fetch_quietly() {
    ::testing::internal::CaptureStderr();
    const bool ok = call("fetch_update").ok;
    ::testing::internal::GetCapturedStderr();
    return ok;
  }
  // install_update reporting to a new channel `id`: the reply and the channel.
  std::pair<lib::testing::CallReply, std::shared_ptr<RecordingChannel>> install_on_channel(std::uint32_t id) {
    auto ch = std::make_shared<RecordingChannel>(id);
    fixture_->driver->add_channel(ch);
    // For id 7 the arguments read {"onEvent":7}; the channel is added first, since the command
    // looks it up by that id.
    auto reply = call("install_update", R"({"onEvent":)" + std::to_string(id) + "}");
    return {std::move(reply), std::move(ch)};
  }

  // Names beside the target in its folder, without searching deeper; an empty list means that no
  // temporary file was left behind.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(target_.parent_path())) {
      if (e.path() != target_) out.push_back(e.path().filename().string());
    }
    return out;
  }

  static aws::testing::ScratchDir* keys_dir_;
  static MinisignKey* key_;
  static MinisignKey* other_key_;
  Vendor vendor_;
  std::unique_ptr<VendorFixture> fixture_;
  fs::path target_;
};

aws::testing::ScratchDir* UpdateTest::keys_dir_ = nullptr;
MinisignKey* UpdateTest::key_ = nullptr;
MinisignKey* UpdateTest::other_key_ = nullptr;

// Runs a table of feed answers through fetch_update and checks three outputs for each: the reply,
// the exact stderr text, and the pending metadata, which must equal the reply.
TEST_F(UpdateTest, FeedAnswersBecomeMetadataAndDiagnostics) {
  struct Case {
    const char* name;
    StubReply reply;
    std::string payload;  // the fetch_update reply
    std::vector<std::string> lines;
  };
  const std::string url = vendor_.url() + kPackagePath;
  const std::string none = "[update-check] plugin returned None (server 204 or semver says up-to-date)";
  // A fetch does not verify the signature, so `x` will do. 1.10.0 beats 1.3.0 because 10 and 3
  // compare as numbers. The last row shows the date format: 08:05:09.250-05:00 becomes 8:05:09.25
  // -05:00:00, with the hour unpadded, the trailing zero cut and the offset not turned into UTC.
  const std::vector<Case> cases = {
      {"204", {204, ""}, "null", {none}},
      {"same version", {200, json{{"version", "1.3.0"}, {"url", url}, {"signature", "x"}}.dump()}, "null", {none}},
      {"older version", {200, json{{"version", "1.2.9"}, {"url", url}, {"signature", "x"}}.dump()}, "null", {none}},
      {"top-level url, no notes or date",
       {200, json{{"version", "1.10.0"}, {"url", url}, {"signature", "x"}}.dump()},
       R"({"version":"1.10.0","currentVersion":"1.3.0","date":null,"body":null})",
       {"[update-check] update available: 1.3.0 -> 1.10.0 (body: 0 chars)"}},
      {"platform entry, notes and date",
       {200, json{{"version", "1.4.0"},
                  {"notes", "Faster scans"},
                  {"pub_date", "2025-03-01T12:00:00Z"},
                  {"platforms", {{"darwin-aarch64", {{"url", "x"}, {"signature", "y"}}},
                                 {"linux-x86_64", {{"url", url}, {"signature", "x"}}}}}}
                  .dump()},
       R"({"version":"1.4.0","currentVersion":"1.3.0","date":"2025-03-01 12:00:00.0 +00:00:00","body":"Faster scans"})",
       {"[update-check] update available: 1.3.0 -> 1.4.0 (body: 12 chars)"}},
      {"offset kept",
       {200, json{{"version", "1.4.0"}, {"pub_date", "2025-03-01T08:05:09.250-05:00"}, {"url", url}, {"signature", "x"}}.dump()},
       R"({"version":"1.4.0","currentVersion":"1.3.0","date":"2025-03-01 8:05:09.25 -05:00:00","body":null})",
       {"[update-check] update available: 1.3.0 -> 1.4.0 (body: 0 chars)"}},
  };
  for (const auto& c : cases) {
    vendor_.answer([r = c.reply](const RecordedRequest&) { return r; });
    ::testing::internal::CaptureStderr();
    auto reply = call("fetch_update");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reply.ok) << c.name << ": " << reply.payload;
    EXPECT_EQ(reply.payload, c.payload) << c.name;
    std::string expected = "[update-check] current_version: 1.3.0\n";
    for (const auto& l : c.lines) expected += l + "\n";
    EXPECT_EQ(err, expected) << c.name;
    EXPECT_EQ(call("get_pending_update_metadata").payload, c.payload) << c.name;
  }
  auto reqs = vendor_.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].target, "/update/linux-x86_64/1.3.0");
  EXPECT_EQ(reqs[0].method, "GET");
}

// A failed fetch must leave the stored update alone, while a good answer with nothing new must
// clear it.
TEST_F(UpdateTest, FeedFailuresKeepThePendingUpdate) {
  serve(release("1.4.0", "pkg", *key_), StubReply{200, "pkg"});
  ASSERT_TRUE(call("fetch_update").ok);
  const std::string stored = call("get_pending_update_metadata").payload;
  ASSERT_NE(stored, "null");

  struct Case {
    StubReply reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{503, "down"}, "the update feed answered with status 503 Service Unavailable"},
      {{200, "not json"}, "the update feed's release document is unreadable: "},
      {{200, R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})"},
       "the update feed's release document is unreadable: the release offers no package for linux-x86_64"},
  };
  for (const auto& c : cases) {
    vendor_.answer([r = c.reply](const RecordedRequest&) { return r; });
    ::testing::internal::CaptureStderr();
    auto reply = call("fetch_update");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(reply.ok);
    std::string got = json::parse(reply.payload).get<std::string>();
    // Only the start is compared, since further detail may follow the colon of the
    // unreadable-document message.
    EXPECT_EQ(got.rfind(c.text, 0), 0u) << got;
    EXPECT_EQ(err, "[update-check] current_version: 1.3.0\n[update-check] updater error: " + got + "\n");
    EXPECT_EQ(call("get_pending_update_metadata").payload, stored);
  }

  // A feed that finds nothing empties what was stored.
  vendor_.answer([](const RecordedRequest&) { return StubReply{204, ""}; });
  EXPECT_EQ(call("fetch_update").payload, "null");
  EXPECT_EQ(call("get_pending_update_metadata").payload, "null");
  auto ch = std::make_shared<RecordingChannel>(1);
  fixture_->driver->add_channel(ch);
  EXPECT_EQ(call("install_update", R"({"onEvent":1})").payload, R"("there is no pending update")");
  EXPECT_TRUE(ch->texts().empty());
}

// The limit is lowered from the 5 seconds of SetUp to 300 ms, and running into it must come back
// as an ordinary error reply.
TEST_F(UpdateTest, FeedTimesOutInsteadOfHanging) {
  fixture_->services.find<lib::VendorConfig>()->feed_total_timeout = std::chrono::milliseconds(300);
  vendor_.answer([](const RecordedRequest&) { return StubReply{204, "", {}, 5000}; });
  ::testing::internal::CaptureStderr();
  auto reply = call("fetch_update");
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.payload, json("could not reach the update feed: request has timed out").dump());
}

// With a 50 ms interval, the 300 ms after the event leave room for about six more polls; one feed
// request in total shows that the loop ended with its find.
TEST_F(UpdateTest, LoopAnnouncesOnceAndStops) {
  fixture_->services.find<lib::VendorConfig>()->update_interval = std::chrono::milliseconds(50);
  serve(release("1.4.0", "pkg", *key_), StubReply{200, "pkg"});
  ::testing::internal::CaptureStderr();
  fixture_->checker->start(*fixture_->app, fixture_->config_now(), fixture_->pending);
  ASSERT_TRUE(eventually([&] { return !fixture_->shell.events().empty(); }));
  // The loop writes its log line after the emit, so the pause also lets that line reach stderr
  // before the capture ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string err = ::testing::internal::GetCapturedStderr();

  auto events = fixture_->shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "");
  EXPECT_EQ(events[0].name, "update-available");
  EXPECT_EQ(events[0].payload_json,
            R"({"version":"1.4.0","currentVersion":"1.3.0","date":"2025-03-01 12:00:00.0 +00:00:00","body":"Fixes"})");
  EXPECT_EQ(vendor_.feed_requests(), 1u);
  EXPECT_NE(err.find("[update-check] emitted update-available event, stopping poll loop\n"), std::string::npos);
  EXPECT_EQ(call("get_pending_update_metadata").payload, events[0].payload_json);
}

TEST_F(UpdateTest, LoopRetriesAfterTheIntervalAndIsDismissedWhileWaiting) {
  fixture_->services.find<lib::VendorConfig>()->update_interval = std::chrono::milliseconds(50);
  vendor_.answer([](const RecordedRequest&) { return StubReply{500, "boom"}; });
  ::testing::internal::CaptureStderr();
  fixture_->checker->start(*fixture_->app, fixture_->config_now(), fixture_->pending);
  // Three requests can only come from retries after failed checks, so an error does not end the
  // loop.
  ASSERT_TRUE(eventually([&] { return vendor_.feed_requests() >= 3; }));
  EXPECT_EQ(call("dismiss_update_check").payload, "null");
  // Gives a check already under way at the dismissal time to finish, so that `after` is final; the
  // next 200 ms would hold about four more polls.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t after = vendor_.feed_requests();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(vendor_.feed_requests(), after);
  EXPECT_NE(err.find("[update-check] poll error (will retry): the update feed answered with status 500 "
                     "Internal Server Error\n"),
            std::string::npos);
  EXPECT_NE(err.find("[update-check] poll loop dismissed\n"), std::string::npos);
  // A second dismissal changes nothing.
  EXPECT_EQ(call("dismiss_update_check").payload, "null");
}

TEST_F(UpdateTest, DismissWithALongWaitEndsTheLoopAtOnce) {
  vendor_.answer([](const RecordedRequest&) { return StubReply{204, ""}; });
  ::testing::internal::CaptureStderr();
  fixture_->checker->start(*fixture_->app, fixture_->config_now(), fixture_->pending);
  ASSERT_TRUE(eventually([&] { return vendor_.feed_requests() == 1; }));
  // The request is counted before the loop has dealt with the answer; the pause lets it get into
  // its timer wait, which is the state this test is about.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fixture_->checker->stop();
  // The wait is a minute long; the stop ends it at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[update-check] poll loop dismissed\n"), std::string::npos) << err;
  EXPECT_EQ(vendor_.feed_requests(), 1u);
}

// The loop looks at the result before the stop flag, so a find made by a check that was already
// running is still stored and announced.
TEST_F(UpdateTest, DismissDuringAFindingCheckStillAnnounces) {
  auto doc = release("1.4.0", "pkg", *key_);
  std::atomic<bool> asked{false};
  vendor_.answer([&, doc](const RecordedRequest&) {
    asked = true;
    return StubReply{200, doc.dump(), {}, 300};
  });
  ::testing::internal::CaptureStderr();
  fixture_->checker->start(*fixture_->app, fixture_->config_now(), fixture_->pending);
  // Once the server has the request the check is under way, so the dismissal falls within it.
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  EXPECT_EQ(call("dismiss_update_check").payload, "null");
  ASSERT_TRUE(eventually([&] { return !fixture_->shell.events().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fixture_->shell.events().size(), 1u);
  EXPECT_EQ(err.find("dismissed"), std::string::npos);
  EXPECT_EQ(vendor_.feed_requests(), 1u);
}

// Installs four packages in turn and follows each from the channel messages to the file on disk:
// Started once with the length if known, Progress lengths that add up to the package, Finished
// last.
TEST_F(UpdateTest, InstallStreamsVerifiesAndReplacesTheTarget) {
  // 300 * 1024 + 17 is 307217 bytes, not a round block size, so a lost or doubled tail would show
  // in the sum.
  const std::string body(300 * 1024 + 17, 'q');
  struct Case {
    const char* name;
    std::string body;
    StubReply package;
    bool chunked;
  };
  std::vector<Case> cases = {
      {"content length", body, StubReply{200, body}, false},
      {"chunked", "abc", StubReply{}, true},
      {"empty", "", StubReply{200, ""}, false},
      {"legacy signature", "legacy body", StubReply{200, "legacy body"}, false},
  };
  // Index 1 is the `chunked` row, so the order of the table matters here. Without a content length
  // the Started message carries null.
  cases[1].package.chunks = {"a", "bc"};
  for (const auto& c : cases) {
    // The case before left its own package here; each one starts from the old program again.
    std::ofstream(target_, std::ios::binary | std::ios::trunc) << "the installed program";
    json doc = release("1.4.0", c.body, *key_);
    if (std::string(c.name) == "legacy signature") {
      // release() signs with the prehash; this puts a signature over the plain bytes in its place,
      // which must be accepted too.
      doc["platforms"]["linux-x86_64"]["signature"] = common::encoding::encode(key_->sign(c.body, true));
    }
    serve(doc, c.package);
    ASSERT_TRUE(fetch_quietly()) << c.name;
    auto [reply, ch] = install_on_channel(7);
    EXPECT_TRUE(reply.ok) << c.name << ": " << reply.payload;
    EXPECT_EQ(reply.payload, "null");

    auto msgs = ch->messages();
    ASSERT_FALSE(msgs.empty()) << c.name;
    EXPECT_EQ(msgs.back(), json({{"event", "Finished"}})) << c.name;
    // Started comes with the first chunk, and an empty package has none, so Finished stands alone.
    if (c.body.empty()) {
      EXPECT_EQ(msgs.size(), 1u) << c.name;
    } else {
      EXPECT_EQ(msgs[0]["event"], "Started") << c.name;
      json expected_length = c.chunked ? json(nullptr) : json(c.body.size());
      EXPECT_EQ(msgs[0]["data"]["contentLength"], expected_length) << c.name;
      std::size_t sum = 0;
      // Skips Started in front and Finished at the end: of five messages, those at 1 to 3 are
      // Progress.
      for (std::size_t i = 1; i + 1 < msgs.size(); ++i) {
        EXPECT_EQ(msgs[i]["event"], "Progress");
        sum += msgs[i]["data"]["chunkLength"].get<std::size_t>();
      }
      EXPECT_EQ(sum, c.body.size()) << c.name;
      EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(), [](const json& m) { return m["event"] == "Started"; }), 1);
    }
    EXPECT_EQ(read_file(target_), c.body) << c.name;
    struct stat st;
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // SetUp made the file 0700, so in the first case 0755 shows that the install sets the mode
    // itself.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
    EXPECT_EQ(call("get_pending_update_metadata").payload, "null");
  }
  auto reqs = vendor_.requests();
  EXPECT_EQ(reqs.back().target, kPackagePath);
  EXPECT_EQ(reqs.back().header("accept"), "application/octet-stream");
}

// Three packages must be refused, each with its own expected message, and the target and its
// folder must come out unchanged; a download answered with 404 follows.
TEST_F(UpdateTest, BadDownloadsAndSignaturesLeaveTheTargetAlone) {
  const std::string body = "the new program";
  const std::string good_sig = key_->sign(body);
  // The key id sits in bytes 2..9 of the signature line.
  std::string wrong_id_sig;
  {
    std::istringstream in(good_sig);
    std::string l1, l2, rest, line;
    std::getline(in, l1);
    // The second line holds the Base64 signature; the other lines are put back unchanged.
    std::getline(in, l2);
    while (std::getline(in, line)) rest += line + "\n";
    std::string raw = common::encoding::decode(l2).value();
    // Flips the lowest bit of the first id byte and leaves the signature bytes as they were, so
    // the id is all that differs.
    raw[2] = static_cast<char>(raw[2] ^ 0x01);
    wrong_id_sig = l1 + "\n" + common::encoding::encode(raw) + "\n" + rest;
  }
  std::string flipped = body;
  // Index 3 of `the new program` is the space, 0x20, which becomes 0x00; the length stays 15, so
  // the size cannot give the change away.
  flipped[3] = static_cast<char>(flipped[3] ^ 0x20);

  struct Case {
    const char* name;
    std::string served;
    std::string sig;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"another key", body, other_key_->sign(body), "the update was signed with another key"},
      {"flipped byte", flipped, good_sig, "the update's signature does not match its contents"},
      {"wrong key id", body, wrong_id_sig, "the update was signed with another key"},
  };
  for (const auto& c : cases) {
    // The minisign program has to refuse the same pair, so the updater's verdict is checked
    // against it.
    EXPECT_FALSE(key_->minisign_accepts(c.served, c.sig)) << c.name;
    json doc = release("1.4.0", body, *key_);
    doc["platforms"]["linux-x86_64"]["signature"] = common::encoding::encode(c.sig);
    serve(doc, StubReply{200, c.served});
    ASSERT_TRUE(fetch_quietly());
    auto [reply, ch] = install_on_channel(3);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.payload, json(c.text).dump()) << c.name;
    EXPECT_EQ(read_file(target_), "the installed program") << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
  // The untouched pair passes, so the refusals above come from the changes and not from the setup.
  EXPECT_TRUE(key_->minisign_accepts(body, good_sig));

  // A 404: the reason phrase, and the update is gone for the next try.
  serve(release("1.4.0", body, *key_), StubReply{404, "gone"});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call("fetch_update").ok);
  ::testing::internal::GetCapturedStderr();
  auto ch = std::make_shared<RecordingChannel>(4);
  fixture_->driver->add_channel(ch);
  EXPECT_EQ(call("install_update", R"({"onEvent":4})").payload,
            R"("Download request failed with status: 404 Not Found")");
  // No chunk was reported, so not even Started was sent.
  EXPECT_TRUE(ch->texts().empty());
  EXPECT_EQ(call("install_update", R"({"onEvent":4})").payload, R"("there is no pending update")");
  EXPECT_EQ(read_file(target_), "the installed program");
  EXPECT_TRUE(leftovers().empty());
}

// take() hands the update to one of the two calls; the other finds the store empty, whichever
// thread comes first.
TEST_F(UpdateTest, TwoInstallsAtOnceInstallOnce) {
  const std::string body = "the new program";
  serve(release("1.4.0", body, *key_), StubReply{200, body, {}, 200});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call("fetch_update").ok);
  ::testing::internal::GetCapturedStderr();
  auto a = std::make_shared<RecordingChannel>(1);
  auto b = std::make_shared<RecordingChannel>(2);
  fixture_->driver->add_channel(a);
  fixture_->driver->add_channel(b);
  lib::testing::CallReply ra, rb;
  std::thread t1([&] { ra = call("install_update", R"({"onEvent":1})"); });
  std::thread t2([&] { rb = call("install_update", R"({"onEvent":2})"); });
  t1.join();
  t2.join();
  // Different values mean exactly one success; the next line then picks the loser's reply.
  EXPECT_NE(ra.ok, rb.ok);
  EXPECT_EQ((ra.ok ? rb : ra).payload, R"("there is no pending update")");
  EXPECT_EQ(read_file(target_), body);
}

TEST_F(UpdateTest, StallingDownloadIsAbortedBelowTheSpeedFloor) {
  auto* c = fixture_->services.find<lib::VendorConfig>();
  // Set before the fetch: install_update is given no configuration, so the limit has to be known
  // by the time the update is stored.
  c->download_low_speed_time = std::chrono::seconds(1);
  const std::string body(4096, 'z');
  StubReply stalled{200, body};
  // The stall far outlasts the low-speed time, 8000 ms against 1000.
  stalled.stall_ms = 8000;
  serve(release("1.4.0", body, *key_), stalled);
  ASSERT_TRUE(fetch_quietly());
  auto [reply, ch] = install_on_channel(5);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.payload, json("the update download failed: request has timed out").dump());
  EXPECT_EQ(read_file(target_), "the installed program");
  EXPECT_TRUE(leftovers().empty());
}

// Calls Updater::build directly with a configuration of its own, so the two settings in each row
// decide which error comes back.
TEST_F(UpdateTest, UnusableConfigurationFailsBeforeAnyRequest) {
  struct Case {
    std::string base, key, text;
  };
  const std::vector<Case> cases = {
      {"", "k", "the update feed address is not configured"},
      {"http://127.0.0.1:1", "", "the update public key is not configured"},
      {"http://127.0.0.1:1", "bm90IGEga2V5", "the update public key is unusable: "},
  };
  for (const auto& c : cases) {
    lib::VendorConfig cfg;
    cfg.base_address = c.base;
    cfg.update_pubkey = c.key;
    auto u = Updater::build(cfg);
    ASSERT_FALSE(u);
    // The third text ends in a colon with the reason after it, so only the beginning is compared.
    EXPECT_EQ(u.error().rfind(c.text, 0), 0u) << u.error();
  }
  EXPECT_TRUE(vendor_.requests().empty());
}

}  // namespace
}  // namespace quorvane::commands::updater
