/*
 * Answers ListTagsOfResource in three steps: take the table name from the ARN, check that the
 * table exists, then read its tags. Each step returns its own error and stops the rest.
 */
#include "engine/actions/tags/list_tags_of_resource.h"

#include "engine/actions/helpers.h"

namespace tessaloy::actions::list_tags_of_resource {

namespace {
constexpr const char* kDeniedHead =
    "User: arn:aws:iam::000000000000:root is not authorized to perform: "
    "dynamodb:ListTagsOfResource on resource: ";
}  // namespace

errors::Result<ListTagsOfResourceResponse> execute(storage::Storage& store,
                                                   const ListTagsOfResourceRequest& request) {
  // An absent ARN becomes empty text, so the parser below decides the answer for both.
  const std::string arn = request.resource_arn.value_or("");
  const std::string table = QV_TRY(helpers::parse_table_name_from_arn(arn));
  // A failed lookup and a missing table are separate outcomes: the first is reported as a storage
  // error, the second as a denial that ends with the ARN as the client sent it.
  auto exists = store.table_exists(table);
  if (!exists) return common::Err{storage::operation_error(exists.error())};
  // The service answers a missing resource here as a permission failure.
  if (!*exists) return common::Err{TessaloyError::access_denied(kDeniedHead + arn)};
  auto tags = store.get_tags(table);
  if (!tags) return common::Err{storage::operation_error(tags.error())};
  return ListTagsOfResourceResponse{std::move(tags).value()};
}

}  // namespace tessaloy::actions::list_tags_of_resource
