/*
 * Connects the four upkeep hooks of an item write or delete to the gsi and lsi functions that do
 * the work, unpacking each argument struct into the parameters they take. The global hooks hand
 * back write units, the local ones only success or failure.
 */
#include "engine/actions/index_upkeep.h"

#include "engine/actions/gsi.h"
#include "engine/actions/lsi.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions {

// The table's global and local secondary indexes, kept in step with every item write.
const IndexUpkeep& default_index_upkeep() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference.
  static const IndexUpkeep upkeep{
      [](storage::Storage& s, const IndexWrite& w) -> errors::Result<types::IndexUnits> {
        return gsi::maintain_gsis_after_write(s, w.table_name, w.table, w.pk_text, w.sk_text, w.item, w.pk_name,
                                              w.sk_name);
      },
      [](storage::Storage& s, const IndexWrite& w) -> errors::Status {
        return lsi::maintain_lsis_after_write(s, w.table_name, w.table, w.pk_text, w.sk_text, w.item, w.pk_name,
                                              w.sk_name);
      },
      [](storage::Storage& s, const IndexDelete& d) -> errors::Result<types::IndexUnits> {
        return gsi::maintain_gsis_after_delete(s, d.table_name, d.table, d.pk_text, d.sk_text);
      },
      [](storage::Storage& s, const IndexDelete& d) -> errors::Status {
        return lsi::maintain_lsis_after_delete(s, d.table_name, d.table, d.pk_text, d.sk_text);
      },
  };
  return upkeep;
}

}  // namespace tessaloy::actions
