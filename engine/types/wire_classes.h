// The class names of the service's model that its wire answers spell out ("Unrecognized
// collection type class com.amazonaws.dynamodb.v20120810.Tag"): the records that have one
// declare it from here (json_class), and the pre-validation names the same texts.
#pragma once

#include <string_view>

namespace tessaloy::types::wire_classes {

inline constexpr std::string_view kClassAttributeValue = "com.amazonaws.dynamodb.v20120810.AttributeValue";
inline constexpr std::string_view kClassExpectedAttributeValue =
    "com.amazonaws.dynamodb.v20120810.ExpectedAttributeValue";
inline constexpr std::string_view kClassCondition = "com.amazonaws.dynamodb.v20120810.Condition";
inline constexpr std::string_view kClassKeysAndAttributes =
    "com.amazonaws.dynamodb.v20120810.KeysAndAttributes";
inline constexpr std::string_view kClassAttributeValueUpdate =
    "com.amazonaws.dynamodb.v20120810.AttributeValueUpdate";
inline constexpr std::string_view kClassWriteRequestList =
    "java.util.List<com.amazonaws.dynamodb.v20120810.WriteRequest>";
inline constexpr std::string_view kClassString = "java.lang.String";
inline constexpr std::string_view kClassProvisionedThroughput =
    "com.amazonaws.dynamodb.v20120810.ProvisionedThroughput";
inline constexpr std::string_view kClassProjection = "com.amazonaws.dynamodb.v20120810.Projection";
inline constexpr std::string_view kClassCreateGsiAction =
    "com.amazonaws.dynamodb.v20120810.CreateGlobalSecondaryIndexAction";
inline constexpr std::string_view kClassUpdateGsiAction =
    "com.amazonaws.dynamodb.v20120810.UpdateGlobalSecondaryIndexAction";
inline constexpr std::string_view kClassDeleteGsiAction =
    "com.amazonaws.dynamodb.v20120810.DeleteGlobalSecondaryIndexAction";
inline constexpr std::string_view kClassPutRequest = "com.amazonaws.dynamodb.v20120810.PutRequest";
inline constexpr std::string_view kClassDeleteRequest = "com.amazonaws.dynamodb.v20120810.DeleteRequest";
inline constexpr std::string_view kClassTag = "com.amazonaws.dynamodb.v20120810.Tag";
inline constexpr std::string_view kClassKeySchemaElement =
    "com.amazonaws.dynamodb.v20120810.KeySchemaElement";
inline constexpr std::string_view kClassAttributeDefinition =
    "com.amazonaws.dynamodb.v20120810.AttributeDefinition";
inline constexpr std::string_view kClassLocalSecondaryIndex =
    "com.amazonaws.dynamodb.v20120810.LocalSecondaryIndex";
inline constexpr std::string_view kClassGlobalSecondaryIndex =
    "com.amazonaws.dynamodb.v20120810.GlobalSecondaryIndex";
inline constexpr std::string_view kClassGlobalSecondaryIndexUpdate =
    "com.amazonaws.dynamodb.v20120810.GlobalSecondaryIndexUpdate";
inline constexpr std::string_view kClassWriteRequest = "com.amazonaws.dynamodb.v20120810.WriteRequest";


}  // namespace tessaloy::types::wire_classes
