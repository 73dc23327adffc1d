#include "platform/ProcessNotifier.h"

#include <errno.h>
#include <arpa/inet.h>
#include <linux/cn_proc.h>
#include <linux/filter.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/LastError.h"
#include "platform/ThreadName.h"

namespace {

constexpr uint32_t kKthreadd = 2;

// One connector message to the kernel: subscribe or unsubscribe.
bool SendOp(int socket, proc_cn_mcast_op op) {
  alignas(nlmsghdr) uint8_t request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(op))] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(op));
  header->nlmsg_type = NLMSG_DONE;
  auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(op);
  std::memcpy(message->data, &op, sizeof(op));
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return sendto(socket, request, header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                sizeof(kernel)) == static_cast<ssize_t>(header->nlmsg_len);
}

// Keeps the kernel from waking the thread for events that Dispatch would
// drop: new threads, execs and exits of threads, kernel threads, and the
// events of other kinds (uid, comm, ptrace, ...). A busy machine makes
// many of those. The loads read the event's fields in network order, so
// the constants are too. Without the filter (refused) Dispatch still sorts.
void FilterToProcessEvents(int socket) {
  constexpr uint32_t kBase = NLMSG_LENGTH(0) + offsetof(cn_msg, data);
  constexpr uint32_t kWhat = kBase + offsetof(proc_event, what);
  constexpr uint32_t kForkParent = kBase + offsetof(proc_event, event_data.fork.parent_tgid);
  constexpr uint32_t kForkPid = kBase + offsetof(proc_event, event_data.fork.child_pid);
  constexpr uint32_t kForkTgid = kBase + offsetof(proc_event, event_data.fork.child_tgid);
  constexpr uint32_t kExecPid = kBase + offsetof(proc_event, event_data.exec.process_pid);
  constexpr uint32_t kExecTgid = kBase + offsetof(proc_event, event_data.exec.process_tgid);
  constexpr uint32_t kExitPid = kBase + offsetof(proc_event, event_data.exit.process_pid);
  constexpr uint32_t kExitTgid = kBase + offsetof(proc_event, event_data.exit.process_tgid);
  constexpr uint32_t kExitParent = kBase + offsetof(proc_event, event_data.exit.parent_tgid);
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kWhat),                               // 0
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_FORK), 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXEC), 8, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXIT), 11, 0),
      BPF_STMT(BPF_RET | BPF_K, 0),
      // 5: a fork that makes a thread group, not of kthreadd
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kForkPid),
      BPF_STMT(BPF_MISC | BPF_TAX, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kForkTgid),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 12),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kForkParent),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(kKthreadd), 10, 11),
      // 11: the exec of a thread-group leader
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kExecPid),
      BPF_STMT(BPF_MISC | BPF_TAX, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kExecTgid),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 7, 6),
      // 15: the exit of a thread-group leader, not of kthreadd's
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kExitPid),
      BPF_STMT(BPF_MISC | BPF_TAX, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kExitTgid),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kExitParent),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(kKthreadd), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),           // 21: drop
      BPF_STMT(BPF_RET | BPF_K, 0xffffffff),  // 22: keep
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
  setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program));
}

}  // namespace

std::unique_ptr<ProcessNotifier> ProcessNotifier::Start(Handlers handlers) {
  ScopedFd socket_fd(socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
  if (!socket_fd.valid()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // Bursts of process starts must not overflow the socket.
  const int buffer = 8 << 20;
  if (setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0) {
    setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  }
  FilterToProcessEvents(socket_fd.get());
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  if (bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      !SendOp(socket_fd.get(), PROC_CN_MCAST_LISTEN)) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  std::unique_ptr<ProcessNotifier> notifier(
      new ProcessNotifier(std::move(socket_fd), std::move(handlers)));
  if (!notifier->wake_.valid()) {
    SendOp(notifier->socket_.get(), PROC_CN_MCAST_IGNORE);
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  notifier->thread_ = std::thread([n = notifier.get()] {
    SetCurrentThreadName("proc-events");
    n->Run();
  });
  return notifier;
}

ProcessNotifier::ProcessNotifier(ScopedFd socket, Handlers handlers)
    : socket_(std::move(socket)),
      handlers_(std::move(handlers)),
      wake_(eventfd(0, EFD_CLOEXEC)) {}

ProcessNotifier::~ProcessNotifier() {
  const uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof(one));
  if (thread_.joinable()) thread_.join();
  SendOp(socket_.get(), PROC_CN_MCAST_IGNORE);
}

void ProcessNotifier::Run() {
  alignas(nlmsghdr) char buffer[16384];
  pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    sockaddr_nl from{};
    socklen_t from_size = sizeof(from);
    const ssize_t got = recvfrom(socket_.get(), buffer, sizeof(buffer), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) continue;  // ENOBUFS: events were lost; go on with the next
    // Only the kernel speaks on this socket.
    if (from.nl_pid != 0) continue;
    size_t left = static_cast<size_t>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP) continue;
      const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg)) ||
          message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC ||
          message->len < sizeof(proc_event) ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event))) {
        continue;
      }
      Dispatch(message->data);
    }
  }
}

void ProcessNotifier::Dispatch(const void* data) {
  proc_event event;
  std::memcpy(&event, data, sizeof(event));
  switch (event.what) {
    case proc_event::PROC_EVENT_FORK: {
      const auto& fork = event.event_data.fork;
      if (fork.child_pid != fork.child_tgid) return;  // a new thread
      if (static_cast<uint32_t>(fork.parent_tgid) == kKthreadd) return;
      if (handlers_.fork) handlers_.fork(fork.child_tgid, fork.parent_tgid, event.timestamp_ns);
      return;
    }
    case proc_event::PROC_EVENT_EXEC: {
      const auto& exec = event.event_data.exec;
      if (exec.process_pid != exec.process_tgid) return;
      if (handlers_.exec) handlers_.exec(exec.process_tgid);
      return;
    }
    case proc_event::PROC_EVENT_EXIT: {
      const auto& exit = event.event_data.exit;
      if (exit.process_pid != exit.process_tgid) return;
      if (static_cast<uint32_t>(exit.parent_tgid) == kKthreadd) return;
      if (handlers_.exit) handlers_.exit(exit.process_tgid);
      return;
    }
    default:
      return;
  }
}
