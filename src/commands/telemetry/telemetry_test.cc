/*
 * Runs telemetry managers against a local stub collector and checks what arrives over HTTP. Most
 * tests follow one path: set the endpoint variable and config_, build a manager, track events,
 * shut it down, then read the collector's requests back as flat records. Shutdown is what pushes
 * the queued events out, so records are read after it. The export policy is also tested by itself,
 * with a processor that stores records in a vector, and the commands are tested through a driver
 * with a real settings file.
 */
#include "src/commands/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/ids/uuid.h"
#include "src/aws/test_support.h"
#include "src/commands/settings/settings.h"
#include "src/commands/updater/test_support.h"

namespace quorvane::commands::telemetry {
namespace {

namespace fs = std::filesystem;
using aws::testing::RecordedRequest, aws::testing::ScopedEnv, aws::testing::StubReply,
      aws::testing::StubServer;
using nlohmann::json;

constexpr const char* kKey = "bG9vcGJhY2stdGVzdC1pbmdlc3Rpb24ta2V5LTAwMA==";

// One exported record as the collector saw it.
struct Seen {
  json resource;  // attribute key -> OTLP value object
  std::string scope;
  json record;
  json attributes;  // key -> OTLP value object
};

// Flattens the nested OTLP bodies into one entry for each log record, with its resource and scope
// copied beside it. Attribute lists become objects, so tests can look values up by key whatever
// their order; a repeated key would keep its last value. A body that is not JSON throws and fails
// the test.
std::vector<Seen> records_of(const std::vector<RecordedRequest>& requests) {
  std::vector<Seen> out;
  for (const auto& r : requests) {
    json body = json::parse(r.body);
    // The body is not const, so an absent "resourceLogs" reads as null and the loop runs zero
    // times.
    for (const auto& rl : body["resourceLogs"]) {
      json res = json::object();
      for (const auto& a : rl["resource"]["attributes"]) res[a["key"].get<std::string>()] = a["value"];
      for (const auto& sl : rl["scopeLogs"]) {
        for (const auto& rec : sl["logRecords"]) {
          json attrs = json::object();
          for (const auto& a : rec["attributes"]) attrs[a["key"].get<std::string>()] = a["value"];
          out.push_back({res, sl["scope"]["name"].get<std::string>(), rec, attrs});
        }
      }
    }
  }
  return out;
}

class TelemetryTest : public ::testing::Test {
 protected:
  TelemetryTest()
      : collector_([](const RecordedRequest&) { return StubReply{200, "{}"}; }),
        env_(aws::testing::clean_aws_env()) {
    // The two extra slashes check that the path is joined cleanly: the first test expects exactly
    // "/v1/logs".
    env_.set(kEndpointVariable, collector_.url() + "//");
    config_.base_address = "http://127.0.0.1:1";  // replaced by TELEMETRY_ENDPOINT
    config_.telemetry_key = kKey;
    // A minute is far longer than a test runs, so the timer does not send a batch and shutdown
    // decides when records leave.
    config_.export_delay = std::chrono::seconds(60);
    config_.export_timeout = std::chrono::milliseconds(1000);
  }

  // Uses config_ and the environment as they stand at the call, so a test changes them first.
  // Managers built in one test share dir_, and with it the installation id file.
  std::shared_ptr<TelemetryManager> manager(std::uint8_t consent) {
    return TelemetryManager::with_policy(dir_.path(), consent, "1.3.0", "macos", config_);
  }

  // Records exported after `m` shuts down.
  std::vector<Seen> flushed(TelemetryManager& m) {
    // Shutdown must come before the read, or queued records would be absent. The result covers
    // whatever collector_ has received so far in the test, not just the records of this manager.
    m.shutdown();
    return records_of(collector_.requests());
  }

  StubServer collector_;
  ScopedEnv env_;
  aws::testing::ScratchDir dir_;
  lib::VendorConfig config_;
};

TEST_F(TelemetryTest, ExportIsOtlpJsonToV1LogsWithKeyResourceAndScope) {
  auto m = manager(kConsentGranted);
  ASSERT_TRUE(m->active());
  m->track("usage", "open_table", json{{"feature", "scan"}, {"count", 3}});
  EXPECT_TRUE(collector_.requests().empty());  // track does no I/O
  auto seen = flushed(*m);
  auto reqs = collector_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/logs");
  EXPECT_EQ(reqs[0].header("x-telemetry-key"), kKey);
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");

  ASSERT_EQ(seen.size(), 1u);
  const Seen& s = seen[0];
  // Values are compared as whole OTLP objects, so a right value under the wrong type key fails
  // too.
  EXPECT_EQ(s.resource["service.name"], json({{"stringValue", "quorvane"}}));
  EXPECT_EQ(s.resource["install_id"], json({{"stringValue", m->install_id()}}));
  EXPECT_EQ(s.resource["session_id"], json({{"stringValue", m->session_id()}}));
  EXPECT_EQ(s.resource["app.version"], json({{"stringValue", "1.3.0"}}));
  EXPECT_EQ(s.resource["os.type"], json({{"stringValue", "macos"}}));
  EXPECT_EQ(s.resource["schema.version"], json({{"stringValue", "3"}}));
  EXPECT_EQ(s.scope, "quorvane-telemetry");
  EXPECT_EQ(s.record["severityNumber"], 9);
  EXPECT_FALSE(s.record.contains("severityText"));
  EXPECT_EQ(s.record["body"], json({{"stringValue", "open_table"}}));
  // OTLP's JSON form writes 64-bit integers as strings, since many JSON readers hold numbers as
  // doubles. The count of 3 below arrives as "3" for the same reason.
  EXPECT_TRUE(s.record["timeUnixNano"].is_string());
  EXPECT_EQ(s.attributes["category"], json({{"stringValue", "usage"}}));
  EXPECT_EQ(s.attributes["action"], json({{"stringValue", "open_table"}}));
  EXPECT_EQ(s.attributes["feature"], json({{"stringValue", "scan"}}));
  EXPECT_EQ(s.attributes["count"], json({{"intValue", "3"}}));
  // A second manager over the same folder starts a session of its own; the installation id is what
  // stays the same between them.
  EXPECT_NE(m->session_id(), manager(kConsentGranted)->session_id());
}

// With consent denied, "usage" is held back while the launch event and a crash with an action
// still leave. A crash with an empty action is held back too. An undecided user is treated like
// one who agreed, apart from the word the launch event reports.
TEST_F(TelemetryTest, ConsentDecidesWhichEventsLeave) {
  const std::vector<std::pair<std::string, std::string>> events = {
      {"usage", "x"}, {"health", "launch"}, {"crash", "x"}, {"crash", ""}};
  struct Case {
    std::uint8_t consent;
    std::vector<bool> sent;
    std::string word;
  };
  const std::vector<Case> cases = {
      {kConsentGranted, {true, true, true, true}, "granted"},
      {kConsentDenied, {false, true, true, false}, "denied"},
      {kConsentUndecided, {true, true, true, true}, "undecided"},
  };
  for (const auto& c : cases) {
    // A collector for each case keeps the records of one consent value out of the next.
    StubServer collector([](const RecordedRequest&) { return StubReply{200, "{}"}; });
    env_.set(kEndpointVariable, collector.url());
    auto m = manager(c.consent);
    for (const auto& [cat, act] : events) m->track(cat, act, std::nullopt);
    m->shutdown();
    auto seen = records_of(collector.requests());
    // Slot i stands for events[i], so the result can be compared with the case's row whatever
    // order the records arrive in.
    std::vector<bool> got(events.size(), false);
    for (const auto& s : seen) {
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (s.attributes["category"]["stringValue"] == events[i].first &&
            s.attributes["action"]["stringValue"] == events[i].second) {
          got[i] = true;
          // The consent word travels on the launch event alone; the other events must not carry
          // it.
          if (events[i].second == "launch") {
            EXPECT_EQ(s.attributes["telemetry_consent"], json({{"stringValue", c.word}}));
          } else {
            EXPECT_FALSE(s.attributes.contains("telemetry_consent"));
          }
        }
      }
    }
    EXPECT_EQ(got, c.sent) << "consent " << int(c.consent);
  }
}

// Sends one event for each rule on metadata, with a different action each time so that the records
// can be told apart afterwards.
TEST_F(TelemetryTest, MetadataIsFilteredCutAndConverted) {
  auto m = manager(kConsentGranted);
  std::string long_text;
  // The text has 250 characters but 375 bytes, which shows what the limit counts. The expected cut
  // keeps 125 "é" and 75 "a": 200 characters in 325 bytes. A limit in bytes would have stopped
  // inside the "é" run.
  for (int i = 0; i < 125; ++i) long_text += "é";  // 2 bytes each
  for (int i = 0; i < 125; ++i) long_text += "a";
  // Exactly at the limit, so it must come through whole.
  std::string exact(200, 'b');
  // "secret" is not an allowed key and is dropped. "telemetry_consent" is allowed as a key, yet a
  // caller's value for it must not appear on an ordinary event.
  m->track("usage", "a", json{{"feature", long_text}, {"secret", "no"}, {"telemetry_consent", "granted"}});
  // The largest unsigned value does not fit a signed 64-bit integer, so it is sent as a double,
  // rounded to 2^64.
  m->track("usage", "b", json{{"feature", exact}, {"count", std::numeric_limits<std::uint64_t>::max()}});
  m->track("usage", "c", json{{"count", -5}, {"feature", true}, {"location", 1.5}});
  // Null, arrays and objects have no scalar form and are left out; the event itself still leaves,
  // with just its category and action.
  m->track("usage", "d", json{{"feature", nullptr}, {"count", json::array({1})}, {"location", json::object()}});
  // The caller claims "denied" while the live consent is granted; the record must report the live
  // value.
  m->track("health", "launch", json{{"telemetry_consent", "denied"}});
  // 1e3 is a double in C++, so it stays a doubleValue although it is a whole number.
  m->track("usage", "e", json{{"error_category", 1e3}});
  auto seen = flushed(*m);
  ASSERT_EQ(seen.size(), 6u);
  std::map<std::string, json> by_action;
  for (const auto& s : seen) by_action[s.attributes["action"]["stringValue"]] = s.attributes;

  std::string cut;
  for (int i = 0; i < 125; ++i) cut += "é";
  cut += std::string(75, 'a');
  EXPECT_EQ(by_action["a"], json({{"category", {{"stringValue", "usage"}}},
                                  {"action", {{"stringValue", "a"}}},
                                  {"feature", {{"stringValue", cut}}}}));
  EXPECT_EQ(by_action["b"]["feature"], json({{"stringValue", exact}}));
  EXPECT_EQ(by_action["b"]["count"], json({{"doubleValue", 18446744073709551615.0}}));
  EXPECT_EQ(by_action["c"]["count"], json({{"intValue", "-5"}}));
  EXPECT_EQ(by_action["c"]["feature"], json({{"boolValue", true}}));
  EXPECT_EQ(by_action["c"]["location"], json({{"doubleValue", 1.5}}));
  EXPECT_EQ(by_action["d"].size(), 2u);
  EXPECT_EQ(by_action["launch"]["telemetry_consent"], json({{"stringValue", "granted"}}));
  EXPECT_EQ(by_action["e"]["error_category"], json({{"doubleValue", 1000.0}}));
}

// A processor that keeps what reaches it.
class KeepingProcessor : public otlp::LogProcessor {
 public:
  // The vector belongs to the test, because the processor itself is handed over by unique_ptr and
  // is out of the test's reach afterwards. It must outlive the processor.
  explicit KeepingProcessor(std::vector<otlp::LogRecord>* kept) : kept_(kept) {}
  void emit(otlp::LogRecord r) override { kept_->push_back(std::move(r)); }
  bool force_flush() override { return true; }
  bool shutdown() override { return true; }
  void set_resource(const otlp::Resource&) override {}

 private:
  std::vector<otlp::LogRecord>* kept_;
};

// Feeds hand-built records straight to the policy processor, bypassing track(). This allows shapes
// that a JSON object cannot give, such as the same key twice. An unknown key here costs the whole
// record, whereas track() merely leaves that key out.
TEST(ExportPolicyProcessorTest, RecordsAreJudgedByTheirOwnAttributes) {
  auto policy = std::make_shared<ExportPolicy>(kConsentDenied);
  std::vector<otlp::LogRecord> kept;
  ExportPolicyProcessor p(std::make_unique<KeepingProcessor>(&kept), policy);
  auto rec = [](otlp::Attributes a) {
    otlp::LogRecord r;
    r.attributes = std::move(a);
    return r;
  };
  using S = std::string;
  struct Case {
    const char* name;
    otlp::Attributes attrs;
    std::uint8_t consent;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"crash passes when denied", {{"category", S("crash")}, {"action", S("x")}}, kConsentDenied, true},
      {"usage dropped when denied", {{"category", S("usage")}, {"action", S("x")}}, kConsentDenied, false},
      {"two categories have no identity", {{"category", S("crash")}, {"category", S("crash")}, {"action", S("x")}}, kConsentDenied, false},
      {"non-string action reads empty", {{"category", S("crash")}, {"action", std::int64_t{1}}}, kConsentDenied, false},
      {"two consent attributes", {{"category", S("usage")}, {"action", S("x")}, {"telemetry_consent", S("a")}, {"telemetry_consent", S("b")}}, kConsentGranted, false},
      {"unknown key", {{"category", S("usage")}, {"action", S("x")}, {"user", S("me")}}, kConsentGranted, false},
      {"allowed keys", {{"category", S("usage")}, {"action", S("x")}, {"feature", S("f")}, {"count", std::int64_t{2}}}, kConsentGranted, true},
  };
  for (const auto& c : cases) {
    kept.clear();
    // The processor shares this policy object, so the new consent applies to the next record
    // without building anything again.
    policy->consent = c.consent;
    p.emit(rec(c.attrs));
    // Checked right after emit, so the decision and the forwarding have to happen within that
    // call.
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(record_event_identity(rec({{"category", S("a")}, {"action", S("b")}})), std::make_pair(S("a"), S("b")));
  // An identity needs both parts: with the action absent, the category is not returned either.
  EXPECT_EQ(record_event_identity(rec({{"category", S("a")}})), std::make_pair(S(), S()));
  EXPECT_TRUE(is_allowed_metadata_key("telemetry_consent"));
  // Keys are matched with case, so "Feature" is not "feature".
  EXPECT_FALSE(is_allowed_metadata_key("Feature"));
}

TEST_F(TelemetryTest, InstallationIdIsKeptOrRemade) {
  const fs::path file = dir_.path() / kInstallIdFile;
  const std::string braced = " {6F9619FF-8B86-D011-B42D-00C04FC964FF}\n";
  // The temporary stream closes at the end of the statement, so the manager opens a complete file.
  std::ofstream(file) << braced;
  // The surrounding white space is trimmed for use, but braces and upper case stay as they were,
  // and the file is not rewritten. Changing the spelling would make one installation look like
  // two.
  EXPECT_EQ(manager(kConsentGranted)->install_id(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(commands::testing::read_file(file), braced);

  // The URN form and the form without hyphens are also accepted and returned unchanged.
  for (const std::string text : {"urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff8b86d011b42d00c04fc964ff"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(manager(kConsentGranted)->install_id(), text);
  }

  // Text that is no UUID is replaced by a new id. That id must reach the file, or each start would
  // count as another installation; the last check builds one more manager to see it read back.
  std::ofstream(file, std::ios::trunc) << "not a uuid";
  auto fresh = manager(kConsentGranted)->install_id();
  EXPECT_TRUE(common::ids::parse(fresh)) << fresh;
  EXPECT_EQ(fresh, common::ids::parse(fresh)->to_string());  // lowercase hyphenated
  EXPECT_EQ(commands::testing::read_file(file), fresh);
  EXPECT_EQ(manager(kConsentGranted)->install_id(), fresh);

  fs::remove(file);
  auto made = manager(kConsentGranted)->install_id();
  EXPECT_EQ(commands::testing::read_file(file), made);
}

TEST_F(TelemetryTest, NothingLeavesAfterShutdownAndASilentCollectorLetsShutdownReturn) {
  auto m = manager(kConsentGranted);
  m->track("usage", "before", std::nullopt);
  m->shutdown();
  // Taken before the second round of calls, so the later comparison shows that neither the late
  // event nor the repeated shutdown sent anything.
  const std::size_t n = collector_.requests().size();
  EXPECT_EQ(n, 1u);
  m->track("usage", "after", std::nullopt);
  m->shutdown();
  EXPECT_FALSE(m->active());
  EXPECT_EQ(collector_.requests().size(), n);

  StubServer silent([](const RecordedRequest&) { return StubReply{200, "{}", {}, 20000}; });
  env_.set(kEndpointVariable, silent.url());
  config_.export_timeout = std::chrono::milliseconds(300);
  auto quiet = manager(kConsentGranted);
  quiet->track("usage", "x", std::nullopt);
  auto start = std::chrono::steady_clock::now();
  quiet->shutdown();
  // The bound is well above the 300 ms export timeout, which leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TelemetryTest, AnUnusableAddressLeavesTelemetryOff) {
  for (const char* endpoint : {"not an address", "ftp://127.0.0.1:1", ""}) {
    env_.set(kEndpointVariable, std::string(endpoint));
    // The configured address is emptied too, so an unusable variable has nothing usable to fall
    // back on.
    config_.base_address = "";
    auto m = manager(kConsentGranted);
    EXPECT_FALSE(m->active()) << endpoint;
    m->track("usage", "x", std::nullopt);  // no effect, no failure
    m->shutdown();
  }
  // The address is good again here, so the empty key alone must keep telemetry off.
  env_.set(kEndpointVariable, collector_.url());
  config_.telemetry_key.clear();
  EXPECT_FALSE(manager(kConsentGranted)->active());
}

TEST_F(TelemetryTest, PendingCrashesBecomeEventsAndAreDeleted) {
  const fs::path crashes = dir_.path() / lib::kCrashFolder;
  fs::create_directories(crashes);
  lib::write_crash_record(dir_.path(), "panic", "src/lib/startup.cc:42");
  std::ofstream(crashes / "b.json") << "not json";
  std::ofstream(crashes / "c.json") << "";
  std::ofstream(crashes / "d.txt") << R"({"error_category":"panic","location":7})";
  // Consent is denied on purpose: crash events have to leave all the same.
  auto m = manager(kConsentDenied);
  flush_pending_crashes(dir_.path(), *m);
  // Four files go in and two events come out, yet the folder ends up empty: files that yield no
  // event are deleted as well, so they are not tried again at the next start.
  EXPECT_TRUE(fs::is_empty(crashes));
  auto seen = flushed(*m);
  ASSERT_EQ(seen.size(), 2u);
  std::vector<json> attrs = {seen[0].attributes, seen[1].attributes};
  // Folder order is not fixed, so the records are sorted by attribute count: the one with a
  // location has four, the other three.
  std::sort(attrs.begin(), attrs.end(), [](const json& a, const json& b) { return a.size() > b.size(); });
  EXPECT_EQ(attrs[0], json({{"category", {{"stringValue", "crash"}}},
                            {"action", {{"stringValue", "native_crash"}}},
                            {"error_category", {{"stringValue", "panic"}}},
                            {"location", {{"stringValue", "src/lib/startup.cc:42"}}}}));
  EXPECT_EQ(attrs[1], json({{"category", {{"stringValue", "crash"}}},
                            {"action", {{"stringValue", "native_crash"}}},
                            {"error_category", {{"stringValue", "panic"}}}}));
  // No folder at all is no failure.
  fs::remove_all(crashes);
  flush_pending_crashes(dir_.path(), *m);
}

TEST_F(TelemetryTest, ConsentCommandsStoreTheChoiceAndTheLiveByteFirst) {
  commands::testing::VendorFixture f(config_);
  auto m = TelemetryManager::with_policy(f.dir.path(), kConsentGranted, "1.3.0", "macos", config_);
  // The commands work on a reference to the manager, so it is put in place before the table is
  // filled.
  f.services.put(m);
  f.fill_command_table();
  auto& d = *f.driver;
  // Nothing has been chosen yet, and null must stay distinct from false.
  EXPECT_EQ(d.call("get_telemetry_consent").payload, "null");
  EXPECT_EQ(d.call("set_telemetry_consent", R"({"enabled":true})").payload, "null");
  EXPECT_EQ(d.call("get_telemetry_consent").payload, "true");
  auto stored = settings::read_settings(f.dir.path() / settings::kSettingsFileName);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->telemetry_consent, true);
  EXPECT_EQ(d.call("set_telemetry_consent", "{}").payload,
            R"("invalid args `enabled` for command `set_telemetry_consent`: command set_telemetry_consent missing required key enabled")");

  // Broken settings make the command fail at its read, after the live consent has changed. The
  // error reply and the denied consent checked below must therefore hold together.
  std::ofstream(f.dir.path() / settings::kSettingsFileName, std::ios::trunc) << "{ broken";
  auto r = d.call("set_telemetry_consent", R"({"enabled":false})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(json::parse(r.payload).get<std::string>().rfind("Failed to parse settings: ", 0), 0u) << r.payload;
  EXPECT_EQ(m->consent(), kConsentDenied);
  // The usage event is dropped under the denied consent but still answers null; the crash after it
  // is the one record the collector gets.
  EXPECT_EQ(d.call("track_telemetry_event", R"({"category":"usage","action":"x"})").payload, "null");
  EXPECT_EQ(d.call("track_telemetry_event", R"({"category":"crash","action":"x","metadata":{"location":"a.ts:1"}})").payload, "null");
  auto seen = flushed(*m);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].attributes["category"], json({{"stringValue", "crash"}}));
  // After shutdown the command still answers null.
  EXPECT_EQ(d.call("track_telemetry_event", R"({"category":"usage","action":"x"})").payload, "null");
}

}  // namespace
}  // namespace quorvane::commands::telemetry
