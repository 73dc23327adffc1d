// The stand-in for terminal-services sessions: who is logged on, and the
// environment a program started in such a session gets.
//
// Sessions come from, in this order:
//   1. logind's session records (<root>/run/systemd/sessions/<id>);
//   2. when there are none, the user-process entries of utmp
//      (<root>/run/utmp); an entry counts as active while its process lives
//      (<root>/proc/<pid> exists);
//   3. when neither gave an active session, a fixed session of the user
//      named by the setting KORVA_SESSION_USER, meant for headless machines
//      and tests.
// <root> is RuntimeFolders::SystemRoot(), "/" unless a test points it at a
// fixture tree; the constructor taking Sources sets each place directly.
//
// Session ids are 32-bit numbers as on Windows, and never 0, which means "no
// session": a numeric logind id is used as it is, a logind id "c<N>" becomes
// 0x80000000 + N, a utmp entry uses its session id (else its process id),
// and the fixed session takes the first id above all others (1 alone).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Session {
  uint32_t id = 0;
  std::string user;
  uid_t uid = 0;
  bool active = false;
  std::string seat;     // "seat0" for a session on the local console
  std::string tty;
  std::string display;  // the X display, when the session has one
  std::string type;     // "x11", "wayland", "tty", ...
  bool remote = false;
  pid_t leader = 0;     // the process that opened the session, 0 if unknown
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

  // The sessions in list order (ascending ids per source); nullopt, with the
  // last error set, when a source exists but cannot be read.
  std::optional<std::vector<Session>> Sessions() const;
  // The session with `id`, when it is listed.
  std::optional<Session> Find(uint32_t id) const;

  // The environment for a program started in `session`: `base` (the
  // caller's, as "NAME=value" entries) without the entries that describe the
  // caller's own login, followed by the session's HOME, USER, LOGNAME,
  // XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, DISPLAY, WAYLAND_DISPLAY,
  // XAUTHORITY, LANG and LC_* as far as they are known. They are taken from
  // the environment of the session's processes, then from the account
  // database, the session record and the user's runtime folder; the caller's
  // LANG and LC_* stay when the session names no locale.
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
};
