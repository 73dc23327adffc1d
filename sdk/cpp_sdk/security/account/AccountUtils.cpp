#include "security/account/AccountUtils.h"

#include <optional>
#include <vector>

#include "log/LogUtils.h"
#include "platform/SessionProvider.h"

uint32_t AccountUtils::GetCurrentSessionId() {
  std::optional<std::vector<Session>> sessions = SessionProvider().Sessions();
  if (!sessions) return 0;
  uint32_t id = 0;
  for (const Session& session : *sessions) {
    if (session.active) {
      id = session.id;
      break;
    }
  }
  KLOG_INFO(" AccountUtils::GetCurrentSessionId:session id is %d", static_cast<int>(id));
  if (id == 0) KLOG_DEBUG("session id is 0");
  return id;
}
