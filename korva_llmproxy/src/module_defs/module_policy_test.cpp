#include "module_defs/module_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korva {
namespace {

std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Every document that holds an error gives the whole default policy, also
// where the valid part of it changed a value.
TEST(ModulePolicyTest, AnyErrorGivesTheDefaultsWhole) {
  const std::vector<std::string> documents = {
      " ",
      "null",
      "[]",
      "5",
      R"("text")",
      R"({"logging": {"log_requests": true}, "proxy": 5})",
      R"({"logging": {"log_requests": true}, "proxy": {"port_start": 70000}})",
      R"({"logging": {"log_requests": true}, "proxy": {"port_start": -1}})",
      R"({"logging": {"log_requests": true}, "proxy": {"port_start": 9100.0}})",
      R"({"logging": {"log_requests": true}, "proxy": {"port_start": 1e3}})",
      R"({"logging": {"log_requests": true}, "proxy": {"port_start": "9100"}})",
      R"({"logging": {"log_requests": true}, "proxy": {"port_start": null}})",
      R"({"logging": {"log_requests": true}, "proxy": {"max_connections": 18446744073709551616}})",
      R"({"logging": {"log_requests": true}, "inject_rules": {"mtu": 4294967296}})",
      R"({"logging": {"log_requests": true}, "proxy": {"auto_start": true, "auto_start": true}})",
      R"({"logging": {"log_requests": true}, "logging": {"log_requests": true}})",
      R"({"logging": {"log_requests": true}, "redirect_rules": {"origin_port": 443}})",
      R"({"logging": {"log_requests": true}, "redirect_rules": [{"origin_port": 443}, 5]})",
      R"({"logging": {"log_requests": true}, "redirect_rules": [[443]]})",
      R"({"logging": {"log_requests": true}, "redirect_rules": null})",
      R"({"logging": {"log_requests": true}, "dashboard": {"enabled": 1}})",
      R"({"logging": {"log_requests": true, "masked_headers": ["a", 1]}})",
      R"({"logging": {"log_requests": true, "masked_headers": "a"}})",
      R"({"logging": {"log_requests": true}, "product_path": 5})",
      R"({"logging": {"log_requests": true}, "x": [1, 2,]})",
      R"({"logging": {"log_requests": true}, "x": {"a": tru}})",
      R"({"logging": {"log_requests": true}} {})",
      R"({"logging": {"log_requests": true}} x)",
      "\xEF\xBB\xBF{\"logging\": {\"log_requests\": true}}",
      std::string("{\"logging\": {\"log_requests\": true}}\0 x", 38),
      "{\"logging\": {\"log_requests\": true}, \"x\": \"\xFF\"}",
      R"({"logging": {"log_requests": true}, "x": )" + nested_arrays(127) + "}",
      R"({"logging": {"log_requests": true}, "x": 1, "x": )" + nested_arrays(127) + "}",
  };
  const ModulePolicy defaults = ModulePolicy::defaults();
  for (const std::string& document : documents) {
    const ModulePolicy policy = ModulePolicy::from_json(document);
    EXPECT_FALSE(policy.logging.log_requests) << document;
    EXPECT_EQ(policy.proxy.port_start, 9011) << document;
    EXPECT_TRUE(policy.redirect_rules.empty()) << document;
  }
}

TEST(ModulePolicyTest, TheDefaultsAreTheTables) {
  for (const std::string& document : {std::string(), std::string("{}")}) {
    const ModulePolicy p = ModulePolicy::from_json(document);
    EXPECT_EQ(p.proxy.port_start, 9011);
    EXPECT_EQ(p.proxy.port_end, 9021);
    EXPECT_EQ(p.proxy.bind_address, "127.0.0.1");
    EXPECT_TRUE(p.proxy.auto_start);
    EXPECT_TRUE(p.proxy.vundo_loopback);
    EXPECT_EQ(p.proxy.max_connections, 10000u);
    EXPECT_EQ(p.proxy.max_connections_uid_share, 50u);
    EXPECT_EQ(p.proxy.connection_timeout, 300u);
    EXPECT_EQ(p.proxy.idle_timeout, 600u);
    EXPECT_EQ(p.proxy.max_decoded_body, 67108864u);
    EXPECT_EQ(p.logging.level, "info");
    EXPECT_TRUE(p.logging.log_connections);
    EXPECT_FALSE(p.logging.log_responses);
    EXPECT_EQ(p.logging.masked_headers,
              (std::vector<std::string>{"authorization", "proxy-authorization", "cookie",
                                        "set-cookie", "x-tavix-token", "x-api-key", "api-key"}));
    EXPECT_EQ(p.instance.url, "");
    EXPECT_EQ(p.instance.upstream_timeout, 30u);
    EXPECT_TRUE(p.dashboard.enabled);
    EXPECT_EQ(p.dashboard.port, 8081);
    EXPECT_EQ(p.dashboard.max_flows, 1000u);
    EXPECT_EQ(p.dashboard.max_body_size, 65536u);
    EXPECT_EQ(p.dashboard.flows_dir, "");
    EXPECT_EQ(p.dashboard.max_saved_files, 100u);
    EXPECT_EQ(p.dashboard.max_saved_bytes, 1073741824u);
    EXPECT_EQ(p.product_path, "");
    EXPECT_EQ(p.agent_identity.watchkin, "libwatchkin.so");
    EXPECT_EQ(p.agent_identity.renew_before_expiry_seconds, 3600u);
    EXPECT_EQ(p.agent_identity.request_timeout_seconds, 10u);
    EXPECT_FALSE(p.agent_identity.skip_agent_registration);
    EXPECT_EQ(p.vexl2auth.dll_name, "libvexl2auth.so");
    EXPECT_TRUE(p.vexl2auth.enabled);
    EXPECT_EQ(p.vexl2auth.src_port, 0);
    EXPECT_EQ(p.vexl2auth.dst_port, 1234);
    EXPECT_FALSE(p.vexl2auth.auth_vundo_init);
    EXPECT_EQ(p.vex.call_deadline_ms, 5000u);
    EXPECT_FALSE(p.inject_rules.enabled);
    EXPECT_TRUE(p.inject_rules.modify_nic_settings);
    EXPECT_FALSE(p.inject_rules.apply_to_all_nic);
    EXPECT_FALSE(p.inject_rules.lso);
    EXPECT_EQ(p.inject_rules.mtu, 1492u);
    EXPECT_TRUE(p.inject_rules.rules.empty());
  }
}

TEST(ModulePolicyTest, MissingKeysTakeTheirDefaults) {
  const ModulePolicy p = ModulePolicy::from_json(R"({"proxy": {"port_start": 9100}})");
  EXPECT_EQ(p.proxy.port_start, 9100);
  EXPECT_EQ(p.proxy.port_end, 9021);
  EXPECT_EQ(p.proxy.bind_address, "127.0.0.1");
  EXPECT_TRUE(p.logging.log_connections);
}

TEST(ModulePolicyTest, UnknownKeysAreSkipped) {
  const ModulePolicy p = ModulePolicy::from_json(
      R"({"Proxy": {"port_start": 1}, "other": {"a": [1, -2.5e3, null, {"b": [true]}], "a": 1},
          "other": 5, "x": )" +
      nested_arrays(126) + R"(, "logging": {"log_requests": true}})");
  EXPECT_EQ(p.proxy.port_start, 9011);
  EXPECT_TRUE(p.logging.log_requests);
}

TEST(ModulePolicyTest, EveryKeyIsRead) {
  std::string rules;
  for (int i = 0; i < 33; ++i) {
    rules += std::string(i > 0 ? ", " : "") + R"({"origin_address": "10.0.0.)" + std::to_string(i) +
             R"(", "origin_port": 443, "redirect_port": )" + std::to_string(9000 + i) + "}";
  }
  const ModulePolicy p = ModulePolicy::from_json(
      R"({"proxy": {"port_start": 1, "port_end": 65535, "bind_address": "::1", "auto_start": false,
                    "vundo_loopback": false, "max_connections": 18446744073709551615,
                    "connection_timeout": 2, "idle_timeout": 3},
          "logging": {"level": "debug", "log_connections": false, "log_requests": true,
                      "log_responses": true, "masked_headers": ["x-secret"]},
          "instance": {"url": "https://example.test/v1", "upstream_timeout": 4},
          "dashboard": {"enabled": false, "port": 8082, "max_flows": 5, "max_body_size": 6,
                        "flows_dir": "/srv/flows", "max_saved_files": 11, "max_saved_bytes": 12},
          "product_path": "/opt/p",
          "agent_identity": {"watchkin": "w.so", "rules_path": "r", "backend_url": "b",
                             "storage_dir": "s", "device_id": "d",
                             "renew_before_expiry_seconds": 7, "request_timeout_seconds": 8,
                             "jwt_public_key_path": "j", "skip_agent_registration": true},
          "vexl2auth": {"dll_name": "v.so", "enabled": false, "src_port": 9, "server_ip": " 1.2.3.4 ",
                        "dst_port": 10, "auth_vundo_init": true},
          "vex": {"call_deadline_ms": 250},
          "redirect_rules": [)" + rules + R"(, {"origin_port": 443}],
          "inject_rules": {"enabled": true, "modify_nic_settings": false, "apply_to_all_nic": true,
                           "lso": true, "mtu": 4294967295, "rules": [{"ip": "0x0A000001", "port": 80}]}})");
  EXPECT_EQ(p.proxy.port_start, 1);
  EXPECT_EQ(p.proxy.port_end, 65535);
  EXPECT_EQ(p.proxy.bind_address, "::1");
  EXPECT_FALSE(p.proxy.auto_start);
  EXPECT_FALSE(p.proxy.vundo_loopback);
  EXPECT_EQ(p.proxy.max_connections, 18446744073709551615u);
  EXPECT_EQ(p.proxy.idle_timeout, 3u);
  EXPECT_EQ(p.logging.level, "debug");
  EXPECT_FALSE(p.logging.log_connections);
  EXPECT_TRUE(p.logging.log_responses);
  EXPECT_EQ(p.logging.masked_headers, std::vector<std::string>{"x-secret"});
  EXPECT_EQ(p.instance.url, "https://example.test/v1");
  EXPECT_EQ(p.instance.upstream_timeout, 4u);
  EXPECT_FALSE(p.dashboard.enabled);
  EXPECT_EQ(p.dashboard.port, 8082);
  EXPECT_EQ(p.dashboard.max_body_size, 6u);
  EXPECT_EQ(p.dashboard.flows_dir, "/srv/flows");
  EXPECT_EQ(p.dashboard.max_saved_files, 11u);
  EXPECT_EQ(p.dashboard.max_saved_bytes, 12u);
  EXPECT_EQ(p.product_path, "/opt/p");
  EXPECT_EQ(p.agent_identity.watchkin, "w.so");
  EXPECT_EQ(p.agent_identity.jwt_public_key_path, "j");
  EXPECT_EQ(p.agent_identity.request_timeout_seconds, 8u);
  EXPECT_TRUE(p.agent_identity.skip_agent_registration);
  EXPECT_EQ(p.vexl2auth.server_ip, " 1.2.3.4 ");
  EXPECT_EQ(p.vexl2auth.dst_port, 10);
  EXPECT_TRUE(p.vexl2auth.auth_vundo_init);
  EXPECT_EQ(p.vex.call_deadline_ms, 250u);
  ASSERT_EQ(p.redirect_rules.size(), 34u);
  EXPECT_EQ(p.redirect_rules[32].origin_address, "10.0.0.32");
  EXPECT_EQ(p.redirect_rules[32].redirect_port, 9032);
  EXPECT_EQ(p.redirect_rules[33].origin_address, "");
  EXPECT_EQ(p.redirect_rules[33].origin_port, 443);
  EXPECT_EQ(p.redirect_rules[33].redirect_port, 0);
  EXPECT_TRUE(p.inject_rules.apply_to_all_nic);
  EXPECT_EQ(p.inject_rules.mtu, 4294967295u);
  ASSERT_EQ(p.inject_rules.rules.size(), 1u);
  EXPECT_EQ(p.inject_rules.rules[0].ip, "0x0A000001");
  EXPECT_EQ(p.inject_rules.rules[0].port, 80);
}

TEST(ModulePolicyTest, ACopySharesNothing) {
  const ModulePolicy source = ModulePolicy::from_json(
      R"({"agent_identity": {"backend_url": "a long backend url that is not kept inline"},
          "redirect_rules": [{"origin_address": "1.2.3.4"}]})");
  ModulePolicy copy = source.clone();
  EXPECT_NE(copy.agent_identity.backend_url.data(), source.agent_identity.backend_url.data());
  copy.agent_identity.backend_url[0] = 'X';
  copy.redirect_rules[0].origin_address = "5.6.7.8";
  copy.redirect_rules.push_back({});
  EXPECT_EQ(source.agent_identity.backend_url, "a long backend url that is not kept inline");
  EXPECT_EQ(source.redirect_rules.size(), 1u);
  EXPECT_EQ(source.redirect_rules[0].origin_address, "1.2.3.4");
}

}  // namespace
}  // namespace korva
