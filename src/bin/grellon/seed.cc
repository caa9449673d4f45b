/*
 * Recreates a fixed DynamoDB table and fills it with three sample items, printing each step as it
 * starts. The run first settles the endpoint from an injected environment lookup, then builds a
 * client for it and hands that to the seeding steps: delete, pause, create, poll until active,
 * put. The steps depend on that order, and apart from the delete, whose result is ignored, the
 * first failing request ends the run. Failures come back as values and become one "Error:" text
 * and exit status 1 at the outermost function. Lookup, sleeping and both streams are parameters,
 * so nothing here touches the real clock or console directly.
 */
#include "src/bin/grellon/seed.h"

#include <cstdlib>
#include <iomanip>
#include <utility>

#include "common/text/ascii.h"

namespace quorvane::grellon {
namespace {

constexpr const char* kEndpointVar = "DYNAMODB_LOCAL_ENDPOINT";
constexpr const char* kLocalVar = "LOCAL_DYNAMO";
constexpr const char* kLocalEndpoint = "http://localhost:8000";
constexpr const char* kTableName = "test-table";
// Used both after the delete and between two status polls.
constexpr std::chrono::milliseconds kPause{500};

constexpr const char* kNotSet = "LOCAL_DYNAMO or DYNAMODB_LOCAL_ENDPOINT must be set";
constexpr const char* kUsage = "Usage: LOCAL_DYNAMO=1 grellon";

// One row of sample data. The id and timestamp together form the table's key, so two rows may
// share one of them but not both.
struct Sample {
  const char* id;
  long long timestamp;
  const char* name;
  const char* email;
  std::vector<std::string> roles;
};

// Lower-cases ASCII letters only. The accepted words are ASCII, and no character outside
// ASCII lower-cases to an ASCII letter that occurs in them, so full Unicode lower-casing
// would accept exactly the same values.
using common::text::to_lower_ascii;

}  // namespace

// Decodes each sequence into its code point, because the byte patterns alone would let overlong
// forms and surrogates through. E2 9C 85 gives 0x02, then 0x9C, then 0x2705, which is at least the
// three-byte minimum 0x800 and so passes. Empty text is valid.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // n counts the continuation bytes still to come, and min is the smallest code point that
      // needs this length.
      n = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, min = 0x10000, cp = c & 0x07;
    } else {
      // A continuation byte with no lead (0x80 to 0xBF) and the bytes 0xF8 to 0xFF end up here.
      return false;
    }
    // The last continuation byte sits at i + n, so that index must exist before the loop reads it.
    // E2 9C alone has n = 2 and size 2 and is refused.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // C0 AF decodes to 0x2F, below its minimum 0x80; ED A0 80 decodes to the surrogate 0xD800; F4
    // 90 80 80 decodes to 0x110000, past the last code point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !valid_utf8(v)) return std::nullopt;
  // The text is copied because a later change to the environment may invalidate the pointer from
  // getenv.
  return std::string(v);
}

nlohmann::json create_item(const std::string& id, long long timestamp, const std::string& name,
                           const std::string& email, const std::vector<std::string>& roles) {
  // Starting from an explicit array keeps an empty role list as [] in the item; a
  // default-constructed json value would be null.
  auto role_list = nlohmann::json::array();
  for (const auto& r : roles) role_list.push_back({{"S", r}});
  // nlohmann turns a brace list made up only of [string, value] pairs into an object, hence the
  // doubled braces: {{"S", id}} is {"S": id}. Numbers travel as text under "N", as DynamoDB's JSON
  // requires.
  return {
      {"id", {{"S", id}}},
      {"timestamp", {{"N", std::to_string(timestamp)}}},
      {"name", {{"S", name}}},
      {"email", {{"S", email}}},
      {"roles", {{"L", role_list}}},
      {"metadata",
       {{"M", {{"created_by", {{"S", "setup-script"}}}, {"version", {{"N", "1"}}}}}}},
  };
}

// An endpoint URL wins whatever LOCAL_DYNAMO holds and is returned unchecked. The local switch
// ignores ASCII case but not spaces: "TRUE" is accepted, " true" is not.
common::Result<std::string> choose_endpoint(const EnvLookup& env) {
  if (auto url = env(kEndpointVar)) return *url;
  if (auto local = env(kLocalVar)) {
    auto v = to_lower_ascii(*local);
    if (v == "1" || v == "on" || v == "yes" || v == "true") return std::string(kLocalEndpoint);
  }
  return common::Err{std::string(kNotSet)};
}

std::string status_name(const std::string& wire) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"CREATING", "Creating"},
      {"UPDATING", "Updating"},
      {"DELETING", "Deleting"},
      {"ACTIVE", "Active"},
      {"ARCHIVING", "Archiving"},
      {"ARCHIVED", "Archived"},
      {"INACCESSIBLE_ENCRYPTION_CREDENTIALS", "InaccessibleEncryptionCredentials"},
      {"REPLICATION_NOT_AUTHORIZED", "ReplicationNotAuthorized"},
  };
  for (const auto& [w, name] : kNames) {
    if (wire == w) return name;
  }
  return wire;
}

common::Result<void, aws::error::SdkError> seed(const aws::client::DynamoClient& client,
                                                std::ostream& out, const Sleep& sleep) {
  out << "Setting up DynamoDB Local test table...\n" << std::flush;

  out << "Deleting table '" << kTableName << "' if it exists...\n" << std::flush;
  // Whatever happened (deleted, no such table, unreachable), the create below tells.
  (void)client.delete_table({{"TableName", kTableName}});
  // DynamoDB may still be removing the old table after it has answered the delete, and a create
  // fails while the name is taken.
  sleep(kPause);

  out << "Creating table '" << kTableName << "'...\n" << std::flush;
  nlohmann::json create = {
      {"TableName", kTableName},
      {"AttributeDefinitions",
       {{{"AttributeName", "id"}, {"AttributeType", "S"}},
        {{"AttributeName", "timestamp"}, {"AttributeType", "N"}}}},
      {"KeySchema",
       {{{"AttributeName", "id"}, {"KeyType", "HASH"}},
        {{"AttributeName", "timestamp"}, {"KeyType", "RANGE"}}}},
      {"BillingMode", "PAY_PER_REQUEST"},
  };
  QV_TRY(client.create_table(create));

  out << "Waiting for table to be active...\n" << std::flush;
  // Only ACTIVE or a failed describe ends this loop. A reply without a table object or a textual
  // status prints nothing and is polled again after the pause.
  for (;;) {
    auto reply = QV_TRY(client.describe_table({{"TableName", kTableName}}));
    auto table = reply.find("Table");
    if (table != reply.end() && table->is_object()) {
      auto status = table->find("TableStatus");
      if (status != table->end() && status->is_string()) {
        if (*status == "ACTIVE") {
          out << "Table is active!\n" << std::flush;
          break;
        }
        out << "  Table status: " << status_name(status->get<std::string>()) << ", waiting...\n"
            << std::flush;
      }
    }
    sleep(kPause);
  }

  out << "Populating table with sample data...\n" << std::flush;
  const Sample samples[] = {
      {"user-1", 1704067200, "Alice", "alice@example.com", {"admin", "user"}},
      {"user-2", 1704153600, "Bob", "bob@example.com", {"user"}},
      {"user-3", 1704240000, "Charlie", "charlie@example.com", {"user", "moderator"}},
  };
  for (const auto& s : samples) {
    auto item = create_item(s.id, s.timestamp, s.name, s.email, s.roles);
    // The id is read before the item is moved into the request below. The line also appears before
    // the put, so an item that fails has already been announced.
    out << "  Adding item: " << item["id"]["S"].get<std::string>() << "\n" << std::flush;
    QV_TRY(client.put_item({{"TableName", kTableName}, {"Item", std::move(item)}}));
  }

  out << "\n"
      << "\u2705 Setup complete!\n"
      << "   Table: " << kTableName << "\n"
      << "   Items: 3 sample items added\n"
      << "\n"
      << "You can now use your application to view and interact with this table.\n"
      << std::flush;
  return {};
}

int run(const EnvLookup& env, std::ostream& out, std::ostream& err,
        const aws::client::ClientOptions& options, const Sleep& sleep) {
  // With neither variable set, the message is plain and followed by the usage line. A LOCAL_DYNAMO
  // that is set but not accepted, such as "0", passes this check and fails below with the same
  // message in quotes and no usage line.
  if (!env(kLocalVar) && !env(kEndpointVar)) {
    err << "Error: " << kNotSet << "\n" << kUsage << "\n" << std::flush;
    return 1;
  }
  auto endpoint = choose_endpoint(env);
  if (!endpoint) {
    // The client's own diagnostic of a failure outside a request (an endpoint URL it refuses),
    // quoted like every other plain-text failure.
    err << "Error: " << std::quoted(endpoint.error()) << "\n" << std::flush;
    return 1;
  }
  auto client = aws::client::build_client(aws::client::EndpointTarget{*endpoint}, options);
  if (!client) {
    err << "Error: " << std::quoted(client.error()) << "\n" << std::flush;
    return 1;
  }
  // Request failures are printed through display() without added quotes, unlike the two plain-text
  // failures above.
  if (auto done = seed(*client, out, sleep); !done) {
    err << "Error: " << done.error().display() << "\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace quorvane::grellon
