// CreateTable's client-facing texts, each spelled once: the shared fragments below, and the
// whole texts joined from them at compile time. UpdateTable reuses the capacity and billing
// texts. Constant data.
#pragma once

#include <string_view>

#include "common/text/literal.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::create_table {

using common::text::joined;
using common::text::Literal;

// ---- Fragments ----
using validation::texts::kInvalidParameters;
// Follows "Value '{value}' at '{path" in a constraint message.
inline constexpr auto kFailsConstraint = validation::texts::kMemberMust;
inline constexpr Literal kWhenOnDemand = " when BillingMode is PAY_PER_REQUEST";
inline constexpr Literal kIndexNameMember = ".member.indexName";

// ---- Enum value sets, as the constraint messages list them ----
inline constexpr Literal kBillingModeSet = "[PROVISIONED, PAY_PER_REQUEST]";
inline constexpr Literal kTableClassSet = "[STANDARD, STANDARD_INFREQUENT_ACCESS]";
inline constexpr Literal kKeyTypeSet = "[HASH, RANGE]";
inline constexpr Literal kAttributeTypeSet = "[B, N, S]";
inline constexpr Literal kProjectionTypeSet = "[ALL, INCLUDE, KEYS_ONLY]";

// ---- What follows a path in a constraint message ----
namespace texts_detail {
inline constexpr Literal kValueAtLeastOneRule = "have value greater than or equal to 1";
inline constexpr Literal kLengthAtLeastOneRule = "have length greater than or equal to 1";
inline constexpr Literal kKeySchemaAt = "' at 'keySchema";
inline constexpr Literal kAtMostTwoRule = "have length less than or equal to 2";
inline constexpr Literal kProjectionTypeMember = ".member.projection.projectionType";
inline constexpr Literal kEnumRule = "satisfy enum value set: ";
inline constexpr Literal kNonKeyAttributesMember = ".member.projection.nonKeyAttributes";
inline constexpr Literal kNamePatternRule = "satisfy regular expression pattern: [a-zA-Z0-9_.-]+";
inline constexpr Literal kAtLeastThreeRule = "have length greater than or equal to 3";
inline constexpr Literal kAtMost255Rule = "have length less than or equal to 255";
}  // namespace texts_detail

// A capacity unit below 1.
inline constexpr auto kValueAtLeastOne = joined<kFailsConstraint, texts_detail::kValueAtLeastOneRule>;
// An empty list.
inline constexpr auto kLengthAtLeastOne = joined<kFailsConstraint, texts_detail::kLengthAtLeastOneRule>;
// Follows the rendered KeySchema of more than two elements.
inline constexpr auto kKeySchemaTooLong =
    joined<texts_detail::kKeySchemaAt, kFailsConstraint, texts_detail::kAtMostTwoRule>;
// Follow an index's path ("globalSecondaryIndexes.1").
inline constexpr auto kProjectionTypeEnum =
    joined<texts_detail::kProjectionTypeMember, kFailsConstraint, texts_detail::kEnumRule, kProjectionTypeSet>;
inline constexpr auto kNonKeyAttributesEmpty = joined<texts_detail::kNonKeyAttributesMember, kLengthAtLeastOne>;
inline constexpr auto kIndexNamePattern =
    joined<kIndexNameMember, kFailsConstraint, texts_detail::kNamePatternRule>;
inline constexpr auto kIndexNameMin3 = joined<kIndexNameMember, kFailsConstraint, texts_detail::kAtLeastThreeRule>;
inline constexpr auto kIndexNameMax255 = joined<kIndexNameMember, kFailsConstraint, texts_detail::kAtMost255Rule>;

// ---- Capacity and billing ----
namespace texts_detail {
inline constexpr Literal kNeitherCapacity = "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified";
inline constexpr Literal kBothCapacities =
    "ReadCapacityUnits and WriteCapacityUnits must both be specified when BillingMode is PROVISIONED";
inline constexpr Literal kIndexCapacity = "ProvisionedThroughput should not be specified for index: ";
}  // namespace texts_detail

inline constexpr auto kNeitherCapacityOnDemand =
    joined<kInvalidParameters, texts_detail::kNeitherCapacity, kWhenOnDemand>;
inline constexpr auto kBothCapacitiesProvisioned = joined<kInvalidParameters, texts_detail::kBothCapacities>;
// "{index name}" and kIndexCapacityOnDemandSuffix follow.
inline constexpr auto kIndexCapacityOnDemandPrefix = joined<kInvalidParameters, texts_detail::kIndexCapacity>;
inline constexpr std::string_view kIndexCapacityOnDemandSuffix = kWhenOnDemand;
// Filled with the figure, then "ReadCapacityUnits" or "WriteCapacityUnits".
inline constexpr Literal kCapacityOutOfBounds = "Given value {} for {} is out of bounds";

// ---- Key schema and indexes ----
namespace texts_detail {
inline constexpr Literal kLocalEmpty = "List of LocalSecondaryIndexes is empty";
inline constexpr Literal kGlobalEmpty = "List of GlobalSecondaryIndexes is empty";
inline constexpr Literal kTableNoRange =
    "Table KeySchema does not have a range key, which is required when specifying a LocalSecondaryIndex";
inline constexpr Literal kIndexNoRange = "Index KeySchema does not have a range key for index: ";
inline constexpr Literal kLeadingHash =
    "Index KeySchema does not have the same leading hash key as table KeySchema for index: ";
inline constexpr Literal kDuplicateName = "Duplicate index name: ";
inline constexpr Literal kTooManyLocal = "Number of LocalSecondaryIndexes exceeds per-table limit of 5";
inline constexpr Literal kTooManyGlobal = "GlobalSecondaryIndex count exceeds the per-table limit of 20";
inline constexpr Literal kCountMismatch =
    "Number of attributes in KeySchema does not exactly match number of attributes defined in AttributeDefinitions";
}  // namespace texts_detail

inline constexpr Literal kKeyAttributeNoDefinition = "Invalid KeySchema: Some index key attribute have no definition";
inline constexpr auto kLocalIndexesEmpty = joined<kInvalidParameters, texts_detail::kLocalEmpty>;
inline constexpr auto kGlobalIndexesEmpty = joined<kInvalidParameters, texts_detail::kGlobalEmpty>;
inline constexpr auto kTableWithoutRangeKey = joined<kInvalidParameters, texts_detail::kTableNoRange>;
// The index name follows these.
inline constexpr auto kIndexWithoutRangeKey = joined<kInvalidParameters, texts_detail::kIndexNoRange>;
inline constexpr auto kLeadingHashKeyPrefix = joined<kInvalidParameters, texts_detail::kLeadingHash>;
inline constexpr auto kDuplicateIndexName = joined<kInvalidParameters, texts_detail::kDuplicateName>;
inline constexpr auto kTooManyLocalIndexes = joined<kInvalidParameters, texts_detail::kTooManyLocal>;
inline constexpr auto kTooManyGlobalIndexes = joined<kInvalidParameters, texts_detail::kTooManyGlobal>;
inline constexpr auto kAttributeCountMismatch = joined<kInvalidParameters, texts_detail::kCountMismatch>;

// ---- Creation ----
inline constexpr Literal kTableExists = "Table already exists: {}";
inline constexpr Literal kNotFoundAfterCreation = "Table metadata not found after creation";
inline constexpr Literal kNoKeyId = "Cannot make an encryption key id: ";
// The status a new table and its global secondary indexes are described with.
inline constexpr Literal kCreating = "CREATING";

}  // namespace tessaloy::actions::create_table
