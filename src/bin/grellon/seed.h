// grellon's body: choose the endpoint from the environment, build the client, recreate
// "test-table" and put the three sample items, reporting each step.
//
// The client always signs with the placeholder credentials and grellon reads no AWS_*
// variable and no shared AWS file: the table is deleted unconditionally, so an endpoint
// aimed at the cloud by mistake must be refused there rather than reached with the user's
// own keys. Every DynamoDB-compatible local server accepts the placeholder keys.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "src/aws/client.h"
#include "src/aws/error.h"

namespace quorvane::grellon {

// Reads one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
using Sleep = std::function<void(std::chrono::milliseconds)>;

// The process environment; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> process_env(const char* name);
bool valid_utf8(std::string_view text);

// One sample item as typed DynamoDB JSON.
nlohmann::json create_item(const std::string& id, long long timestamp, const std::string& name,
                           const std::string& email, const std::vector<std::string>& roles);

// The endpoint: DYNAMODB_LOCAL_ENDPOINT, else http://localhost:8000 for an accepted
// LOCAL_DYNAMO; fails with the start-up message otherwise.
common::Result<std::string> choose_endpoint(const EnvLookup& env);

// "Creating" for CREATING, ...; an unknown status as its wire text.
std::string status_name(const std::string& wire);

// Steps 3 to 11 on a built client.
common::Result<void, aws::error::SdkError> seed(const aws::client::DynamoClient& client,
                                                std::ostream& out, const Sleep& sleep);

// The whole run after the runtime exists; returns the exit status.
int run(const EnvLookup& env, std::ostream& out, std::ostream& err,
        const aws::client::ClientOptions& options, const Sleep& sleep);

}  // namespace quorvane::grellon
