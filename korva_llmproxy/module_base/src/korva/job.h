// One policy, command or event that the host handed to the module, owned
// by the job until the worker runs it. Texts are UTF-8; data is bytes.
#pragma once

#include <string>
#include <variant>

namespace korva {

struct PolicyJob {
  std::string name;
  std::string data;
};

struct CommandJob {
  std::string source;
  std::string name;
  std::string data;
};

struct EventJob {
  std::string target;
  std::string name;
  std::string data;
};

using Job = std::variant<PolicyJob, CommandJob, EventJob>;

// The job's kind and fields for diagnostics, with the data as its length.
std::string describe_job(const Job& job);

}  // namespace korva
