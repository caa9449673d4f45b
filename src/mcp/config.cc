/*
 * Converts the settings record to and from its stored JSON value, and moves the token between that
 * record and a file of its own. Loading is forgiving: a store or value that cannot be used gives
 * the default record. Saving reports its errors and works in a fixed order: the token file, then
 * the store entry, then the store's save.
 */
#include "src/mcp/config.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/ids/uuid.h"
#include "src/dynamo/service.h"
#include "src/lib/kv_store.h"
#include "src/lib/store_file.h"
#include "src/mcp/state.h"

namespace quorvane::mcp::config {

namespace {

std::string simple_form(const common::ids::Uuid& id) {
  std::string text = id.to_string();
  std::erase(text, '-');
  return text;
}

// The token file's content, or "" when it is missing or unreadable. A line end left by a
// hand edit is not part of the token.
std::string read_token_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  std::string token = text.str();
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return token;
}

common::Status write_token_file(const std::filesystem::path& path, const std::string& token) {
  // A leftover temporary sibling could carry wider permissions than a fresh one.
  const std::string tmp = path.string() + ".tmp";
  ::unlink(tmp.c_str());
  return lib::write_file_atomically(path, token);
}

}  // namespace

McpServerConfig config_from_store(const std::optional<common::json::Value>& stored) {
  // Scalars and null are turned away here. Objects and arrays go to the record reader, which
  // accepts or refuses the value as a whole, so one bad member gives the default record and not a
  // half-filled one.
  if (!stored || !(stored->is_object() || stored->is_array())) return {};
  auto read = common::json::from_value<McpServerConfig>(*stored);
  if (!read) return {};
  return std::move(read).value();
}

common::json::Value config_to_value(const McpServerConfig& config) {
  return common::json::to_value(config);
}

common::Result<std::string> generate_token() {
  auto first = common::ids::new_v4();
  if (!first) return common::Err{first.error()};
  auto second = common::ids::new_v4();
  if (!second) return common::Err{second.error()};
  // Each UUID's 36 characters lose four hyphens, leaving 32 digits, so the two joined make 64.
  return simple_form(*first) + simple_form(*second);
}

std::filesystem::path token_file(const std::filesystem::path& data_dir) {
  return data_dir / std::string(kTokenFileName);
}

std::string stored_token(const McpServerConfig& config, const std::filesystem::path& data_dir) {
  std::string token = read_token_file(token_file(data_dir));
  if (!token.empty()) return token;
  return config.token;
}

common::Status save_config(lib::KvStore& store, const McpServerConfig& config) {
  if (!config.token.empty()) {
    // The file has to be written before the store's copy is blanked: if this fails, the early
    // return leaves the store untouched, and a token held only there is not lost.
    if (auto written = write_token_file(token_file(store.path().parent_path()), config.token); !written) {
      return common::Err{dynamo::fill(kSaveFailed, {written.error()})};
    }
  }
  McpServerConfig at_rest = config;
  at_rest.token.clear();
  store.set(std::string(kStoreKey), config_to_value(at_rest));
  if (auto saved = store.save(); !saved) return common::Err{dynamo::fill(kSaveFailed, {saved.error()})};
  return {};
}

}  // namespace quorvane::mcp::config

namespace quorvane::mcp::state {

config::McpServerConfig McpAppState::mcp_config() const {
  auto store = lib::get_store(app_);
  if (!store) return {};
  return config::config_from_store((*store)->get(std::string(config::kStoreKey)));
}

}  // namespace quorvane::mcp::state
