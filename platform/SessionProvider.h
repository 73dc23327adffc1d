// The stand-in for terminal-services sessions: who is logged on, and the
// environment a program started in such a session gets.
//
// The list starts with the services session, id 0, which has no user, is
// never active and whose station is "Services". The user sessions follow,
// from the first of these sources that has any:
//   1. logind's session records (<root>/run/systemd/sessions/<id>);
//   2. when there are none, the user-process entries of utmp
//      (<root>/run/utmp); an entry counts as active while its process lives
//      (<root>/proc/<pid> exists);
//   3. when neither gave an active session, a fixed session of the user
//      named by the setting KORVA_SESSION_USER, meant for headless machines
//      and tests; it is added last.
// <root> is RuntimeFolders::SystemRoot(), "/" unless a test points it at a
// fixture tree; the constructor taking Sources sets each place directly.
//
// Session ids are 32-bit numbers as on Windows, and 0 only for the services
// session: a numeric logind id is used as it is, a logind id "c<N>" becomes
// 0x80000000 + N, a utmp entry uses its session id (else its process id),
// and the fixed session takes the first id above all others (1 alone).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserToken.h"

struct Session {
  // The uid of a session without a user.
  static constexpr uid_t kNoUser = static_cast<uid_t>(-1);

  uint32_t id = 0;
  std::string user;     // empty for the services session
  uid_t uid = kNoUser;
  bool active = false;
  // The window-station name: "Console" for a local session on seat0 and
  // for the fixed session, the session's TTY otherwise.
  std::string station;
  std::string seat;     // "seat0" for a session on the local console
  std::string tty;
  std::string display;  // the X display, when the session has one
  std::string type;     // "x11", "wayland", "tty", ...
  bool remote = false;
  pid_t leader = 0;     // the process that opened the session, 0 if unknown
  std::string logind_id;  // logind's name of the session ("2", "c3"); empty for others
};

class SessionProvider {
 public:
  struct Sources {
    std::string logind_dir;
    std::string utmp_path;
    std::string proc_dir;
    std::string user_runtime_dir;  // holds the users' XDG runtime folders
    std::string fixed_user;        // empty: no fixed session
  };

  // Sources under RuntimeFolders::SystemRoot() and the fixed user from
  // KORVA_SESSION_USER.
  SessionProvider();
  explicit SessionProvider(Sources sources);
  // A provider that lists exactly `sessions`, in this order, and nothing
  // else (no services session is added): a fixture for tests.
  explicit SessionProvider(std::vector<Session> sessions);

  // The sessions in list order (the services session, then ascending ids
  // per source, then the fixed session); nullopt, with the last error set,
  // when a source exists but cannot be read.
  std::optional<std::vector<Session>> Sessions() const;
  // The session with `id`, when it is listed; otherwise nullopt with the
  // last error ERROR_CTX_WINSTATION_NOT_FOUND (or that of the listing).
  std::optional<Session> Find(uint32_t id) const;
  // The user token of session `id` (its user's uid, gid, home and, through
  // UserToken::Groups, supplementary groups). Taking another session's token
  // is the service's privilege: callers other than root get nullopt with
  // ERROR_PRIVILEGE_NOT_HELD; a session that is not listed or has no user
  // gives ERROR_NO_TOKEN.
  std::optional<UserToken> QueryUserToken(uint32_t id) const;

  // The clean, login-style environment for a program started in `session`:
  // the session's HOME, USER, LOGNAME, SHELL, a standard PATH,
  // XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, DISPLAY, WAYLAND_DISPLAY,
  // XAUTHORITY, LANG and LC_* as far as they are known, and of `base` (the
  // caller's, as "NAME=value" entries) only the product's KORVA_* settings
  // (KORVA_RUN_DIR only for root: a user's process uses its own).
  // The session's variables are taken from the environment of its
  // processes, then from the account database, the session record and the
  // user's runtime folder; the caller's LANG and LC_* stay when the session
  // names no locale.
  std::vector<std::string> Environment(const Session& session,
                                       const std::vector<std::string>& base) const;

 private:
  std::optional<std::vector<Session>> LogindSessions() const;
  std::optional<std::vector<Session>> UtmpSessions() const;
  std::optional<Session> FixedSession(const std::vector<Session>& listed) const;
  // Variables found in the environment of the session's leader and of the
  // other processes that belong to the session.
  std::vector<std::string> ProcessEnvironment(const Session& session) const;

  Sources sources_;
  std::optional<std::vector<Session>> fixture_;
};
