// The class names of the service's model that its wire answers spell out ("Unrecognized
// collection type class com.amazonaws.dynamodb.v20120810.Tag"): the records that have one
// declare it from here (json_class), and the pre-validation names the same texts.
#pragma once

#include <string_view>

#include "common/text/literal.h"

namespace tessaloy::types::wire_classes {

// The package of the model's classes.
inline constexpr common::text::Literal kModelPackage = "com.amazonaws.dynamodb.v20120810.";

// "com.amazonaws.dynamodb.v20120810.{Name}".
template <common::text::Literal Name>
inline constexpr std::string_view model_class = common::text::joined<kModelPackage, Name>;

// The package text ends in a dot, so the short name follows directly. These are constant views
// built at compile time, and the template argument, not the constant's name, decides the text.
inline constexpr std::string_view kClassAttributeValue = model_class<"AttributeValue">;
inline constexpr std::string_view kClassExpectedAttributeValue = model_class<"ExpectedAttributeValue">;
inline constexpr std::string_view kClassCondition = model_class<"Condition">;
inline constexpr std::string_view kClassKeysAndAttributes = model_class<"KeysAndAttributes">;
inline constexpr std::string_view kClassAttributeValueUpdate = model_class<"AttributeValueUpdate">;
// ProvisionedThroughput in table_settings.h declares this as its json_class, so a change here
// changes that record's class name too.
inline constexpr std::string_view kClassProvisionedThroughput = model_class<"ProvisionedThroughput">;
inline constexpr std::string_view kClassProjection = model_class<"Projection">;
// Here and in the next two lines the constant shortens to Gsi what the text spells in full: the
// class name ends in CreateGlobalSecondaryIndexAction.
inline constexpr std::string_view kClassCreateGsiAction = model_class<"CreateGlobalSecondaryIndexAction">;
inline constexpr std::string_view kClassUpdateGsiAction = model_class<"UpdateGlobalSecondaryIndexAction">;
inline constexpr std::string_view kClassDeleteGsiAction = model_class<"DeleteGlobalSecondaryIndexAction">;
inline constexpr std::string_view kClassPutRequest = model_class<"PutRequest">;
inline constexpr std::string_view kClassDeleteRequest = model_class<"DeleteRequest">;
// The json_class of the Tag record.
inline constexpr std::string_view kClassTag = model_class<"Tag">;
inline constexpr std::string_view kClassKeySchemaElement = model_class<"KeySchemaElement">;
inline constexpr std::string_view kClassAttributeDefinition = model_class<"AttributeDefinition">;
inline constexpr std::string_view kClassLocalSecondaryIndex = model_class<"LocalSecondaryIndex">;
inline constexpr std::string_view kClassGlobalSecondaryIndex = model_class<"GlobalSecondaryIndex">;
inline constexpr std::string_view kClassGlobalSecondaryIndexUpdate = model_class<"GlobalSecondaryIndexUpdate">;
inline constexpr std::string_view kClassWriteRequest = model_class<"WriteRequest">;
// Joined directly because the package stands inside the angle brackets, where model_class, which
// puts it first, can't place it. The result is
// java.util.List<com.amazonaws.dynamodb.v20120810.WriteRequest>. The element name is spelled again
// here, so it must be kept equal to the one in kClassWriteRequest.
inline constexpr std::string_view kClassWriteRequestList = common::text::joined<"java.util.List<", kModelPackage, "WriteRequest>">;
// A plain literal, since this class lies outside the model's package and model_class would put
// that package in front.
inline constexpr std::string_view kClassString = "java.lang.String";

}  // namespace tessaloy::types::wire_classes
