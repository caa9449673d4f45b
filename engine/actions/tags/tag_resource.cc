/*
 * Refuses a tagging request at the first check it fails and otherwise hands the whole tag list to
 * the store in one call. The ARN is parsed first, then the list must be non-empty, then the tag
 * lengths are checked, so a malformed request is refused before the store is asked anything.
 */
#include "engine/actions/tags/tag_resource.h"

#include "engine/actions/helpers.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::tag_resource {

namespace {
constexpr const char* kNoTags = "Atleast one Tag needs to be provided as Input.";
constexpr std::string_view kKeyLength =
    validation::texts::invalid_parameters<"Tag key must be between 1 and 128 characters">;
constexpr std::string_view kValueLength =
    validation::texts::invalid_parameters<"Tag value must be between 0 and 256 characters">;
// The tests compare the joined message exactly, so a change to these texts must be made there too.
constexpr const char* kNotFoundHead = "Requested resource not found: ResourcArn: ";
constexpr const char* kNotFoundTail = " not found";
constexpr std::size_t kMaxKeyLength = 128;
constexpr std::size_t kMaxValueLength = 256;
}  // namespace

// A UTF-8 continuation byte has the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for it alone:
// the two bytes C3 A9 count as 1.
std::size_t tag_text_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;  // count every byte but continuations
  return n;
}

errors::Result<TagResourceResponse> execute(storage::Storage& store,
                                            const TagResourceRequest& request) {
  const std::string arn = request.resource_arn.value_or("");
  const std::string table = QV_TRY(helpers::parse_table_name_from_arn(arn));
  if (request.tags.empty()) return common::Err{TessaloyError::validation(kNoTags)};
  for (const auto& tag : request.tags) {
    const std::size_t key_length = tag_text_length(tag.key);
    if (key_length == 0 || key_length > kMaxKeyLength) {
      return common::Err{TessaloyError::validation(std::string(kKeyLength))};
    }
    if (tag_text_length(tag.value) > kMaxValueLength) {
      return common::Err{TessaloyError::validation(std::string(kValueLength))};
    }
  }
  auto exists = store.table_exists(table);
  if (!exists) return common::Err{storage::operation_error(exists.error())};
  // The outer result tells whether the lookup worked, the inner bool whether the table is there.
  if (!*exists) {
    return common::Err{TessaloyError::resource_not_found(kNotFoundHead + arn + kNotFoundTail)};
  }
  if (auto st = store.set_tags(table, request.tags); !st) {
    return common::Err{storage::operation_error(st.error())};
  }
  return TagResourceResponse{};
}

}  // namespace tessaloy::actions::tag_resource
