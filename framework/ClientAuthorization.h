// What each IPC client may send through the master, by the class its id
// was admitted under (ClientAdmission) and its user:
//
//   product process   what it sent before, except a policy
//   command launcher  FRAMEWORK_CMD_SHOW_UI for its own user's ui, to the
//                     master, nothing else
//   ui process        commands the routing takes to a master module, events
//                     the routing hands to master modules (without a target
//                     or addressed to one of them), answers to the
//                     requests the master forwarded to it, and messages to
//                     the ui processes of its own user (FRAMEWORK_CMD_SHOW_UI
//                     for that user alone); never a policy, a
//                     security switch (inspection off or on, certificate
//                     commands, process orders), a message to a product
//                     process or to another user's ui, or an event the UI
//                     host fans out to every user's ui
//
// From no client: a policy (module policies come from the master's own
// documents) or the framework's process events. A refused message goes no
// further; the first refusal of a client for a reason is logged with the
// client's id and user, later ones at most once a minute with their count.
//
// A client is admitted before any of its messages arrives and forgotten
// after the last one was judged; an id taken again meanwhile keeps its new
// record. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korva_ipc.pb.h"

namespace korva {

class ClientAuthorization {
 public:
  enum class ClientClass { kProduct, kUi, kLauncher };

  // The master's routing: a command's destination and an event's.
  struct Routes {
    std::function<std::string(const std::string& command)> command;
    std::function<std::vector<std::string>(const std::string& event)> events;
  };

  // Forwarded requests remembered per ui client; older ones are forgotten.
  static constexpr size_t kMaxPendingRequests = 256;
  static constexpr std::chrono::seconds kWarnInterval{60};

  explicit ClientAuthorization(Routes routes);

  static ClientClass ClassOf(const std::string& client_id);
  // Whether `name` switches protection (the proxy, the certificate
  // manager's keys and trust, a process's life).
  static bool IsSecuritySwitch(const std::string& name);

  // The client connected, from user `uid` (none: not learnt). Returns the
  // record's generation.
  uint64_t Admit(const std::string& client_id, std::optional<uint32_t> uid);
  // The generation of the client's record; 0 when there is none.
  uint64_t GenerationOf(const std::string& client_id);
  // Forgets the record of `generation`; a later one stays.
  void Forget(const std::string& client_id, uint64_t generation);
  // `msg` is on its way from the master to another process: a command to a
  // ui client may be answered.
  void NoteForwarded(const KorvaIPCModule::IPCMsg& msg);

  // Why `msg`, from the client its source names, is refused; empty when it
  // may go on. An allowed answer uses up its request.
  std::string Refusal(const KorvaIPCModule::IPCMsg& msg);
  // Refusal, with the rate-limited warning; true when `msg` may go on.
  bool Allows(const KorvaIPCModule::IPCMsg& msg);

 private:
  struct Client {
    ClientClass client_class = ClientClass::kProduct;
    std::optional<uint32_t> uid;
    uint64_t generation = 0;
    // (command, requester) of the commands forwarded to the client.
    std::deque<std::pair<std::string, std::string>> pending;
  };
  struct Warning {
    std::chrono::steady_clock::time_point last;
    uint64_t suppressed = 0;
  };

  // Under mutex_.
  std::string UiRefusal(const std::string& client_id, Client& client,
                        const KorvaIPCModule::IPCMsg& msg);
  bool TakeAnswer(Client& client, const KorvaIPCModule::IPCMsg& msg);
  // The launcher's request names its own user (root may name any).
  static bool OwnUser(const Client& client, const KorvaIPCModule::IPCMsg& msg);
  bool SameUserUi(const Client& client, const std::string& process_id) const;
  void Warn(const std::string& client_id, const Client* client, const std::string& reason,
            const KorvaIPCModule::IPCMsg& msg);

  const Routes routes_;
  std::mutex mutex_;
  std::map<std::string, Client> clients_;
  uint64_t generations_ = 0;
  // By client id, then reason.
  std::map<std::string, std::map<std::string, Warning>> warnings_;
};

}  // namespace korva
