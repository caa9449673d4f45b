// The settings file, read as start-up reads it: a record or one failure text. A record that
// reads writes back to a file that reads as the same record.
#include "fuzz/fuzz_support.h"
#include "src/commands/settings/settings.h"

using namespace quorvane::commands::settings;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quorvane::fuzz::ScratchFile file("settings.json");
  static const quorvane::fuzz::ScratchFile copy("settings-copy.json");
  std::string_view text = quorvane::fuzz::as_text(data, size);
  file.write(text);
  auto settings = read_settings(file.path());
  if (!settings) {
    require(!settings.error().empty(), "a failure without a text", text);
    return 0;
  }
  require(write_settings(copy.path(), *settings).ok(), "settings that do not write", text);
  auto again = read_settings(copy.path());
  require(again.ok() && *again == *settings, "written settings read as another record", text);
  return 0;
}
