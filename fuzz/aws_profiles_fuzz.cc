// The AWS config and credentials files: the profile reader of the cloud client (sections,
// settings, regions) over both texts. The input is the config text, a NUL byte, then the
// credentials text. Malformed lines are skipped, never an error; every profile found has
// settings.
#include "fuzz/fuzz_support.h"
#include "src/aws/credentials.h"

using namespace quorvane::aws::credentials;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = quorvane::fuzz::as_text(data, size);
  size_t cut = input.find('\0');
  std::string_view config = input.substr(0, cut);
  std::string_view credentials = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
  ProfileFiles files = parse_profile_files(config, credentials);
  for (const auto* profiles : {&files.config_profiles, &files.credential_profiles}) {
    for (const auto& [name, section] : *profiles) {
      auto settings = profile_settings(files, name);
      require(settings.ok(), "a profile found in the files has no settings", name);
      (void)profile_region(*settings, name);
    }
  }
  (void)profile_settings(files, "default");
  return 0;
}
