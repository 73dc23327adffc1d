// Loads a policy document with its parser and keeps the result for its
// owner. Not thread-safe: the owner must not load and read at once.
#pragma once

#include <memory>

#include "framework/FrameworkPolicy.h"
#include "framework/IPolicyParser.h"

namespace korva {

class PolicyManager {
 public:
  // The policy starts at the defaults.
  explicit PolicyManager(std::unique_ptr<IPolicyParser> parser);
  virtual ~PolicyManager();
  PolicyManager(const PolicyManager&) = delete;
  PolicyManager& operator=(const PolicyManager&) = delete;

  // Replaces the whole policy by the parse of the file at `path`, also when
  // the content is not a policy (the defaults then). False, with the policy
  // kept, when the file is missing, unreadable or empty.
  virtual bool LoadPolicyFile(const char* path);

  // The current policy. The reference stays valid and sees later loads.
  FrameworkPolicy& GetPolicy() { return policy_; }

 private:
  std::unique_ptr<IPolicyParser> parser_;
  FrameworkPolicy policy_;
};

}  // namespace korva
