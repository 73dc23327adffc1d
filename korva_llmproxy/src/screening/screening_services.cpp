#include "screening/screening_services.h"

#include <mutex>

#include "agent_identity/identity_lookups.h"
#include "vex/vex_service.h"
#include "vex_client/src/lib/nac_auth_flags.h"
#include "vexl2auth/vexl2auth.h"

namespace korva::screening {
namespace {

class VexAccess final : public AccessService {
 public:
  explicit VexAccess(std::shared_ptr<vex::VexService> service) : service_(std::move(service)) {}

  boost::asio::awaitable<std::optional<uint32_t>> tool_id(std::string server_url,
                                                          std::string tool_name) override {
    return service_->mcp_tool_mapping_query(std::move(server_url), std::move(tool_name));
  }
  boost::asio::awaitable<void> audit_tool_call(vex::AgentKey key, std::string server_url,
                                               std::string tool_name, bool permitted) override {
    return service_->sync_tool_call(std::move(key), std::move(server_url), std::move(tool_name),
                                    permitted);
  }
  boost::asio::awaitable<void> audit_llm_call(vex::AgentKey key, std::string llm, std::string url,
                                              int64_t in_tokens, int64_t out_tokens) override {
    return service_->sync_llm_call(std::move(key), std::move(llm), std::move(url), in_tokens,
                                   out_tokens);
  }

 private:
  std::shared_ptr<vex::VexService> service_;
};

class Vexl2AuthGateway final : public PermissionGateway {
 public:
  explicit Vexl2AuthGateway(std::shared_ptr<vexl2auth::Vexl2Auth> binding)
      : binding_(std::move(binding)) {}
  bool auth_request(uint16_t agent_type_id, uint16_t tool_id) override {
    return binding_->auth_request(agent_type_id, tool_id);
  }

 private:
  std::shared_ptr<vexl2auth::Vexl2Auth> binding_;
};

class ProcessServices final : public ScreeningServices {
 public:
  std::shared_ptr<AccessService> access() const override {
    return access_over(vex::get_service());
  }
  std::shared_ptr<PermissionGateway> gateway() const override {
    return gateway_over(vexl2auth::get_instance());
  }
  bool is_l2auth() const override { return vex_client::is_l2auth(); }
  std::optional<vex::AgentIdentityInfo> identity_for(
      const std::optional<boost::asio::ip::tcp::endpoint>& client) const override {
    if (!client) return std::nullopt;
    return agent_identity::identity_for_client(client->data());
  }
};

std::mutex g_services_mutex;
std::shared_ptr<const ScreeningServices> g_test_services;

}  // namespace

std::shared_ptr<const ScreeningServices> process_services() {
  {
    std::lock_guard<std::mutex> lock(g_services_mutex);
    if (g_test_services) return g_test_services;
  }
  static const auto services = std::make_shared<const ProcessServices>();
  return services;
}

void set_process_services_for_testing(std::shared_ptr<const ScreeningServices> services) {
  std::lock_guard<std::mutex> lock(g_services_mutex);
  g_test_services = std::move(services);
}

std::shared_ptr<AccessService> access_over(std::shared_ptr<vex::VexService> service) {
  if (!service) return nullptr;
  return std::make_shared<VexAccess>(std::move(service));
}

std::shared_ptr<PermissionGateway> gateway_over(std::shared_ptr<vexl2auth::Vexl2Auth> binding) {
  if (!binding) return nullptr;
  return std::make_shared<Vexl2AuthGateway>(std::move(binding));
}

}  // namespace korva::screening
