/*
 * Drives the update and describe operations through a real in-memory Database and compares their
 * outcomes as text. Each test starts with a fresh table Orders whose setting is disabled. Updates
 * are checked from two sides: by what describe answers and by the columns read straight from the
 * store. Within a test the order of the calls matters, since an update is judged against the
 * setting that earlier ones left.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/actions/ttl/records.h"
#include "engine/actions/ttl/test_settings.h"
#include "engine/database.h"
#include "engine/database_testing.h"

namespace tessaloy::actions {
namespace {

using settings_testing::outcome;

// outcome() puts the exception's name before the message, so the expected texts begin with it too.
constexpr const char* kOtherName =
    "ValidationException: TimeToLive is already enabled with a different attribute name";
constexpr const char* kEmptyName =
    "ValidationException: 1 validation error detected: Value '' at "
    "'timeToLiveSpecification.attributeName' failed to satisfy constraint: Member must have "
    "length greater than or equal to 1";

// The test framework builds a new fixture object for each test, so db_ and its table are not
// shared between tests.
class TimeToLive : public ::testing::Test {
 protected:
  void SetUp() override { settings_testing::create_table(db_, "Orders"); }

  std::string update(const std::string& table, const std::string& attribute, bool enabled) {
    UpdateTimeToLiveRequest r;
    r.table_name = table;
    r.time_to_live_specification = {attribute, enabled};
    return outcome(db_.update_time_to_live(r));
  }
  std::string describe(const std::string& table) {
    return outcome(db_.describe_time_to_live(DescribeTimeToLiveRequest{table}));
  }
  // The stored columns, read back past the metadata cache.
  std::string stored_columns() {
    // Folds both columns into one text, attribute before flag: expires/1 when enabled, <null>/0
    // when no attribute is stored.
    return db_
        .with_storage_for_testing([](storage::Storage& s) -> errors::Result<std::string> {
          // Reading through m relies on the row being there, which holds because SetUp creates
          // Orders.
          auto m = QV_TRY(s.get_table_metadata("Orders"));
          return m->ttl_attribute.value_or("<null>") + "/" + (m->ttl_enabled ? "1" : "0");
        })
        .value();
  }

  Database db_ = Database::memory().value();
};

TEST_F(TimeToLive, NewTableIsDisabled) {
  EXPECT_EQ(describe("Orders"), R"(OK {"TimeToLiveDescription":{"TimeToLiveStatus":"DISABLED"}})");
}

// Walks one table through a whole cycle: enabled with expires, enabled again, refused under two
// other names, disabled, then enabled with ttl.
TEST_F(TimeToLive, EnableDescribeReenableAndDisable) {
  EXPECT_EQ(update("Orders", "expires", true),
            R"(OK {"TimeToLiveSpecification":{"AttributeName":"expires","Enabled":true}})");
  EXPECT_EQ(describe("Orders"),
            R"(OK {"TimeToLiveDescription":{"TimeToLiveStatus":"ENABLED","AttributeName":"expires"}})");
  // The same name again is accepted; another name is not, and changes nothing.
  EXPECT_EQ(update("Orders", "expires", true),
            R"(OK {"TimeToLiveSpecification":{"AttributeName":"expires","Enabled":true}})");
  EXPECT_EQ(update("Orders", "ttl", true), kOtherName);
  EXPECT_EQ(update("Orders", "Expires", true), kOtherName);  // byte-wise comparison
  // Read from the store itself, so a refused name that had been written anyway would show here.
  EXPECT_EQ(stored_columns(), "expires/1");
  // Disabling with any name is accepted, answers the request's own TimeToLiveSpecification and
  // forgets the stored name.
  EXPECT_EQ(update("Orders", "whatever", false),
            R"(OK {"TimeToLiveSpecification":{"AttributeName":"whatever","Enabled":false}})");
  EXPECT_EQ(stored_columns(), "<null>/0");
  EXPECT_EQ(describe("Orders"), R"(OK {"TimeToLiveDescription":{"TimeToLiveStatus":"DISABLED"}})");
  // After disabling, a new name may be enabled.
  EXPECT_EQ(update("Orders", "ttl", true),
            R"(OK {"TimeToLiveSpecification":{"AttributeName":"ttl","Enabled":true}})");
  EXPECT_EQ(describe("Orders"),
            R"(OK {"TimeToLiveDescription":{"TimeToLiveStatus":"ENABLED","AttributeName":"ttl"}})");
}

// Disabling needs no earlier setting: x comes back in the answer but is not stored.
TEST_F(TimeToLive, DisablingWhenNeverEnabledIsAccepted) {
  EXPECT_EQ(update("Orders", "x", false),
            R"(OK {"TimeToLiveSpecification":{"AttributeName":"x","Enabled":false}})");
  EXPECT_EQ(stored_columns(), "<null>/0");
}

// Some requests here carry two faults at once, and the message that comes back tells which check
// ran first.
TEST_F(TimeToLive, ChecksComeInOrderAndBeforeTheTableLookup) {
  // The attribute name is checked before the table is looked up.
  EXPECT_EQ(update("Missing", "", true), kEmptyName);
  // Disabling does not waive the name: an empty one is refused even though it would not be stored.
  EXPECT_EQ(update("Orders", "", false), kEmptyName);
  EXPECT_EQ(update("Missing", "expires", true),
            "ResourceNotFoundException: Requested resource not found: Table: Missing not found");
  EXPECT_EQ(describe("Missing"),
            "ResourceNotFoundException: Requested resource not found: Table: Missing not found");
  // The table name is checked first of all, by the shared table-name rules.
  auto bad = db_.update_time_to_live(UpdateTimeToLiveRequest{"a b", {"", true}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), errors::ErrorKind::Validation);
  // Finding tableName in the text shows that the empty attribute name, also wrong in this request,
  // was not the fault reported.
  EXPECT_NE(bad.error().fmt().find("tableName"), std::string::npos) << bad.error().fmt();
  auto bad_describe = db_.describe_time_to_live(DescribeTimeToLiveRequest{"a b"});
  ASSERT_FALSE(bad_describe);
  // Equal texts show that both operations refuse a table name by the same rules.
  EXPECT_EQ(bad_describe.error().fmt(), bad.error().fmt());
}

}  // namespace
}  // namespace tessaloy::actions
