// Our DynamoDB client: DynamoDB JSON 1.0 over HTTP(S), signed with Signature Version 4.
//
//   auto target = QV_TRY(aws::client::resolve_target(profile));   // profile string rules
//   auto client = QV_TRY(aws::client::build_client(target));      // re-reads ~/.aws each time
//   auto reply = client.query(request_json);                     // typed DynamoDB JSON
//
// `build_client` reads the shared files and resolves credentials (for single sign-on it
// fetches role credentials at the portal), so it blocks: call it and the operations from the
// blocking-task pool. A built `DynamoClient` is immutable; its operations may run from
// several threads at once. Nothing is cached between builds.
//
// Each operation is a POST with `X-Amz-Target: DynamoDB_20120810.<Op>` and
// `Content-Type: application/x-amz-json-1.0`; throttling, 5xx and transport failures are
// retried with jittered exponential backoff, up to `max_attempts` in all.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "src/aws/client_options.h"
#include "src/aws/credentials.h"
#include "src/aws/error.h"

namespace quorvane::aws::http {
class HttpTransport;
}

namespace quorvane::aws::client {

// "local:URL": a DynamoDB-compatible endpoint (also chosen by the environment).
struct EndpointTarget {
  std::string url;
  bool operator==(const EndpointTarget&) const = default;
};
// A named profile of the shared AWS files.
struct ProfileTarget {
  std::string name;
  bool operator==(const ProfileTarget&) const = default;
};
// No profile and no endpoint in the environment: the default credential chain.
struct DefaultChainTarget {
  bool operator==(const DefaultChainTarget&) const = default;
};
using Target = std::variant<EndpointTarget, ProfileTarget, DefaultChainTarget>;

// Given a profile: "local:URL" gives that endpoint ("local:" alone fails with "Local
// connection profile has no endpoint URL"); any other text (the empty one too) a named
// profile. Without: DYNAMODB_LOCAL_ENDPOINT, else http://localhost:8000 when LOCAL_DYNAMO is
// "1", "on", "yes" or "true" in any case, else the default chain.
common::Result<Target> resolve_target(const std::optional<std::string>& profile);

enum class Operation {
  ListTables,
  DescribeTable,
  Query,
  Scan,
  GetItem,
  PutItem,
  UpdateItem,
  DeleteItem,
  BatchGetItem,
  BatchWriteItem,
  CreateTable,
  DeleteTable,
};
std::string_view operation_name(Operation op);

class DynamoClient {
 public:
  using Reply = common::Result<nlohmann::json, error::SdkError>;

  DynamoClient(std::string endpoint, std::string region, credentials::Credentials creds,
               ClientOptions options);

  // One operation: the request and reply bodies as typed DynamoDB JSON objects.
  Reply call(Operation op, const nlohmann::json& request) const;

  Reply list_tables(const nlohmann::json& r) const { return call(Operation::ListTables, r); }
  Reply describe_table(const nlohmann::json& r) const { return call(Operation::DescribeTable, r); }
  Reply query(const nlohmann::json& r) const { return call(Operation::Query, r); }
  Reply scan(const nlohmann::json& r) const { return call(Operation::Scan, r); }
  Reply get_item(const nlohmann::json& r) const { return call(Operation::GetItem, r); }
  Reply put_item(const nlohmann::json& r) const { return call(Operation::PutItem, r); }
  Reply update_item(const nlohmann::json& r) const { return call(Operation::UpdateItem, r); }
  Reply delete_item(const nlohmann::json& r) const { return call(Operation::DeleteItem, r); }
  Reply batch_get_item(const nlohmann::json& r) const { return call(Operation::BatchGetItem, r); }
  Reply batch_write_item(const nlohmann::json& r) const {
    return call(Operation::BatchWriteItem, r);
  }
  Reply create_table(const nlohmann::json& r) const { return call(Operation::CreateTable, r); }
  Reply delete_table(const nlohmann::json& r) const { return call(Operation::DeleteTable, r); }

  const std::string& endpoint() const { return endpoint_; }
  const std::string& region() const { return region_; }

 private:
  std::string endpoint_;
  std::string region_;
  credentials::Credentials creds_;
  ClientOptions options_;
  std::shared_ptr<http::HttpTransport> transport_;
};

// Endpoint targets: region "us-east-1" and the placeholder credentials. Profile targets: the
// profile's region, else "us-west-2", and its credentials. Fails with the loader's text.
common::Result<DynamoClient> build_client(const Target& target, const ClientOptions& options = {});

// https://dynamodb.{region}.amazonaws.com (".com.cn" for the cn- regions).
std::string cloud_endpoint(const std::string& region);

}  // namespace quorvane::aws::client
