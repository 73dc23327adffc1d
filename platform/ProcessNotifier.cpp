#include "platform/ProcessNotifier.h"

#include <errno.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/LastError.h"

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
  notifier->thread_ = std::thread([n = notifier.get()] { n->Run(); });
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
