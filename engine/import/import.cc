#include "engine/import/import.h"

namespace tessaloy::import {

common::Result<ImportSummary, ImportError> run_into(ImportCommand command, Database& database) {
  (void)command, (void)database;
  return common::Err{ImportError{"bulk import is not available yet"}};
}

}  // namespace tessaloy::import
