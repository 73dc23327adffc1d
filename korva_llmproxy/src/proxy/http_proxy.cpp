#include "proxy/http_proxy.h"

#include <algorithm>

#include "llm/interceptor.h"
#include "llm/ollama_handler.h"
#include "llm/openai_handler.h"
#include "mcp/interceptor.h"

namespace korva {
namespace {

// The MCP screening over the LLM screening (OpenAI first, then Ollama).
std::unique_ptr<Interceptor> screening_chain(const ModulePolicy& config,
                                              boost::asio::any_io_executor blocking) {
  // Far beyond any useful wait; keeps the duration from overflowing.
  constexpr uint64_t kLongestMs = uint64_t{1} << 40;
  const screening::Screening screening{
      screening::process_services(), std::move(blocking),
      std::chrono::milliseconds(std::min(config.vex.call_deadline_ms, kLongestMs))};
  LlmInterceptor::Handlers handlers;
  handlers.push_back(std::make_unique<OpenAiHandler>());
  handlers.push_back(std::make_unique<OllamaHandler>());
  return std::make_unique<McpInterceptor>(
      LlmInterceptor::with_handlers(std::move(handlers), screening), screening,
      config.proxy.max_decoded_body, config.agent_identity.token_hosts);
}

}  // namespace

IoResult<HttpProxy> HttpProxy::create(std::shared_ptr<const ModulePolicy> config,
                                      std::optional<boost::asio::ip::tcp::endpoint> peer,
                                      boost::asio::any_io_executor blocking,
                                      const SharedUpstreamTls& tls,
                                      std::shared_ptr<H2SessionPool> h2_sessions) {
  if (!tls.ok()) return tls.error();
  UpstreamConnector connector =
      UpstreamConnector::for_settings(config->proxy, peer, blocking);
  UpstreamClient http1(connector, tls.value()->http1);
  if (!h2_sessions) h2_sessions = std::make_shared<H2SessionPool>();
  UpstreamClient http2(connector, tls.value()->http2, std::move(h2_sessions));
  std::unique_ptr<Interceptor> chain = screening_chain(*config, std::move(blocking));
  return HttpProxy(std::move(config), std::move(connector), tls.value(), std::move(http1),
                   std::move(http2), std::move(chain));
}

void HttpProxy::set_port(uint16_t port) {
  port_ = port;
  connector_.refuse_own_port(port);
}

HttpProxy HttpProxy::clone() const {
  HttpProxy copy(config_, connector_, tls_, http1_, http2_, interceptor_->box_clone());
  copy.port_ = port_;
  copy.is_tls_ = is_tls_;
  return copy;
}

const UpstreamClient& HttpProxy::client_for(HttpProtocol protocol) const {
  return http_proxy::use_http2_client(protocol, is_tls_) ? http2_ : http1_;
}

}  // namespace korva
