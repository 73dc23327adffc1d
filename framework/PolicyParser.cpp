#include "framework/PolicyParser.h"

#include <exception>
#include <string>
#include <vector>

#include "framework/PolicyDocument.h"
#include "log/LogUtils.h"

// Values convert by jsoncpp's rules, which throw on a value of the wrong
// kind; a section is read from a copy of its value inside a guard of its own.
// Lookups go through const values, so reading never adds a member, a null
// value reads like an empty object or array, and any other non-object throws
// at its first key.

namespace korva {
namespace {

// A `policy` value as its consumers receive it: jsoncpp's styled text, "null"
// and a line feed when absent.
std::string StyledPolicy(const Json::Value& record) { return record["policy"].toStyledString(); }

ModuleInfo ReadUiRecord(const Json::Value& record) {
  ModuleInfo module;
  module.id = record["id"].asString();
  module.uuid = record["uuid"].asString();
  module.location = record["location"].asString();
  module.policy = StyledPolicy(record);
  return module;
}

void ReadModules(const Json::Value& root, FrameworkPolicy& policy) {
  if (!root.isMember("modules")) return;
  const Json::Value modules = root["modules"];
  try {
    for (Json::ArrayIndex i = 0; i < modules.size(); ++i) {
      const Json::Value& entry = modules[i];
      ModuleInfo module;
      module.id = entry["id"].asString();
      module.uuid = entry["uuid"].asString();
      module.location = entry["location"].asString();
      module.policy = StyledPolicy(entry);
      if (entry.isMember("run_as_user")) module.run_as_user = entry["run_as_user"].asBool();
      policy.AddModule(module);
    }
  } catch (const std::exception& e) {
    KLOG_ERROR("parse policy modules failed:%s", e.what());
  }
}

void ReadRouting(const Json::Value& root, FrameworkPolicy& policy) {
  if (!root.isMember("routing")) return;
  const Json::Value routing = root["routing"];
  try {
    RoutingTable table;
    const Json::Value& commands = routing["commands"];
    for (Json::ArrayIndex i = 0; i < commands.size(); ++i) {
      const Json::Value& entry = commands[i];
      std::string destination = entry["destination"].asString();
      table.commands[entry["command"].asString()] = std::move(destination);
    }
    const Json::Value& events = routing["events"];
    for (Json::ArrayIndex i = 0; i < events.size(); ++i) {
      const Json::Value& entry = events[i];
      const Json::Value& destinations = entry["destinations"];
      std::vector<std::string> list;
      for (Json::ArrayIndex j = 0; j < destinations.size(); ++j) {
        list.push_back(destinations[j].asString());
      }
      table.events[entry["event"].asString()] = std::move(list);
    }
    policy.SetRoutingTable(table, false);
  } catch (const std::exception& e) {
    KLOG_ERROR("parse policy routing table failed:%s", e.what());
  }
}

void ReadService(const Json::Value& root, FrameworkPolicy& policy) {
  if (!root.isMember("service")) return;
  const Json::Value section = root["service"];
  try {
    ServiceInfo service;
    service.name = section["name"].asString();
    service.display_name = section["display_name"].asString();
    service.lifetime = section["lifetime"].asUInt();
    policy.SetServiceInfo(service);
  } catch (const std::exception& e) {
    KLOG_ERROR("parse policy service info failed:%s", e.what());
  }
}

void ReadIpc(const Json::Value& root, FrameworkPolicy& policy) {
  if (!root.isMember("ipc")) return;
  const Json::Value section = root["ipc"];
  try {
    // Every key is read, present or not: a missing one gives "" or 0.
    IpcInfo ipc;
    ipc.conf_location = section["conf_location"].asString();
    ipc.default_port = section["default_port"].asUInt();
    ipc.default_port_range = section["default_port_range"].asUInt();
    policy.SetIpcInfo(ipc);
  } catch (const std::exception& e) {
    KLOG_ERROR("parse policy ipc info failed:%s", e.what());
  }
}

void ReadProduct(const Json::Value& root, FrameworkPolicy& policy) {
  if (!root.isMember("product")) return;
  const Json::Value section = root["product"];
  try {
    ProductInfo product;
    product.version = section["version"].asString();
    product.id = section["id"].asString();
    product.description = section["description"].asString();
    policy.SetProduct(product);
  } catch (const std::exception& e) {
    KLOG_ERROR("parse policy product failed:%s", e.what());
  }
}

void ReadProcesses(const Json::Value& root, FrameworkPolicy& policy) {
  if (!root.isMember("processes")) return;
  const Json::Value processes = root["processes"];
  try {
    for (Json::ArrayIndex i = 0; i < processes.size(); ++i) {
      const Json::Value& entry = processes[i];
      ProcessInfo process;
      process.location = entry["location"].asString();
      process.policy = StyledPolicy(entry);
      process.id = entry["id"].asString();
      policy.AddProcess(process);
    }
  } catch (const std::exception& e) {
    KLOG_ERROR("parse policy process info failed:%s", e.what());
  }
}

void ReadUi(const Json::Value& root, FrameworkPolicy& policy) {
  if (!root.isMember("ui")) return;
  const Json::Value section = root["ui"];
  try {
    policy.SetUI(ReadUiRecord(section));
    if (section.isMember("settings")) policy.SetUISettings(ReadUiRecord(section["settings"]));
  } catch (const std::exception& e) {
    KLOG_ERROR("parse policy UI info failed:%s", e.what());
  }
}

}  // namespace

FrameworkPolicy PolicyParser::Parse(const char* text) {
  FrameworkPolicy policy;
  Json::Value root;
  if (!ReadPolicyDocument(text, root)) {
    KLOG_ERROR("parse policy failed");
    return policy;
  }
  ReadModules(root, policy);
  ReadRouting(root, policy);
  ReadService(root, policy);
  ReadIpc(root, policy);
  ReadProduct(root, policy);
  ReadProcesses(root, policy);
  ReadUi(root, policy);
  return policy;
}

}  // namespace korva
