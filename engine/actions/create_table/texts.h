// CreateTable's client-facing texts, each spelled once: the shared fragments below, and the
// whole texts joined from them at compile time. UpdateTable reuses the capacity and billing
// texts. Constant data.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tessaloy::actions::create_table {

namespace texts_detail {

template <const std::string_view&... Parts>
struct Joined {
  static constexpr std::size_t kSize = (Parts.size() + ... + 0);
  static constexpr std::array<char, kSize + 1> kChars = [] {
    std::array<char, kSize + 1> out{};
    std::size_t at = 0;
    ((std::copy(Parts.begin(), Parts.end(), out.begin() + at), at += Parts.size()), ...);
    return out;
  }();
};

}  // namespace texts_detail

// The parts as one text.
template <const std::string_view&... Parts>
inline constexpr std::string_view kJoined{texts_detail::Joined<Parts...>::kChars.data(),
                                          texts_detail::Joined<Parts...>::kSize};

// ---- Fragments ----
inline constexpr std::string_view kInvalidParameters = "One or more parameter values were invalid: ";
// Follows "Value '{value}' at '{path" in a constraint message.
inline constexpr std::string_view kFailsConstraint = "' failed to satisfy constraint: Member must ";
inline constexpr std::string_view kWhenOnDemand = " when BillingMode is PAY_PER_REQUEST";
inline constexpr std::string_view kIndexNameMember = ".member.indexName";

// ---- Enum value sets, as the constraint messages list them ----
inline constexpr std::string_view kBillingModeSet = "[PROVISIONED, PAY_PER_REQUEST]";
inline constexpr std::string_view kTableClassSet = "[STANDARD, STANDARD_INFREQUENT_ACCESS]";
inline constexpr std::string_view kKeyTypeSet = "[HASH, RANGE]";
inline constexpr std::string_view kAttributeTypeSet = "[B, N, S]";
inline constexpr std::string_view kProjectionTypeSet = "[ALL, INCLUDE, KEYS_ONLY]";

// ---- What follows a path in a constraint message ----
namespace texts_detail {
inline constexpr std::string_view kValueAtLeastOneRule = "have value greater than or equal to 1";
inline constexpr std::string_view kLengthAtLeastOneRule = "have length greater than or equal to 1";
inline constexpr std::string_view kKeySchemaAt = "' at 'keySchema";
inline constexpr std::string_view kAtMostTwoRule = "have length less than or equal to 2";
inline constexpr std::string_view kProjectionTypeMember = ".member.projection.projectionType";
inline constexpr std::string_view kEnumRule = "satisfy enum value set: ";
inline constexpr std::string_view kNonKeyAttributesMember = ".member.projection.nonKeyAttributes";
inline constexpr std::string_view kNamePatternRule = "satisfy regular expression pattern: [a-zA-Z0-9_.-]+";
inline constexpr std::string_view kAtLeastThreeRule = "have length greater than or equal to 3";
inline constexpr std::string_view kAtMost255Rule = "have length less than or equal to 255";
}  // namespace texts_detail

// A capacity unit below 1.
inline constexpr std::string_view kValueAtLeastOne = kJoined<kFailsConstraint, texts_detail::kValueAtLeastOneRule>;
// An empty list.
inline constexpr std::string_view kLengthAtLeastOne = kJoined<kFailsConstraint, texts_detail::kLengthAtLeastOneRule>;
// Follows the rendered KeySchema of more than two elements.
inline constexpr std::string_view kKeySchemaTooLong =
    kJoined<texts_detail::kKeySchemaAt, kFailsConstraint, texts_detail::kAtMostTwoRule>;
// Follow an index's path ("globalSecondaryIndexes.1").
inline constexpr std::string_view kProjectionTypeEnum =
    kJoined<texts_detail::kProjectionTypeMember, kFailsConstraint, texts_detail::kEnumRule, kProjectionTypeSet>;
inline constexpr std::string_view kNonKeyAttributesEmpty = kJoined<texts_detail::kNonKeyAttributesMember, kLengthAtLeastOne>;
inline constexpr std::string_view kIndexNamePattern =
    kJoined<kIndexNameMember, kFailsConstraint, texts_detail::kNamePatternRule>;
inline constexpr std::string_view kIndexNameMin3 = kJoined<kIndexNameMember, kFailsConstraint, texts_detail::kAtLeastThreeRule>;
inline constexpr std::string_view kIndexNameMax255 = kJoined<kIndexNameMember, kFailsConstraint, texts_detail::kAtMost255Rule>;

// ---- Capacity and billing ----
namespace texts_detail {
inline constexpr std::string_view kNeitherCapacity = "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified";
inline constexpr std::string_view kBothCapacities =
    "ReadCapacityUnits and WriteCapacityUnits must both be specified when BillingMode is PROVISIONED";
inline constexpr std::string_view kIndexCapacity = "ProvisionedThroughput should not be specified for index: ";
}  // namespace texts_detail

inline constexpr std::string_view kNeitherCapacityOnDemand =
    kJoined<kInvalidParameters, texts_detail::kNeitherCapacity, kWhenOnDemand>;
inline constexpr std::string_view kBothCapacitiesProvisioned = kJoined<kInvalidParameters, texts_detail::kBothCapacities>;
// "{index name}" and kIndexCapacityOnDemandSuffix follow.
inline constexpr std::string_view kIndexCapacityOnDemandPrefix = kJoined<kInvalidParameters, texts_detail::kIndexCapacity>;
inline constexpr std::string_view kIndexCapacityOnDemandSuffix = kWhenOnDemand;
// Filled with the figure, then "ReadCapacityUnits" or "WriteCapacityUnits".
inline constexpr std::string_view kCapacityOutOfBounds = "Given value {} for {} is out of bounds";

// ---- Key schema and indexes ----
namespace texts_detail {
inline constexpr std::string_view kLocalEmpty = "List of LocalSecondaryIndexes is empty";
inline constexpr std::string_view kGlobalEmpty = "List of GlobalSecondaryIndexes is empty";
inline constexpr std::string_view kTableNoRange =
    "Table KeySchema does not have a range key, which is required when specifying a LocalSecondaryIndex";
inline constexpr std::string_view kIndexNoRange = "Index KeySchema does not have a range key for index: ";
inline constexpr std::string_view kLeadingHash =
    "Index KeySchema does not have the same leading hash key as table KeySchema for index: ";
inline constexpr std::string_view kDuplicateName = "Duplicate index name: ";
inline constexpr std::string_view kTooManyLocal = "Number of LocalSecondaryIndexes exceeds per-table limit of 5";
inline constexpr std::string_view kTooManyGlobal = "GlobalSecondaryIndex count exceeds the per-table limit of 20";
inline constexpr std::string_view kCountMismatch =
    "Number of attributes in KeySchema does not exactly match number of attributes defined in AttributeDefinitions";
}  // namespace texts_detail

inline constexpr std::string_view kKeyAttributeNoDefinition = "Invalid KeySchema: Some index key attribute have no definition";
inline constexpr std::string_view kLocalIndexesEmpty = kJoined<kInvalidParameters, texts_detail::kLocalEmpty>;
inline constexpr std::string_view kGlobalIndexesEmpty = kJoined<kInvalidParameters, texts_detail::kGlobalEmpty>;
inline constexpr std::string_view kTableWithoutRangeKey = kJoined<kInvalidParameters, texts_detail::kTableNoRange>;
// The index name follows these.
inline constexpr std::string_view kIndexWithoutRangeKey = kJoined<kInvalidParameters, texts_detail::kIndexNoRange>;
inline constexpr std::string_view kLeadingHashKeyPrefix = kJoined<kInvalidParameters, texts_detail::kLeadingHash>;
inline constexpr std::string_view kDuplicateIndexName = kJoined<kInvalidParameters, texts_detail::kDuplicateName>;
inline constexpr std::string_view kTooManyLocalIndexes = kJoined<kInvalidParameters, texts_detail::kTooManyLocal>;
inline constexpr std::string_view kTooManyGlobalIndexes = kJoined<kInvalidParameters, texts_detail::kTooManyGlobal>;
inline constexpr std::string_view kAttributeCountMismatch = kJoined<kInvalidParameters, texts_detail::kCountMismatch>;

// ---- Creation ----
inline constexpr std::string_view kTableExists = "Table already exists: {}";
inline constexpr std::string_view kNotFoundAfterCreation = "Table metadata not found after creation";
inline constexpr std::string_view kNoKeyId = "Cannot make an encryption key id: ";
// The status a new table and its global secondary indexes are described with.
inline constexpr std::string_view kCreating = "CREATING";

}  // namespace tessaloy::actions::create_table
