/*
 * Removes tags by key after checking the ARN, then the key list, then the table, and stops at the
 * first failure. Keys are passed to the store as they come, without a length check.
 */
#include "engine/actions/tags/untag_resource.h"

#include "engine/actions/helpers.h"

namespace tessaloy::actions::untag_resource {

namespace {
constexpr const char* kNoKeys = "Atleast one Tag Key needs to be provided as Input.";
}  // namespace

errors::Status execute(storage::Storage& store, const UntagResourceRequest& request) {
  const std::string table =
      QV_TRY(helpers::parse_table_name_from_arn(request.resource_arn.value_or("")));
  if (request.tag_keys.empty()) return common::Err{TessaloyError::validation(kNoKeys)};
  auto exists = store.table_exists(table);
  if (!exists) return common::Err{storage::operation_error(exists.error())};
  // This uses the shared message without the ARN, unlike the tagging operation, and tests compare
  // both texts exactly.
  if (!*exists) return common::Err{TessaloyError::resource_not_found(std::string(helpers::kResourceNotFound))};
  if (auto st = store.remove_tags(table, request.tag_keys); !st) {
    return common::Err{storage::operation_error(st.error())};
  }
  return {};
}

}  // namespace tessaloy::actions::untag_resource
