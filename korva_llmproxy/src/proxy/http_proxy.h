// The per-connection HTTP proxy object: the policy, the two upstream
// clients over one connector, the hook chain, the listening port and the
// TLS flag. Every request works on its own copy (`clone`): copies share the
// clients' connection pools and the policy, and own a fresh copy of the
// hook chain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "module_defs/module_policy.h"
#include "proxy/http_protocol.h"
#include "proxy/interceptor.h"
#include "proxy/io_result.h"
#include "proxy/upstream_client.h"
#include "proxy/upstream_connector.h"
#include "proxy/upstream_request.h"
#include "proxy/upstream_tls_contexts.h"

namespace korva {

class HttpProxy {
 public:
  // Fails only when the proxy's upstream TLS could not be set up (`tls`
  // holds the reason). The hook chain is the MCP screening over the LLM
  // screening; `blocking` runs its permission requests. The HTTP/2 client
  // takes its upstream connections from `h2_sessions` (none: a pool of
  // its own).
  static IoResult<HttpProxy> create(std::shared_ptr<const ModulePolicy> config,
                                    std::optional<boost::asio::ip::tcp::endpoint> peer,
                                    boost::asio::any_io_executor blocking,
                                    const SharedUpstreamTls& tls,
                                    std::shared_ptr<H2SessionPool> h2_sessions = nullptr);

  HttpProxy(HttpProxy&&) = default;
  HttpProxy& operator=(HttpProxy&&) = default;

  // Also refuses upstream connections back to this port of this host.
  void set_port(uint16_t port);
  void set_tls(bool is_tls) { is_tls_ = is_tls; }
  HttpProxy clone() const;

  const ModulePolicy& config() const { return *config_; }
  const std::shared_ptr<const ModulePolicy>& shared_config() const { return config_; }
  uint16_t port() const { return port_; }
  bool is_tls() const { return is_tls_; }
  TargetSettings target_settings() const { return {is_tls_, port_, config_->instance.url}; }
  // The HTTP/2-capable client for a TLS client connection that speaks
  // HTTP/2, else the HTTP/1.1 client.
  const UpstreamClient& client_for(HttpProtocol protocol) const;
  Interceptor& interceptor() const { return *interceptor_; }
  const UpstreamTlsContexts& upstream_tls() const { return *tls_; }

 private:
  HttpProxy(std::shared_ptr<const ModulePolicy> config, UpstreamConnector connector,
            std::shared_ptr<const UpstreamTlsContexts> tls, UpstreamClient http1,
            UpstreamClient http2, std::unique_ptr<Interceptor> interceptor)
      : config_(std::move(config)),
        connector_(std::move(connector)),
        tls_(std::move(tls)),
        http1_(std::move(http1)),
        http2_(std::move(http2)),
        interceptor_(std::move(interceptor)) {}

  std::shared_ptr<const ModulePolicy> config_;
  UpstreamConnector connector_;
  std::shared_ptr<const UpstreamTlsContexts> tls_;
  UpstreamClient http1_;
  UpstreamClient http2_;
  std::unique_ptr<Interceptor> interceptor_;
  uint16_t port_ = 0;
  bool is_tls_ = false;
};

}  // namespace korva
