// The two TLS-intercepting proxies of the handshake benchmarks, side by side
// in the caller's network namespace (root): the AI-traffic module in a
// staged korva_framework (`debug`, the shipped policy but for a limit of
// 1000 connections, its port 9011) and
// mitmdump in reverse mode (leaves made on the client's server name, its
// upstream reached only for a request), both in front of one plain HTTP
// upstream. State, run folders and trust anchors stay in `folder`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

class FakeHttpUpstream;
class PipedChild;
class ScopedRuntimeFolders;
class StagedFramework;

struct InterceptingProxy {
  uint16_t port = 0;
  // The process it runs in, with those it started.
  pid_t pid = 0;
  // The root CA its leaves verify against.
  std::string ca_file;
  // A plain HTTP request for the upstream, answered and then closed.
  std::string plain_request;
};

class InterceptionPeers {
 public:
  explicit InterceptionPeers(const std::string& folder);
  ~InterceptionPeers();

  // Empty when both proxies serve.
  const std::string& failure() const { return failure_; }
  const InterceptingProxy& korva() const { return korva_; }
  const InterceptingProxy& mitmdump() const { return mitmdump_; }

 private:
  std::string failure_;
  InterceptingProxy korva_;
  InterceptingProxy mitmdump_;
  std::unique_ptr<ScopedRuntimeFolders> folders_;
  std::unique_ptr<FakeHttpUpstream> upstream_;
  std::unique_ptr<StagedFramework> stage_;
  std::unique_ptr<PipedChild> framework_;
  std::unique_ptr<PipedChild> mitmdump_process_;
};
