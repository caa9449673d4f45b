// The message templates' "{}" placeholders are filled by the shared text helper.
#pragma once

#include "common/text/ascii.h"

namespace quorvane::aws {

using common::text::fill;

}  // namespace quorvane::aws
