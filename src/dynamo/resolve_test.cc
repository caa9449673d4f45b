/*
 * Drives resolve_service_with_manager through its local branch, its cloud branch and its client
 * failures. The coroutines run on a small runtime, with an in-memory map in place of the real
 * database manager and a loopback stub as the cloud endpoint. The tests that build clients start
 * from a cleaned AWS environment and set what each case needs, since the outcome depends on it.
 */
#include "src/dynamo/resolve.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "engine/database.h"
#include "src/aws/client.h"
#include "src/aws/guidance.h"
#include "src/aws/test_support.h"
#include "src/lib/testing/run_task.h"

namespace quorvane::dynamo {
namespace {

using aws::testing::RecordedRequest;
using aws::testing::StubReply;
using aws::testing::StubServer;

template <class T>
T run_now(lib::Runtime& rt, boost::asio::awaitable<T> task) {
  return lib::testing::run_task(rt, std::move(task), std::chrono::seconds(20));
}

class FakeDbManager : public dynamo::DbManager {
 public:
  // An unknown id gives a null pointer, which the resolver turns into its error text.
  std::shared_ptr<tessaloy::Database> get(const std::string& id) const override {
    auto it = dbs.find(id);
    return it == dbs.end() ? nullptr : it->second;
  }
  std::map<std::string, std::shared_ptr<tessaloy::Database>> dbs;
};

// Expected texts go through the same formatter as the real ones, so these tests pin the cause and
// not the guidance wording.
std::string guided(const std::string& s) { return aws::error::format_user_friendly_error(s); }

TEST(ResolveService, LocalDatabasesById) {
  lib::Runtime rt{lib::Runtime::Options{1, 1}};
  FakeDbManager dbs;
  auto db = tessaloy::Database::memory();
  ASSERT_TRUE(db);
  dbs.dbs["abc"] = std::make_shared<tessaloy::Database>(std::move(*db));

  auto svc = run_now(rt, resolve_service_with_manager(rt, std::nullopt, dbs, "localdb:abc"));
  ASSERT_TRUE(svc) << svc.error();
  EXPECT_TRUE(svc->is_local());
  EXPECT_EQ(svc->database(), dbs.dbs["abc"]);
  EXPECT_FALSE(svc->policy());

  dynamo::AssistantPolicy policy{"localdb:abc", true, dynamo::Access::ReadOnly};
  auto with = run_now(rt, resolve_service_with_manager(rt, policy, dbs, "localdb:abc"));
  ASSERT_TRUE(with);
  ASSERT_TRUE(with->policy());
  EXPECT_EQ(with->policy()->source_id, "localdb:abc");
  // The policy must reach the service's guard, which refuses a write under read-only access.
  EXPECT_EQ(with->guard(dynamo::DynamoOp::PutItem).error(), dynamo::kReadOnly);

  // Ids compare exactly, and the text is not rewritten.
  for (std::string id : {"ABC", "", "abc "}) {
    auto missing = run_now(rt, resolve_service_with_manager(rt, std::nullopt, dbs, "localdb:" + id));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No local database with id '" + id + "'");
  }
}

TEST(ResolveService, CloudClientsBuiltPerCall) {
  auto env = aws::testing::clean_aws_env();
  lib::Runtime rt{lib::Runtime::Options{1, 1}};
  FakeDbManager dbs;
  StubServer stub([](const RecordedRequest&) { return StubReply{200, R"({"TableNames":["x"]})"}; });

  // The prefix here is local:, not localdb:, so the profile takes the cloud branch and the rest of
  // it is the endpoint.
  auto svc = run_now(rt, resolve_service_with_manager(rt, std::nullopt, dbs, "local:" + stub.url()));
  ASSERT_TRUE(svc) << svc.error();
  EXPECT_FALSE(svc->is_local());
  auto names = run_now(rt, svc->list_tables());
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"x"});

  // No profile: the environment's endpoint.
  env.set("DYNAMODB_LOCAL_ENDPOINT", stub.url());
  auto from_env = run_now(rt, resolve_service_with_manager(rt, std::nullopt, dbs, std::nullopt));
  ASSERT_TRUE(from_env) << from_env.error();
  EXPECT_EQ((*from_env->aws_client(dynamo::DynamoOp::ListTables))->endpoint(), stub.url());
  // The one request is the earlier list_tables; building the second client and asking for its
  // endpoint sent nothing to the stub.
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(ResolveService, ClientFailuresInGuidanceForm) {
  auto env = aws::testing::clean_aws_env();
  aws::testing::ScratchDir home;
  env.set("HOME", home.path().string());
  // The config holds one profile, named other, so ghost below has no match.
  home.write(".aws/config", "[profile other]\nregion = eu-west-1\n");
  lib::Runtime rt{lib::Runtime::Options{1, 1}};
  FakeDbManager dbs;

  auto bare = run_now(rt, resolve_service_with_manager(rt, std::nullopt, dbs, "local:"));
  EXPECT_EQ(bare.error(), guided("Failed to initialize AWS client with profile 'local:': Local "
                                 "connection profile has no endpoint URL"));

  auto ghost = run_now(rt, resolve_service_with_manager(rt, std::nullopt, dbs, "ghost"));
  EXPECT_EQ(ghost.error(), guided("Failed to initialize AWS client with profile 'ghost': The "
                                  "config profile (ghost) could not be found"));

  // With no profile the message uses the text without a profile clause, and the endpoint from the
  // environment fails while the client is being set up.
  env.set("DYNAMODB_LOCAL_ENDPOINT", "not a url");
  auto bad_env = run_now(rt, resolve_service_with_manager(rt, std::nullopt, dbs, std::nullopt));
  EXPECT_EQ(bad_env.error(),
            guided("Failed to initialize AWS client: Invalid endpoint URL: expected http:// or "
                   "https:// followed by a host (and no user name)"));
}

}  // namespace
}  // namespace quorvane::dynamo
