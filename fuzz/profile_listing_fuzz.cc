// The desktop's cloud profile listing, as its two commands read it: both listings over
// ~/.aws/config and ~/.aws/credentials of a scratch home. The input is the config text, a
// NUL byte, then the credentials text. Each listing is one answer (with a home there is no
// failure), byte-sorted without duplicates and never empty; every profile the detailed
// listing names loads back as the same record, reaches the desktop as JSON that reads back,
// and is one the cloud client finds settings for when it signs in with it.
#include <cstdlib>
#include <filesystem>

#include "common/encoding/utf8.h"
#include "common/json/record.h"
#include "common/json/writer.h"
#include "fuzz/fuzz_support.h"
#include "src/aws/credentials.h"
#include "src/aws/profile.h"

using namespace quorvane::aws::profile;
using quorvane::fuzz::require;
namespace creds = quorvane::aws::credentials;

namespace {

const std::filesystem::path& home() {
  static const quorvane::fuzz::ScratchFile dir("home");
  static const bool made = [] {
    std::filesystem::create_directories(dir.path() / ".aws");
    // The cloud client then reads the same two files as the listing.
    ::setenv("HOME", dir.path().c_str(), 1);
    ::unsetenv("AWS_CONFIG_FILE");
    ::unsetenv("AWS_SHARED_CREDENTIALS_FILE");
    return true;
  }();
  (void)made;
  return dir.path();
}

template <class T, class Name>
void require_sorted_unique(const std::vector<T>& list, Name name, std::string_view what, std::string_view input) {
  require(!list.empty(), what, input);
  for (size_t i = 1; i < list.size(); ++i) require(name(list[i - 1]) < name(list[i]), what, name(list[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = quorvane::fuzz::as_text(data, size);
  size_t cut = input.find('\0');
  std::string_view config = input.substr(0, cut);
  std::string_view credentials = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
  quorvane::fuzz::write_file(home() / ".aws" / "config", config);
  quorvane::fuzz::write_file(home() / ".aws" / "credentials", credentials);

  auto names = list_aws_profiles();
  require(names.ok(), "the names listing fails with a home", input);
  require_sorted_unique(*names, [](const std::string& n) { return n; }, "names not sorted, unique and present",
                        input);

  auto profiles = list_profiles_detailed();
  require(profiles.ok(), "the detailed listing fails with a home", input);
  require_sorted_unique(*profiles, [](const ProfileInfo& p) { return p.name; },
                        "profiles not sorted, unique and present", input);

  // What the cloud client reads when it signs in with a listed profile.
  auto read = creds::load_profile_files();
  require(read.ok(), "the cloud client cannot read the files with a home", input);
  const creds::ProfileFiles& files = *read;
  // The listing's own "default" when the files, as it counts them (a file that is not UTF-8
  // is empty), define no profile: that one is not in the files.
  auto counted = [](std::string_view text) { return common::encoding::is_valid_utf8(text) ? text : std::string_view{}; };
  auto listed = creds::parse_profile_files(counted(config), counted(credentials));
  bool any = !listed.config_profiles.empty() || !listed.credential_profiles.empty();
  for (const ProfileInfo& p : *profiles) {
    auto loaded = load_profile(p.name);
    require(loaded.ok() && *loaded == p, "a listed profile that does not load back", p.name);
    std::string json = common::json::to_string(p.to_value());
    auto back = common::json::parse(json);
    require(back.ok(), "a listed profile whose JSON does not read back", json);
    if (any) require(creds::profile_settings(files, p.name).ok(), "a listed profile the cloud client cannot find", p.name);
  }
  return 0;
}
