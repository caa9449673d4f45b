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
#include "engine/types/table_settings.h"

namespace tessaloy::actions::tag_resource {

// An absent "Tags" reads as the empty list (refused by the operation); null is a type error.
struct TagResourceRequest {
  std::optional<std::string> resource_arn;
  std::vector<types::Tag> tags;

  static constexpr std::string_view json_name = "TagResourceRequest";
  static constexpr auto json_fields() {
    using R = TagResourceRequest;
    return common::json::fields(common::json::field("ResourceArn", &R::resource_arn).or_default(),
                           common::json::field("Tags", &R::tags).or_default());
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
struct UntagResourceRequest {
  std::optional<std::string> resource_arn;
  std::vector<std::string> tag_keys;

  static constexpr std::string_view json_name = "UntagResourceRequest";
  static constexpr auto json_fields() {
    using R = UntagResourceRequest;
    return common::json::fields(common::json::field("ResourceArn", &R::resource_arn).or_default(),
                           common::json::field("TagKeys", &R::tag_keys).or_default());
  }
};

}  // namespace tessaloy::actions::untag_resource

namespace tessaloy::actions::list_tags_of_resource {

struct ListTagsOfResourceRequest {
  std::optional<std::string> resource_arn;

  static constexpr std::string_view json_name = "ListTagsOfResourceRequest";
  static constexpr auto json_fields() {
    using R = ListTagsOfResourceRequest;
    return common::json::fields(common::json::field("ResourceArn", &R::resource_arn).or_default());
  }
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

namespace tessaloy {
using actions::list_tags_of_resource::ListTagsOfResourceRequest;
using actions::list_tags_of_resource::ListTagsOfResourceResponse;
using actions::tag_resource::TagResourceRequest;
using actions::tag_resource::TagResourceResponse;
using actions::untag_resource::UntagResourceRequest;
}  // namespace tessaloy
