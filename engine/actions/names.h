// The names every operation spells bare: the error side of a Result, the engine's one error
// type and the item. Declared once for all of tessaloy::actions rather than at the top of
// each operation's file.
#pragma once

#include "common/result.h"
#include "engine/errors/error.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions {

using common::Err;
using errors::TessaloyError;
using types::Item;

}  // namespace tessaloy::actions
