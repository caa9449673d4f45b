// The texts the engine's request checks and operations answer clients with, each spelled
// once and grouped by subject. The fragments many of them share (the invalid-parameter
// prefix, the "Value '{}' at '{}' failed to satisfy constraint: Member must ..." family, the
// "1 validation error detected: " count) stand once at the top, and the texts built from
// them are joined at compile time, so that using one costs no more than a string literal.
// A "{}" marks what common::text::fill puts in, in order.
//
// Constants only; any thread.
#pragma once

#include <string_view>

#include "common/text/literal.h"

namespace tessaloy::validation::texts {

using common::text::joined;
using common::text::Literal;

// ---- shared fragments ----

// The start of every refusal of a parameter value the service finds invalid.
inline constexpr Literal kInvalidParameters = "One or more parameter values were invalid: ";
// `Rest` after the invalid-parameter prefix.
template <Literal Rest>
inline constexpr auto invalid_parameters = joined<kInvalidParameters, Rest>;

// The count that starts a list of constraint messages: "{n} validation error{s} detected: ".
inline constexpr Literal kValidationError = " validation error";
inline constexpr Literal kDetected = " detected: ";
inline constexpr auto kOneError = joined<"1", kValidationError, kDetected>;

// The constraint messages: "Value '{value}' at '{path}' failed to satisfy constraint: Member
// must {rule}", or with "Value null" for a missing member and a bare "Value" where the service
// shows none.
inline constexpr Literal kValueOpen = "Value '";
inline constexpr Literal kValueAtPath = "' at '";
inline constexpr Literal kNullAt = "Value null at '";
inline constexpr Literal kBareValueAt = "Value at '";
inline constexpr Literal kFailedConstraint = "' failed to satisfy constraint: ";
inline constexpr Literal kMember = "Member must ";
inline constexpr auto kMemberMust = joined<kFailedConstraint, kMember>;
// The rules a constraint message names after "Member must ".
inline constexpr Literal kNotBeNull = "not be null";
inline constexpr Literal kLengthAtLeast = "have length greater than or equal to ";
inline constexpr Literal kLengthAtMost = "have length less than or equal to ";
inline constexpr Literal kValueAtLeast = "have value greater than or equal to ";
inline constexpr Literal kValueAtMost = "have value less than or equal to ";
inline constexpr Literal kMatchPattern = "satisfy regular expression pattern: ";
inline constexpr Literal kEnumValueSet = "satisfy enum value set: ";
// The pattern of table and index names.
inline constexpr Literal kNamePattern = "[a-zA-Z0-9_.-]+";

// What follows the path in a constraint message: "' failed to satisfy constraint: Member
// must {Rule...}".
template <Literal... Rule>
inline constexpr auto must = joined<kMemberMust, Rule...>;
// The whole constraint message: a value shown, a missing value, no value shown.
template <Literal Value, Literal Path, Literal... Rule>
inline constexpr auto constraint = joined<kValueOpen, Value, kValueAtPath, Path, must<Rule...>>;
template <Literal Path, Literal... Rule>
inline constexpr auto null_constraint = joined<kNullAt, Path, must<Rule...>>;
template <Literal Path, Literal... Rule>
inline constexpr auto bare_constraint = joined<kBareValueAt, Path, must<Rule...>>;
// The constraint message for a member at a fixed path, the value to fill in.
template <Literal Path, Literal... Rule>
inline constexpr auto value_at = constraint<"{}", Path, Rule...>;

// ---- table and index names ----

inline constexpr std::string_view kTableNameRequired =
    "The parameter 'TableName' is required but was not present in the request";
inline constexpr std::string_view kTableNameLength =
    "TableName must be at least 3 characters long and at most 255 characters long";
// The constraint messages of a table name.
inline constexpr std::string_view kTableNameEmpty = constraint<"", "tableName", kLengthAtLeast, "1">;
inline constexpr std::string_view kTableNamePattern = value_at<"tableName", kMatchPattern, kNamePattern>;
inline constexpr std::string_view kTableNameTooShort = value_at<"tableName", kLengthAtLeast, "3">;
inline constexpr std::string_view kTableNameTooLong = value_at<"tableName", kLengthAtMost, "255">;
// The name of a global secondary index that UpdateTable creates.
inline constexpr std::string_view kNewGsiNameLength =
    joined<kOneError, value_at<"globalSecondaryIndexes.1.member.indexName", kLengthAtLeast, "3">>;
inline constexpr std::string_view kNewGsiNamePattern =
    joined<kOneError, value_at<"globalSecondaryIndexes.1.member.indexName", kMatchPattern, kNamePattern>>;
// ListTables' start name and limit.
inline constexpr std::string_view kStartNamePattern = value_at<"exclusiveStartTableName", kMatchPattern, kNamePattern>;
inline constexpr std::string_view kStartNameTooShort = value_at<"exclusiveStartTableName", kLengthAtLeast, "3">;
inline constexpr std::string_view kStartNameTooLong = value_at<"exclusiveStartTableName", kLengthAtMost, "255">;
inline constexpr std::string_view kListLimitTooSmall = value_at<"limit", kValueAtLeast, "1">;
inline constexpr std::string_view kListLimitTooLarge = value_at<"limit", kValueAtMost, "100">;

// ---- key schemas and projections ----

inline constexpr std::string_view kKeySchemaTooLong = joined<kOneError, null_constraint<"keySchema", kLengthAtMost, "2">>;
inline constexpr std::string_view kFirstKeyNotHash =
    "Invalid KeySchema: The first KeySchemaElement is not a HASH key type";
inline constexpr std::string_view kSecondKeyNotRange =
    "Invalid KeySchema: The second KeySchemaElement is not a RANGE key type";
inline constexpr std::string_view kHashAndRangeSameName =
    "Both the Hash Key and the Range Key element in the KeySchema have the same name";
inline constexpr std::string_view kUnknownProjectionType = invalid_parameters<"Unknown ProjectionType: null">;
inline constexpr std::string_view kAllWithNonKey =
    invalid_parameters<"ProjectionType is ALL, but NonKeyAttributes is specified">;
inline constexpr std::string_view kKeysOnlyWithNonKey =
    invalid_parameters<"ProjectionType is KEYS_ONLY, but NonKeyAttributes is specified">;
inline constexpr std::string_view kNonKeyEmpty = invalid_parameters<"NonKeyAttributes must not be empty">;
// The key names and the defined names, each comma-joined.
inline constexpr std::string_view kKeysNotDefined = invalid_parameters<
    "Some index key attributes are not defined in AttributeDefinitions. Keys: [{}], AttributeDefinitions: [{}]">;

// ---- attribute values ----

inline constexpr std::string_view kNestingTooDeep = "Nesting level exceeds limit of 32";
inline constexpr std::string_view kNullNotTrue =
    invalid_parameters<"Null attribute value types must have the value of true">;
inline constexpr std::string_view kEmptyStringSet = invalid_parameters<"An string set  may not be empty">;
inline constexpr std::string_view kEmptyNumberSet = invalid_parameters<"An number set  may not be empty">;
inline constexpr std::string_view kEmptyBinarySet = invalid_parameters<"Binary sets should not be empty">;
// The members of a string or binary set, comma-joined (binary ones in base64).
inline constexpr std::string_view kStringSetDuplicates =
    invalid_parameters<"Input collection [{}] contains duplicates.">;
inline constexpr std::string_view kBinarySetDuplicates =
    invalid_parameters<"Input collection [{}]of type BS contains duplicates.">;
inline constexpr std::string_view kNumberSetDuplicates = "Input collection contains duplicates";
// A value with no type or with several.
inline constexpr Literal kDatatypesSuffix = ", must contain exactly one of the supported datatypes";
inline constexpr std::string_view kSuppliedEmpty = joined<"Supplied AttributeValue is empty", kDatatypesSuffix>;
inline constexpr std::string_view kMoreThanOneType =
    joined<"Supplied AttributeValue has more than one datatypes set", kDatatypesSuffix>;

// ---- tables and indexes ----

inline constexpr Literal kResourceNotFound = "Requested resource not found";
// The start of the refusal that names a missing table; `kTableNotFound` is the whole text.
inline constexpr std::string_view kTableNotFoundPrefix = joined<kResourceNotFound, ": Table: ">;
inline constexpr std::string_view kTableNotFound = joined<kResourceNotFound, ": Table: {} not found">;
inline constexpr std::string_view kNoSuchIndex = "The table does not have the specified index: ";
inline constexpr std::string_view kDeletionProtected =
    "Resource cannot be deleted as it is currently protected against deletion. Disable deletion protection first.";
// An empty ARN, and one that names no table (the ARN follows).
inline constexpr Literal kInvalidTableArn = "Invalid TableArn";
inline constexpr std::string_view kInvalidResourceArn =
    joined<kInvalidTableArn, ": Invalid ResourceArn provided as input ">;
// Internal failures of a stored definition that does not read; the reader's text follows.
inline constexpr std::string_view kBadKeySchemaJson = "Bad key schema JSON: ";
inline constexpr std::string_view kBadAttributeDefinitionsJson = "Bad attribute definitions JSON: ";
inline constexpr std::string_view kBadAttrDefsJson = "Bad attr defs JSON: ";
inline constexpr std::string_view kBadGsiJson = "Bad GSI JSON: ";
inline constexpr std::string_view kBadLsiJson = "Bad LSI JSON: ";
inline constexpr std::string_view kGsiMissingHash = "GSI missing HASH key";
inline constexpr std::string_view kLsiMissingHash = "LSI missing HASH key";

// ---- keys and items ----

inline constexpr std::string_view kKeyMismatch = "The provided key element does not match the schema";
// A key attribute with an empty value, as a write and as a key lookup word it; the key's name
// follows.
inline constexpr Literal kEmptyKeyValue = "The AttributeValue for a key attribute cannot contain an empty ";
inline constexpr Literal kNotValid = "One or more parameter values are not valid. ";
inline constexpr std::string_view kWrittenKeyEmptyString = joined<kNotValid, kEmptyKeyValue, "string value. Key: ">;
inline constexpr std::string_view kWrittenKeyEmptyBinary = joined<kNotValid, kEmptyKeyValue, "binary value. Key: ">;
inline constexpr std::string_view kKeyEmptyString = invalid_parameters<joined<kEmptyKeyValue, "string value. Key: ">>;
inline constexpr std::string_view kKeyEmptyBinary = invalid_parameters<joined<kEmptyKeyValue, "binary value. Key: ">>;
// The key's name, the type it is declared with, the kind given.
inline constexpr std::string_view kKeyTypeMismatch =
    invalid_parameters<"Type mismatch for key {} expected: {} actual: {}">;
inline constexpr std::string_view kMissingKey = invalid_parameters<"Missing the key {} in the item">;
inline constexpr std::string_view kHashKeyTooLarge =
    invalid_parameters<"Size of hashkey has exceeded the maximum size limit of2048 bytes">;
inline constexpr std::string_view kRangeKeyTooLarge =
    invalid_parameters<"Aggregated size of all range keys has exceeded the size limit of 1024 bytes">;
inline constexpr std::string_view kCannotUpdateKey =
    invalid_parameters<"Cannot update attribute {}. This attribute is part of the key">;
inline constexpr Literal kItemSize = "Item size";
inline constexpr Literal kExceedsMaximum = " has exceeded the maximum allowed size";
inline constexpr std::string_view kItemTooLarge = joined<kItemSize, kExceedsMaximum>;
inline constexpr std::string_view kUpdatedItemTooLarge = joined<kItemSize, " to update", kExceedsMaximum>;
inline constexpr std::string_view kConditionFailed = "The conditional request failed";
// Internal failures of a stored item that does not read; the reader's text follows.
inline constexpr std::string_view kBadItemJson = "Bad item JSON: ";
inline constexpr std::string_view kBadStoredItem = "Bad item JSON in storage: ";
inline constexpr std::string_view kUnreadableStoredItem = "The stored item could not be read: ";

// ---- expressions and their parameters ----

// "Invalid {Member}: The expression can not be empty;" and the start of "Invalid {Member}: {why}".
template <Literal Member>
inline constexpr auto invalid_expression = joined<"Invalid ", Member, ": ">;
template <Literal Member>
inline constexpr auto empty_expression = joined<invalid_expression<Member>, "The expression can not be empty;">;
inline constexpr std::string_view kEmptyKeyCondition = empty_expression<"KeyConditionExpression">;
inline constexpr std::string_view kEmptyFilter = empty_expression<"FilterExpression">;
inline constexpr std::string_view kInvalidFilter = invalid_expression<"FilterExpression">;
inline constexpr std::string_view kEmptyProjection = empty_expression<"ProjectionExpression">;
inline constexpr std::string_view kEmptyUpdate = empty_expression<"UpdateExpression">;

inline constexpr Literal kOnlyWithExpressions = " can only be specified when using expressions";
inline constexpr std::string_view kNamesWithoutExpression = joined<"ExpressionAttributeNames", kOnlyWithExpressions>;
inline constexpr std::string_view kValuesWithoutExpression = joined<"ExpressionAttributeValues", kOnlyWithExpressions>;
// The legacy members given, then the expression members given, each comma-joined.
inline constexpr Literal kMixedStart =
    "Can not use both expression and non-expression parameters in the same request: Non-expression parameters: {";
inline constexpr Literal kMixedMiddle = "} Expression parameters: {";
inline constexpr std::string_view kMixedParameters = joined<kMixedStart, "{}", kMixedMiddle, "{}}">;
inline constexpr std::string_view kBothProjections =
    joined<kMixedStart, "AttributesToGet", kMixedMiddle, "ProjectionExpression}">;
inline constexpr std::string_view kNamesEmpty = "ExpressionAttributeNames must not be empty";
inline constexpr std::string_view kValuesEmpty = "ExpressionAttributeValues must not be empty";
inline constexpr Literal kInvalidKey = " contains invalid key: Syntax error; key: ";
inline constexpr std::string_view kNamesInvalidKey = joined<"ExpressionAttributeNames", kInvalidKey, "\"{}\"">;
inline constexpr std::string_view kValuesInvalidKey = joined<"ExpressionAttributeValues", kInvalidKey, "\"{}\"">;
// Why the value is refused, then its key.
inline constexpr std::string_view kInvalidValue = "ExpressionAttributeValues contains invalid value: {} for key {}";
inline constexpr std::string_view kNotAStructure = "Start of structure or map found where not expected";
inline constexpr std::string_view kDuplicateAttributeName = invalid_parameters<"Duplicate value in attribute name: ">;

// ---- reads: Query, Scan and their shared members ----

inline constexpr std::string_view kConsistentOnGsi = "Consistent reads are not supported on global secondary indexes";
inline constexpr std::string_view kSpecificNeedsProjection =
    "SPECIFIC_ATTRIBUTES requires either ProjectionExpression or AttributesToGet";
// "Key" or "IndexKey", then the attribute.
inline constexpr std::string_view kNonScalarKey =
    "Key attributes must be scalars; list random access '[]' and map lookup '.' are not allowed: {}: {}";
inline constexpr std::string_view kAllAttributesOnGsi = invalid_parameters<
    "Select type ALL_ATTRIBUTES is not supported for global secondary index {} because its projection type is not ALL">;
inline constexpr std::string_view kNoKeyCondition =
    "Either the KeyConditions or KeyConditionExpression parameter must be specified in the request.";
inline constexpr std::string_view kMissedKeyElement = "Query condition missed key schema element: ";
inline constexpr std::string_view kPartitionNotText = "Cannot convert partition key value to string";
inline constexpr std::string_view kSortOnHashOnly =
    "Query filter contains a sort key condition but the table has no sort key";
inline constexpr Literal kOnlyNonKeyAttributes =
    " can only contain non-primary key attributes: Primary key attribute: ";
inline constexpr std::string_view kQueryFilterKey = joined<"QueryFilter", kOnlyNonKeyAttributes>;
inline constexpr std::string_view kFilterKey = joined<"Filter Expression", kOnlyNonKeyAttributes>;
// Scan's segments.
inline constexpr std::string_view kTotalSegmentsMissing =
    "The TotalSegments parameter is required but was not present in the request when Segment parameter is present";
inline constexpr std::string_view kSegmentMissing =
    "The Segment parameter is required but was not present in the request when parameter TotalSegments is present";
inline constexpr std::string_view kTotalSegmentsRange =
    joined<kOneError, bare_constraint<"totalSegments", "have value between 1 and 1000000">>;
// The segment, then the total.
inline constexpr std::string_view kSegmentNotLess =
    "The Segment parameter is zero-based and must be less than parameter TotalSegments: Segment: {} is not less than "
    "TotalSegments: {}";

// ---- legacy conditions: Expected, KeyConditions, QueryFilter and ScanFilter ----

// What is wrong, then the attribute.
inline constexpr std::string_view kForAttribute = invalid_parameters<"{} for Attribute: {}">;
inline constexpr std::string_view kExistsAndOperator = "Exists and ComparisonOperator cannot be used together";
inline constexpr std::string_view kValueAndList = "Value and AttributeValueList cannot be used together";
inline constexpr std::string_view kListWithoutOperator =
    "AttributeValueList can only be used with a ComparisonOperator";
inline constexpr std::string_view kValueOrListNeeded =
    "Value or AttributeValueList must be used with ComparisonOperator: {}";
inline constexpr std::string_view kExistsNull = "Value must be provided when Exists is null";
inline constexpr std::string_view kExistsTrue = "Value must be provided when Exists is true";
inline constexpr std::string_view kExistsFalse = "Value cannot be used when Exists is false";
inline constexpr std::string_view kListOfMixedTypes =
    invalid_parameters<"AttributeValues inside AttributeValueList must be of same type">;
inline constexpr std::string_view kBetweenRange =
    "The BETWEEN condition was provided a range where the lower bound is greater than the upper bound";
inline constexpr std::string_view kWrongArgumentCount =
    invalid_parameters<"Invalid number of argument(s) for the {} ComparisonOperator">;
// The operator, then the kind of the value.
inline constexpr std::string_view kOperatorNotForKind =
    invalid_parameters<"ComparisonOperator {} is not valid for {} AttributeValue type">;
// The member (KeyConditions, QueryFilter, ScanFilter), then the operator.
inline constexpr std::string_view kUnsupportedOperator = "Unsupported {} ComparisonOperator: {}";

// ---- batches: BatchGetItem and BatchWriteItem ----

inline constexpr Literal kRequestItemsRequired = "The requestItems parameter is required for ";
inline constexpr std::string_view kBatchGetNoTables = joined<kRequestItemsRequired, "BatchGetItem">;
inline constexpr std::string_view kBatchWriteNoTables = joined<kRequestItemsRequired, "BatchWriteItem">;
// A table with no requests: the start, the table's name, then the end for the operation.
inline constexpr std::string_view kRequestItemsValueAt = joined<kOneError, kBareValueAt, "requestItems.">;
inline constexpr std::string_view kBatchGetNoKeys = joined<".member.keys", must<kLengthAtLeast, "1">>;
inline constexpr std::string_view kBatchWriteNoWrites = joined<".member", must<kLengthAtLeast, "1">>;
// The table with the most keys.
inline constexpr std::string_view kTooManyKeys =
    joined<kOneError, bare_constraint<"RequestItems.{}.member.Keys", kLengthAtMost, "100">>;
// The table with the most writes, then its writes as the service lists them.
inline constexpr std::string_view kTooManyWrites =
    joined<kOneError, kValueOpen, "{{}=[{}]}", kValueAtPath, "requestItems", kFailedConstraint,
         "Map value must satisfy constraint: [", kMember, kLengthAtMost, "25, ", kMember, kLengthAtLeast, "1]">;
inline constexpr std::string_view kDuplicateKeys = "Provided list of item keys contains duplicates";
inline constexpr std::string_view kAggregateTooLarge =
    "Item collection too large: aggregate size of items in BatchWriteItem exceeds 16MB limit";

// ---- UpdateItem ----

inline constexpr std::string_view kReturnValuesSet = "[ALL_NEW, ALL_OLD, NONE, UPDATED_NEW, UPDATED_OLD]";
inline constexpr std::string_view kActionSet = "[ADD, PUT, DELETE]";
inline constexpr std::string_view kOnlyDeleteWithoutValue =
    invalid_parameters<"Only DELETE action is allowed when no attribute value is specified">;
// The kind of the value follows.
inline constexpr std::string_view kAddNotSupported = invalid_parameters<"ADD action is not supported for the type ">;
inline constexpr std::string_view kDeleteNotSupported =
    invalid_parameters<"DELETE action with value is not supported for the type ">;

// ---- UpdateTable ----

// A request that changes nothing.
inline constexpr std::string_view kNothingToUpdate =
    "At least one of ProvisionedThroughput, BillingMode, UpdateStreamEnabled, GlobalSecondaryIndexUpdates or "
    "SSESpecification or ReplicaUpdates is required";
// An index update with none of its three actions.
inline constexpr std::string_view kNoIndexAction = invalid_parameters<
    "One of GlobalSecondaryIndexUpdate.Update, GlobalSecondaryIndexUpdate.Create, GlobalSecondaryIndexUpdate.Delete "
    "must not be null">;
// The index's name follows.
inline constexpr std::string_view kOneUpdatePerIndex =
    invalid_parameters<"Only one global secondary index update per index is allowed simultaneously. Index: ">;
inline constexpr std::string_view kIndexExists = invalid_parameters<"Index already exists: ">;
// A switch to provisioned billing without the units.
inline constexpr std::string_view kProvisionedNeedsThroughput =
    invalid_parameters<"ProvisionedThroughput must be specified when BillingMode is PROVISIONED">;
// The stored and the requested read units, then the stored and the requested write units.
inline constexpr std::string_view kThroughputUnchanged =
    "The provisioned throughput for the table will not change. The requested value equals the current value. "
    "Current ReadCapacityUnits provisioned for the table: {}. Requested ReadCapacityUnits: {}. Current "
    "WriteCapacityUnits provisioned for the table: {}. Requested WriteCapacityUnits: {}. Refer to the Amazon "
    "DynamoDB Developer Guide for current limits and how to request higher limits.";
// An index update while another is building, and more index updates than one request may hold.
inline constexpr std::string_view kIndexUpdateBlocked =
    "This operation cannot be performed with given input values. Please contact DynamoDB service team for more "
    "info: Action Blocked: IndexUpdate";
inline constexpr std::string_view kTooManyIndexUpdates =
    "Subscriber limit exceeded: Only 1 online index can be created or deleted simultaneously per table";

// ---- PartiQL statements ----

inline constexpr std::string_view kInvalidKeyValue = "Invalid key value";
inline constexpr Literal kNeedsWhere = " requires a WHERE clause";
inline constexpr std::string_view kUpdateNeedsWhere = joined<"UPDATE", kNeedsWhere>;
inline constexpr std::string_view kDeleteNeedsWhere = joined<"DELETE", kNeedsWhere>;
inline constexpr Literal kNoOrInWhere = " does not support OR conditions in WHERE clause";
inline constexpr std::string_view kUpdateNoOr = joined<"UPDATE", kNoOrInWhere>;
inline constexpr std::string_view kDeleteNoOr = joined<"DELETE", kNoOrInWhere>;
inline constexpr std::string_view kMissingKeyEquality =
    "Where clause does not contain a mandatory equality on all key attributes";
inline constexpr std::string_view kDuplicateKey = "Duplicate primary key exists in table";
inline constexpr std::string_view kReturningOnlyAlone =
    "RETURNING is supported only in ExecuteStatement, not in ExecuteTransaction or BatchExecuteStatement";

// ---- streams ----

inline constexpr std::string_view kInvalidShardIterator = "Invalid shard iterator";
// The type given follows.
inline constexpr std::string_view kInvalidIteratorType = "Invalid ShardIteratorType: ";
// The stream's ARN follows.
inline constexpr std::string_view kStreamNotFound = joined<kResourceNotFound, ": Stream: ">;

// ---- transactions: TransactWriteItems and TransactGetItems ----

inline constexpr std::string_view kNoTransactItems =
    joined<kOneError, constraint<"[]", "transactItems", kLengthAtLeast, "1">>;
// The entries as the service lists them.
inline constexpr std::string_view kTooManyTransactItems =
    joined<kOneError, constraint<"[{}]", "transactItems", kLengthAtMost, "100">>;
inline constexpr std::string_view kDuplicateTransactItem =
    "Transaction request cannot include multiple operations on one item";
// The reasons' codes, comma-joined.
inline constexpr std::string_view kTransactionCancelled =
    "Transaction cancelled, please refer cancellation reasons for specific reasons [{}]";

}  // namespace tessaloy::validation::texts
