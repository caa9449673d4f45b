/*
 * Picks the data source for one call from the profile text. The local prefix leads to a lookup in
 * the database manager with no client built; anything else sends the blocking client build to the
 * runtime's pool and resumes with its result. Either way the policy moves into the service, and a
 * failure comes back as one text.
 */
#include "src/dynamo/resolve.h"

#include "src/aws/client.h"
#include "src/aws/guidance.h"
#include "src/lib/runtime.h"

namespace quorvane::dynamo {

namespace {

using aws::client::DynamoClient;

common::Result<DynamoClient> build(const std::optional<std::string>& profile,
                                   const aws::client::ClientOptions& options) {
  auto target = QV_TRY(aws::client::resolve_target(profile));
  return aws::client::build_client(target, options);
}

std::string client_failure(const std::optional<std::string>& profile, std::string_view cause) {
  std::string text = profile ? fill(kClientWithProfileFailed, {*profile, cause})
                             : fill(kClientFailed, {cause});
  return aws::error::format_user_friendly_error(text);
}

}  // namespace

boost::asio::awaitable<common::Result<DynamoService>> resolve_service_with_manager(
    lib::Runtime& runtime, std::optional<AssistantPolicy> policy,
    const DbManager& db_manager, std::optional<std::string> profile,
    aws::client::ClientOptions client_options) {
  if (profile && profile->starts_with(kLocalDbPrefix)) {
    std::string id = profile->substr(kLocalDbPrefix.size());
    auto db = db_manager.get(id);
    if (!db) co_return common::Err{fill(kNoLocalDatabase, {id})};
    co_return DynamoService::local(runtime, std::move(db), std::move(policy));
  }

  std::optional<common::Result<DynamoClient>> client;
  std::string failure;
  try {
    // The lambda borrows profile and client_options, which live in this coroutine's frame while it
    // waits for the job.
    auto job = runtime.run_blocking(
        [&profile, &client_options] { return build(profile, client_options); });
    client.emplace(co_await std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // An empty optional means the build threw, and a held Result without a value means it failed in
  // the ordinary way; both get the same wording.
  if (!client) co_return common::Err{client_failure(profile, failure)};
  if (!*client) co_return common::Err{client_failure(profile, client->error())};
  co_return DynamoService::cloud(runtime, std::move(*client).value(), std::move(policy));
}

}  // namespace quorvane::dynamo
