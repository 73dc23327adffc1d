#include "proxy/http_proxy.h"

namespace korva {

IoResult<HttpProxy> HttpProxy::create(std::shared_ptr<const ModulePolicy> config,
                                      std::optional<boost::asio::ip::tcp::endpoint> peer) {
  UpstreamConnector connector = UpstreamConnector::for_settings(config->proxy.vundo_loopback, peer);
  IoResult<UpstreamClient> http1 = UpstreamClient::http1(connector);
  if (!http1.ok()) return http1.error();
  IoResult<UpstreamClient> http2 = UpstreamClient::http2(connector);
  if (!http2.ok()) return http2.error();
  return HttpProxy(std::move(config), std::move(connector), std::move(http1.value()),
                   std::move(http2.value()));
}

void HttpProxy::set_port(uint16_t port) {
  port_ = port;
  connector_.refuse_own_port(port);
}

HttpProxy HttpProxy::clone() const {
  HttpProxy copy(config_, connector_, http1_, http2_);
  copy.interceptor_ = interceptor_ ? interceptor_->box_clone() : nullptr;
  copy.port_ = port_;
  copy.is_tls_ = is_tls_;
  return copy;
}

const UpstreamClient& HttpProxy::client_for(HttpProtocol protocol) const {
  return http_proxy::use_http2_client(protocol, is_tls_) ? http2_ : http1_;
}

}  // namespace korva
