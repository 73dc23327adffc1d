// A UI plug-in as the UI policy lists it (an entry of `modules` or
// `settings`).
#pragma once

#include <string>

struct UIModuleConfig {
  std::string id;        // the plug-in's id and the target of its events
  std::string uuid;      // the class id handed to GetUIClassObject
  std::string location;  // the library's path
  std::string policy;    // the entry's `policy` as styled JSON text
  std::string product;   // the product id; empty when absent
};
