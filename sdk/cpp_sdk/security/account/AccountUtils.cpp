// The session operations of AccountUtils.
#include "security/account/AccountUtils.h"

#include <optional>
#include <vector>

#include "base/StringOperation.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace {

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

// The listed session `id`, as one session query would give it; null, with
// the last error set, when it is not listed.
const Session* FindListed(const std::vector<Session>& sessions, uint32_t id) {
  for (const Session& session : sessions) {
    if (session.id == id) return &session;
  }
  SetLastError(ERROR_CTX_WINSTATION_NOT_FOUND);
  return nullptr;
}

UserSessionInfo InfoOf(const Session& session) {
  UserSessionInfo info;
  info.userName = session.user;
  info.sessionId = session.id;
  info.isConsole = StringOperation::ToLowerCopy(session.station) == "console";
  info.isActive = session.active;
  return info;
}

}  // namespace

uint32_t AccountUtils::GetCurrentSessionId(const SessionProvider& sessions) {
  std::optional<std::vector<Session>> listed = sessions.Sessions();
  if (!listed) return 0;
  uint32_t id = 0;
  for (const Session& session : *listed) {
    if (session.active) {
      id = session.id;
      break;
    }
  }
  KLOG_INFO(" AccountUtils::GetCurrentSessionId:session id is %d", static_cast<int>(id));
  if (id == 0) KLOG_DEBUG("session id is 0");
  return id;
}

std::string AccountUtils::GetCurrentUserName(const SessionProvider& sessions) {
  std::optional<std::vector<Session>> listed = sessions.Sessions();
  if (!listed) {
    KLOG_ERROR("GetCurrentUserName: WTSEnumerateSessions failed %lu.", AsUlong(GetLastError()));
    return "";
  }
  uint32_t id = 0;
  for (const Session& session : *listed) {
    if (session.active && session.id != 0) {
      id = session.id;
      break;
    }
  }
  const Session* session = FindListed(*listed, id);
  if (session == nullptr) {
    KLOG_ERROR("GetCurrentUserName: WTSQuerySessionInformation failed %lu.",
               AsUlong(GetLastError()));
    return "";
  }
  KLOG_DEBUG("GetCurrentUserName: Session ID %lu, username %s.", AsUlong(id),
             session->user.c_str());
  return session->user;
}

void AccountUtils::FillCurrentUserName(std::vector<std::string>& names,
                                       const SessionProvider& sessions) {
  names.push_back(GetCurrentUserName(sessions));
}

void AccountUtils::GetAllUserName(std::vector<std::string>& names,
                                  const SessionProvider& sessions) {
  std::optional<std::vector<Session>> listed = sessions.Sessions();
  if (!listed) {
    KLOG_ERROR("GetAllUserName: WTSEnumerateSessions failed %lu.", AsUlong(GetLastError()));
    return;
  }
  for (const Session& session : *listed) {
    if (!session.user.empty()) names.push_back(session.user);
  }
}

std::vector<UserSessionInfo> AccountUtils::GetAllUserSessionInfo(
    const SessionProvider& sessions) {
  std::vector<UserSessionInfo> infos;
  std::optional<std::vector<Session>> listed = sessions.Sessions();
  if (!listed) {
    KLOG_WARN("GetAllUserSessionInfo failed, WTSEnumerateSessions error %lu.",
              AsUlong(GetLastError()));
    return infos;
  }
  for (const Session& session : *listed) {
    if (!session.user.empty()) infos.push_back(InfoOf(session));
  }
  return infos;
}

UserSessionInfo AccountUtils::GetUserSessionInfo(uint32_t id, const SessionProvider& sessions) {
  std::optional<std::vector<Session>> listed = sessions.Sessions();
  const Session* session = listed ? FindListed(*listed, id) : nullptr;
  if (session == nullptr) {
    KLOG_WARN("GetUserSessionInfo failed WTSQuerySessionInformationW error %lu, id %lu.",
              AsUlong(GetLastError()), AsUlong(id));
    return UserSessionInfo();
  }
  return InfoOf(*session);
}

bool AccountUtils::HasActiveSession(const SessionProvider& sessions) {
  std::optional<std::vector<Session>> listed = sessions.Sessions();
  if (!listed) return false;
  for (const Session& session : *listed) {
    if (session.active) return true;
  }
  return false;
}
