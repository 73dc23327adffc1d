#include "proxy/upstream_tls_contexts.h"

#include <openssl/x509_vfy.h>

#include "proxy/upstream_tls.h"

namespace korva {

IoResult<std::shared_ptr<const UpstreamTlsContexts>> UpstreamTlsContexts::load() {
  IoResult<std::shared_ptr<X509_STORE>> store = upstream_tls::system_trust_store();
  if (!store.ok()) return store.error();
  auto contexts = std::make_shared<UpstreamTlsContexts>();
  for (auto [slot, alpn] : {std::pair{&contexts->http1, std::vector<std::string>{}},
                            std::pair{&contexts->http2, std::vector<std::string>{"h2", "http/1.1"}},
                            std::pair{&contexts->websocket, std::vector<std::string>{"http/1.1"}}}) {
    IoResult<std::shared_ptr<boost::asio::ssl::context>> config =
        upstream_tls::client_config(alpn, *store.value());
    if (!config.ok()) return config.error();
    *slot = std::move(config.value());
  }
  return std::shared_ptr<const UpstreamTlsContexts>(std::move(contexts));
}

}  // namespace korva
