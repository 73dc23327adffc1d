// One entry of the IPC server's client table.
#pragma once

#include <grpcpp/support/server_callback.h>

#include "korva_ipc.pb.h"

namespace korva {

// The server side of one client's stream.
using IpcServerStream = grpc::ServerBidiReactor<KorvaIPCModule::IPCMsg, KorvaIPCModule::IPCMsg>;

struct IpcClient {
  // True once the stream is registered; entries are removed, never cleared.
  bool connected = false;
  // The writer towards the client, not owned: valid only while the server
  // serves that stream.
  IpcServerStream* response = nullptr;
};

}  // namespace korva
