#include "platform/SessionProvider.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/UserToken.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const UserToken kMe = UserToken::Current();

// The SHELL entry of this account's login.
std::string Shell() { return std::string("SHELL=") + getpwuid(kMe.uid)->pw_shell; }

void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// An environ file: the entries, each ended by a NUL.
std::string Environ(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& entry : entries) out += entry + '\0';
  return out;
}

std::string LogindRecord(const std::string& extra) {
  return "# This is private data. Do not parse.\nUID=" + std::to_string(kMe.uid) +
         "\nUSER=" + kMe.user + "\n" + extra;
}

struct utmp UtmpEntry(short type, pid_t pid, const std::string& user, int32_t session,
                      const std::string& line, const std::string& host) {
  struct utmp entry;
  std::memset(&entry, 0, sizeof(entry));
  entry.ut_type = type;
  entry.ut_pid = pid;
  entry.ut_session = session;
  std::strncpy(entry.ut_user, user.c_str(), sizeof(entry.ut_user));
  std::strncpy(entry.ut_line, line.c_str(), sizeof(entry.ut_line));
  std::strncpy(entry.ut_host, host.c_str(), sizeof(entry.ut_host));
  return entry;
}

// A fixture root with the places SessionProvider reads.
struct Fixture {
  SessionProvider::Sources Sources(const std::string& fixed_user = "") const {
    return {root.Sub("run/systemd/sessions"), root.Sub("run/utmp"), root.Sub("proc"),
            root.Sub("run/user"), fixed_user};
  }
  void WriteUtmp(const std::vector<struct utmp>& entries) const {
    fs::create_directories(root.Sub("run"));
    FILE* out = std::fopen(root.Sub("run/utmp").c_str(), "wb");
    for (const struct utmp& entry : entries) std::fwrite(&entry, sizeof(entry), 1, out);
    std::fclose(out);
  }
  TempDir root;
};

std::vector<uint32_t> Ids(const std::vector<Session>& sessions) {
  std::vector<uint32_t> ids;
  for (const Session& s : sessions) ids.push_back(s.id);
  return ids;
}

TEST(SessionProviderTest, ListsLogindUserSessionsInIdOrder) {
  Fixture f;
  const std::string dir = f.root.Sub("run/systemd/sessions/");
  Write(dir + "5", LogindRecord("ACTIVE=1\nSTATE=active\nCLASS=user\nTYPE=x11\nDISPLAY=:1\n"
                                "SEAT=seat0\nTTY=tty2\nREMOTE=0\nLEADER=4242\n"));
  Write(dir + "5.ref", "");
  Write(dir + "3", LogindRecord("ACTIVE=0\nSTATE=online\nCLASS=user\n"));
  Write(dir + "2", LogindRecord("ACTIVE=1\nSTATE=active\nCLASS=greeter\n"));
  Write(dir + "c1", LogindRecord("ACTIVE=1\nSTATE=active\nCLASS=user\nREMOTE=1\n"));
  Write(dir + "7", "UID=1\nACTIVE=1\nSTATE=active\n");  // no user: not a session to use

  auto sessions = SessionProvider(f.Sources(kMe.user)).Sessions();
  ASSERT_TRUE(sessions.has_value());
  // The services session first; the fixed session stays out: a logind
  // session is active.
  EXPECT_EQ(Ids(*sessions), (std::vector<uint32_t>{0, 3, 5, 0x80000001u}));
  const Session& services = (*sessions)[0];
  EXPECT_EQ(services.user, "");
  EXPECT_EQ(services.uid, Session::kNoUser);
  EXPECT_FALSE(services.active);
  EXPECT_EQ(services.station, "Services");
  EXPECT_FALSE((*sessions)[1].active);
  EXPECT_EQ((*sessions)[1].station, "");  // no seat, no TTY
  const Session& five = (*sessions)[2];
  EXPECT_TRUE(five.active);
  EXPECT_EQ(five.user, kMe.user);
  EXPECT_EQ(five.uid, kMe.uid);
  EXPECT_EQ(five.display, ":1");
  EXPECT_EQ(five.seat, "seat0");
  EXPECT_EQ(five.tty, "tty2");
  EXPECT_EQ(five.type, "x11");
  EXPECT_EQ(five.leader, 4242);
  EXPECT_FALSE(five.remote);
  EXPECT_EQ(five.station, "Console");
  EXPECT_TRUE((*sessions)[3].remote);
}

TEST(SessionProviderTest, StationIsConsoleOnlyForALocalSeat0Session) {
  Fixture f;
  const std::string dir = f.root.Sub("run/systemd/sessions/");
  Write(dir + "1", LogindRecord("ACTIVE=1\nSTATE=active\nSEAT=seat0\nTTY=tty1\n"));
  Write(dir + "2", LogindRecord("ACTIVE=0\nSTATE=online\nSEAT=seat0\nTTY=pts/3\nREMOTE=1\n"));
  Write(dir + "3", LogindRecord("ACTIVE=0\nSTATE=online\nSEAT=seat1\nTTY=tty9\n"));
  Write(dir + "4", LogindRecord("ACTIVE=0\nSTATE=online\nTTY=pts/0\n"));
  auto sessions = SessionProvider(f.Sources()).Sessions();
  ASSERT_TRUE(sessions.has_value());
  std::vector<std::string> stations;
  for (const Session& s : *sessions) stations.push_back(s.station);
  EXPECT_EQ(stations, (std::vector<std::string>{"Services", "Console", "pts/3", "tty9", "pts/0"}));
}

TEST(SessionProviderTest, FallsBackToUtmpWhereLogindHasNoSessions) {
  Fixture f;
  fs::create_directories(f.root.Sub("run/systemd/sessions"));
  fs::create_directories(f.root.Sub("proc/300"));  // pid 300 lives, 200 does not
  f.WriteUtmp({UtmpEntry(LOGIN_PROCESS, 100, "LOGIN", 0, "tty1", ""),
               UtmpEntry(USER_PROCESS, 300, kMe.user, 0, "pts/1", "10.0.0.9"),
               UtmpEntry(USER_PROCESS, 200, kMe.user, 20, "tty7", ":0"),
               UtmpEntry(USER_PROCESS, 400, "korva-no-such-user", 40, "tty3", "")});

  auto sessions = SessionProvider(f.Sources()).Sessions();
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(Ids(*sessions), (std::vector<uint32_t>{0, 20, 300}));
  EXPECT_FALSE((*sessions)[1].active);
  EXPECT_EQ((*sessions)[1].display, ":0");
  EXPECT_EQ((*sessions)[1].station, "tty7");
  EXPECT_TRUE((*sessions)[2].active);
  EXPECT_TRUE((*sessions)[2].remote);
  EXPECT_EQ((*sessions)[2].tty, "pts/1");
  EXPECT_EQ((*sessions)[2].leader, 300);
}

TEST(SessionProviderTest, FixedSessionWhenNoneIsActive) {
  Fixture f;
  auto none = SessionProvider(f.Sources()).Sessions();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(Ids(*none), (std::vector<uint32_t>{0}));

  auto fixed = SessionProvider(f.Sources(kMe.user)).Sessions();
  ASSERT_TRUE(fixed.has_value());
  ASSERT_EQ(Ids(*fixed), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE((*fixed)[1].active);
  EXPECT_EQ((*fixed)[1].uid, kMe.uid);
  EXPECT_EQ((*fixed)[1].station, "Console");

  // Above the ids of inactive sessions; an unknown account gives none.
  Write(f.root.Sub("run/systemd/sessions/3"), LogindRecord("ACTIVE=0\nSTATE=closing\n"));
  auto after = SessionProvider(f.Sources(kMe.user)).Sessions();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(Ids(*after), (std::vector<uint32_t>{0, 3, 4}));
  auto unknown = SessionProvider(f.Sources("korva-no-such-user")).Sessions();
  EXPECT_EQ(Ids(*unknown), (std::vector<uint32_t>{0, 3}));
}

TEST(SessionProviderTest, DefaultSourcesFollowTheSettings) {
  Fixture f;
  ScopedEnv root("KORVA_SYSTEM_ROOT", f.root.path() + "/");
  ScopedEnv user("KORVA_SESSION_USER", kMe.user);
  Write(f.root.Sub("run/systemd/sessions/8"), LogindRecord("ACTIVE=1\nSTATE=active\n"));
  SessionProvider provider;
  EXPECT_EQ(Ids(*provider.Sessions()), (std::vector<uint32_t>{0, 8}));
  ASSERT_TRUE(provider.Find(8).has_value());
  EXPECT_FALSE(provider.Find(9).has_value());
}

TEST(SessionProviderTest, UserTokenOfASession) {
  Fixture f;
  Write(f.root.Sub("run/systemd/sessions/8"), LogindRecord("ACTIVE=1\nSTATE=active\n"));
  SessionProvider provider(f.Sources());
  if (geteuid() != 0) {
    EXPECT_FALSE(provider.QueryUserToken(8).has_value());
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    return;
  }
  std::optional<UserToken> token = provider.QueryUserToken(8);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->uid, kMe.uid);
  EXPECT_EQ(token->gid, kMe.gid);
  EXPECT_EQ(token->home, kMe.home);
  // The services session has no user; an unlisted session no token.
  for (uint32_t id : {0u, 9u}) {
    SetLastError(0);
    EXPECT_FALSE(provider.QueryUserToken(id).has_value()) << id;
    EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN) << id;
  }
}

TEST(SessionProviderTest, FixtureListsExactlyItsSessions) {
  Session active;
  active.id = 0;
  active.active = true;
  Session alice;
  alice.id = 4;
  alice.user = "alice";
  SessionProvider provider({active, alice});
  EXPECT_EQ(Ids(*provider.Sessions()), (std::vector<uint32_t>{0, 4}));
  EXPECT_TRUE(provider.Find(0)->active);
  EXPECT_EQ(provider.Find(4)->user, "alice");
}

std::vector<std::string> Sorted(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

void MakeSocket(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0) << path;
  close(fd);
}

TEST(SessionProviderTest, EnvironmentOfTheSessionReplacesTheCallersLogin) {
  Fixture f;
  Write(f.root.Sub("proc/4242/environ"), Environ({"LANG=de_DE.UTF-8", "DISPLAY=:9", "FOO=x"}));
  Write(f.root.Sub("proc/4300/sessionid"), "5");
  Write(f.root.Sub("proc/4300/status"),
        "Name:\tx\nUid:\t" + std::to_string(kMe.uid) + "\t0\t0\t0\n");
  Write(f.root.Sub("proc/4300/environ"),
        Environ({"WAYLAND_DISPLAY=wayland-1", "XAUTHORITY=/x/auth", "LC_TIME=C"}));
  Write(f.root.Sub("proc/4400/sessionid"), "6");  // another session
  Write(f.root.Sub("proc/4400/environ"), Environ({"LC_PAPER=X"}));
  const std::string runtime = f.root.Sub("run/user/" + std::to_string(kMe.uid));
  MakeSocket(runtime + "/bus");

  Session session;
  session.id = 5;
  session.user = kMe.user;
  session.uid = kMe.uid;
  session.display = ":1";
  session.leader = 4242;
  const std::vector<std::string> caller = {"HOME=/caller", "USER=caller",   "PATH=/bin",
                                           "LANG=C",       "LC_ALL=C",      "KORVA_X=1",
                                           "XDG_SESSION_ID=9", "DISPLAY=:0",
                                           "ROOT_SECRET=s", "LD_PRELOAD=/x.so"};
  // The caller's own variables stay behind but for the product's; the PATH
  // and shell are a login's.
  const std::string login_path = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
  EXPECT_EQ(Sorted(SessionProvider(f.Sources()).Environment(session, caller)),
            Sorted({login_path, Shell(), "KORVA_X=1", "HOME=" + kMe.home, "USER=" + kMe.user,
                    "LOGNAME=" + kMe.user, "LANG=de_DE.UTF-8", "LC_TIME=C", "DISPLAY=:9",
                    "WAYLAND_DISPLAY=wayland-1", "XAUTHORITY=/x/auth",
                    "XDG_RUNTIME_DIR=" + runtime,
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"}));

  // A session without processes: the record's display, the caller's locale.
  session.leader = 0;
  session.id = 0x80000002u;
  EXPECT_EQ(Sorted(SessionProvider(f.Sources()).Environment(session, caller)),
            Sorted({login_path, Shell(), "KORVA_X=1", "HOME=" + kMe.home, "USER=" + kMe.user,
                    "LOGNAME=" + kMe.user, "LANG=C", "LC_ALL=C", "DISPLAY=:1",
                    "XDG_RUNTIME_DIR=" + runtime,
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"}));

  // Root's run folder stays behind for another account's session: that
  // user's process keeps its locks in a folder of its own.
  Session other = session;
  other.uid = 65534;
  other.user = "nobody";
  const std::vector<std::string> env = SessionProvider(f.Sources()).Environment(
      other, {"KORVA_RUN_DIR=/run/korva", "KORVA_X=1"});
  EXPECT_NE(std::find(env.begin(), env.end(), "KORVA_X=1"), env.end());
  EXPECT_EQ(std::find(env.begin(), env.end(), "KORVA_RUN_DIR=/run/korva"), env.end());
}

}  // namespace
