// The members and text code of the ordered value type, for the code that value.h tells not
// to compile them.
#include "common/json/value.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;
QV_JSON_VALUE_TEXT_CODE(, nlohmann::ordered_json)
