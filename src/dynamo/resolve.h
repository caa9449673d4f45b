// Turning a profile string into the data source of one call.
//
//   auto svc = co_await dynamo::resolve_service_with_manager(rt, std::nullopt, dbs, profile);
//   if (!svc) co_return common::Err{svc.error()};
//
// "localdb:ID" gives a service on the open local database of that id; any other profile,
// or none, a service on a cloud client built afresh for it (no client is cached, so changes
// to the shared AWS files count from the next call). The client is built on the blocking
// pool: it reads files and may fetch single sign-on role credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/aws/client_options.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/service.h"

namespace quorvane::lib {
class Runtime;
}

namespace quorvane::dynamo {

// A local database's profile (and the key of its loopback server) is this and its id.
inline constexpr std::string_view kLocalDbPrefix = "localdb:";
inline constexpr std::string_view kClientWithProfileFailed =
    "Failed to initialize AWS client with profile '{}': {}";
inline constexpr std::string_view kClientFailed = "Failed to initialize AWS client: {}";

// The service for `profile`, carrying `policy` (none for user-interface commands), or one
// text: kNoLocalDatabase with the id (as is), or the client texts in guidance form.
// `client_options` steer the cloud client (tests aim it at loopback stubs).
boost::asio::awaitable<common::Result<DynamoService>> resolve_service_with_manager(
    lib::Runtime& runtime, std::optional<AssistantPolicy> policy,
    const DbManager& db_manager, std::optional<std::string> profile,
    aws::client::ClientOptions client_options = {});

}  // namespace quorvane::dynamo
