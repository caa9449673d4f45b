// The request and response records of TagResource, UntagResource and ListTagsOfResource,
// with their JSON readers and writers (DynamoDB member names, matched exactly; other members
// skipped, so a client's "NextToken" is ignored; a record may also be given as an array of
// its members, missing trailing ones counting as absent). Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "engine/database_records_fwd.h"
#include "engine/types/table_settings.h"

namespace tessaloy::actions::tags {

// The resource every tag request names first; absent, it is refused by the operation.
struct ResourceMembers {
  std::optional<std::string> resource_arn;

  static constexpr auto resource_field() {
    return common::json::field("ResourceArn", &ResourceMembers::resource_arn).or_default();
  }
};

}  // namespace tessaloy::actions::tags

namespace tessaloy::actions::tag_resource {

// An absent "Tags" reads as the empty list (refused by the operation); null is a type error.
struct TagResourceRequest : tags::ResourceMembers {
  std::vector<types::Tag> tags;

  static constexpr std::string_view json_name = "TagResourceRequest";
  static constexpr auto json_fields() {
    return common::json::fields(resource_field(), common::json::field("Tags", &TagResourceRequest::tags).or_default());
  }
};

// Written as "{}".
struct TagResourceResponse {
  static constexpr std::string_view json_name = "TagResourceResponse";
  static constexpr auto json_fields() { return common::json::fields(); }
};

}  // namespace tessaloy::actions::tag_resource

namespace tessaloy::actions::untag_resource {

// An absent "TagKeys" reads as the empty list (refused by the operation); null is a type
// error. The operation answers no record; its success is written as "{}".
struct UntagResourceRequest : tags::ResourceMembers {
  std::vector<std::string> tag_keys;

  static constexpr std::string_view json_name = "UntagResourceRequest";
  static constexpr auto json_fields() {
    return common::json::fields(resource_field(),
                                common::json::field("TagKeys", &UntagResourceRequest::tag_keys).or_default());
  }
};

}  // namespace tessaloy::actions::untag_resource

namespace tessaloy::actions::list_tags_of_resource {

struct ListTagsOfResourceRequest : tags::ResourceMembers {
  static constexpr std::string_view json_name = "ListTagsOfResourceRequest";
  static constexpr auto json_fields() { return common::json::fields(resource_field()); }
};

// Every stored tag, in stored order; "Tags" is always written. There is no paging.
struct ListTagsOfResourceResponse {
  std::vector<types::Tag> tags;

  static constexpr std::string_view json_name = "ListTagsOfResourceResponse";
  static constexpr auto json_fields() {
    using R = ListTagsOfResourceResponse;
    return common::json::fields(common::json::field("Tags", &R::tags));
  }
};

}  // namespace tessaloy::actions::list_tags_of_resource
