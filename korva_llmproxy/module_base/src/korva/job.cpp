#include "korva/job.h"

namespace korva {
namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string bytes(const std::string& data) { return std::to_string(data.size()) + " bytes"; }

}  // namespace

std::string describe_job(const Job& job) {
  struct Describe {
    std::string operator()(const PolicyJob& j) const {
      return "Policy { name: " + quoted(j.name) + ", data: " + bytes(j.data) + " }";
    }
    std::string operator()(const CommandJob& j) const {
      return "Command { source: " + quoted(j.source) + ", name: " + quoted(j.name) +
             ", data: " + bytes(j.data) + " }";
    }
    std::string operator()(const EventJob& j) const {
      return "Event { target: " + quoted(j.target) + ", name: " + quoted(j.name) +
             ", data: " + bytes(j.data) + " }";
    }
  };
  return std::visit(Describe{}, job);
}

}  // namespace korva
