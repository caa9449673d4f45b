#include "engine/actions/index_upkeep.h"

namespace tessaloy::actions {

// Until the index module is linked in, tables are kept as having no secondary indexes: the
// calls below are where `gsi::maintain_gsis_after_write` and `lsi::maintain_lsis_after_write`
// plug in.
const IndexUpkeep& default_index_upkeep() {
  static const IndexUpkeep upkeep{
      [](storage::Storage&, const IndexWrite&) -> errors::Result<types::IndexUnits> { return types::IndexUnits{}; },
      [](storage::Storage&, const IndexWrite&) -> errors::Status { return {}; },
  };
  return upkeep;
}

}  // namespace tessaloy::actions
