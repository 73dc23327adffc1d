// A staged korva_framework (tests/support/StagedFramework) that runs the
// DNS proxy module "dns" and a recorder module "feeder" posting it
// configuration events (tests/fixtures/TestRecorderModule.cpp), without
// products. The including target defines KORVA_STAGE_DIR and
// KORVA_TEST_RECORDER_MODULE.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/FileFixtures.h"
#include "support/JsonText.h"
#include "support/RecorderFolder.h"
#include "support/SignedFiles.h"
#include "support/StagedFramework.h"

// One event the feeder posts (named ZTNA_CONFIG, data `data`), in order,
// each once the file `cue` exists (at once when `cue` is empty).
struct FeederEvent {
  std::string cue;
  std::string data;
};

// The configuration event of a whitelist "*.corp.test" resolved by the VNIC
// server `vnic` (port 53).
inline std::string CorpTestConfig(const std::string& vnic) {
  return R"({"resolve_domains": ["*.corp.test"], "dns_server_ipv4": ")" + vnic + R"(:53"})";
}

// Writes the stage's policy: the shipped one with the proxy and the feeder
// added and the logging level `level` ("info" as shipped, "warn", ...).
inline void StageDnsProxy(const StagedFramework& stage, const RecorderFolder& recorders,
                          const std::vector<FeederEvent>& events,
                          const std::string& level = "info") {
  CopySignedFile(KORVA_TEST_RECORDER_MODULE, stage.Path(RecorderFolder::kLibrary));
  Json::Value policy = ParseJsonText(ReadFileBytes(stage.Path("policy.json")));
  policy["logging"]["level"] = level;
  policy["modules"].append(
      ParseJsonText(R"({"id": "dns", "uuid": "F3B2A17C-D4E5-4F89-B61C-7E3D8A2F4051",
                        "location": "libkorva_core.so", "policy": {}})"));
  Json::Value feeder;
  for (const FeederEvent& event : events) {
    if (!event.cue.empty()) {
      Json::Value wait;
      wait["wait_for_file"] = event.cue;
      feeder["on_start"].append(wait);
    }
    Json::Value send;
    send["event"] = "ZTNA_CONFIG";
    send["target"] = "dns";
    send["data"] = event.data;
    feeder["on_start"].append(send);
  }
  policy["modules"].append(recorders.ModuleRecord("feeder", feeder));
  stage.Write("policy.json", policy.toStyledString());
  std::filesystem::remove_all(stage.Path("products/example"));
  stage.Write("products/settings.json", R"({"load_order": [], "base": [], "active": []})");
}
