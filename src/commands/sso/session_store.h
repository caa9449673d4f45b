// `SsoSessionStore`: the pending single sign-on logins of the process, profile name (exact
// text) to one `SsoLoginSession`, behind one mutex. Created empty at start-up; never saved,
// never pruned by time.
//
// Thread safety: every member may be called from any thread; the mutex is held only to look
// up and copy, insert or remove one entry, never across a cloud call or a file write.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "src/aws/sso_login.h"

namespace quorvane::commands::sso {

using aws::sso::SsoLoginSession;

class SsoSessionStore {
 public:
  // Replaces any pending login of that name.
  common::Status insert(const std::string& profile, SsoLoginSession session);
  // A copy of the pending login, or none.
  common::Result<std::optional<SsoLoginSession>> get(const std::string& profile) const;
  // Removes the pending login only while it still holds `device_code`: a newer start that
  // replaced it during a poll survives that poll's end. Failures are dropped.
  void remove_if_device_code(const std::string& profile, const std::string& device_code);

 private:
  mutable std::mutex mu_;
  std::map<std::string, SsoLoginSession> sessions_;
};

}  // namespace quorvane::commands::sso
