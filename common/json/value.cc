// The members and text code of the plain value type, for the code that value.h tells not to
// compile them (the ordered type's are in ordered_value.cc, so that the two compile side by
// side).
#include "common/json/value.h"

template class nlohmann::basic_json<>;
QV_JSON_VALUE_TEXT_CODE(, nlohmann::json)
