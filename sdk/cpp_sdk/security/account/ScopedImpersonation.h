// Impersonates the logged-on user for the lifetime of the object, so that
// every path out of the scope reverts on the thread that impersonated:
//
//   ScopedImpersonation as_user;
//   if (!as_user.impersonated()) return ...;
//   ... open the user's files ...
#pragma once

#include "security/account/AccountUtils.h"

class ScopedImpersonation {
 public:
  explicit ScopedImpersonation(const SessionProvider& sessions = SessionProvider())
      : impersonated_(AccountUtils::ImpersonateLoggedUser(sessions)) {}
  ~ScopedImpersonation() {
    if (impersonated_) AccountUtils::RevertImpersonation();
  }
  ScopedImpersonation(const ScopedImpersonation&) = delete;
  ScopedImpersonation& operator=(const ScopedImpersonation&) = delete;

  bool impersonated() const { return impersonated_; }

 private:
  const bool impersonated_;
};
