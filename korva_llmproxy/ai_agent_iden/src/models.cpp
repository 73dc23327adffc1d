#include "models.h"

#include <nlohmann/json.hpp>

#include "json_members.h"

namespace korva::ai_agent_iden {
namespace {

using json_members::Member;

template <typename Record>
using Fill = std::optional<std::string> (*)(const std::vector<const nlohmann::json*>&, Record*);

template <typename Record>
std::variant<Record, std::string> read_record(std::string_view text, const std::string& name,
                                              const std::vector<Member>& members,
                                              Fill<Record> fill) {
  auto parsed = json_members::parse(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  auto found = json_members::find(std::get<nlohmann::json>(parsed), name, members);
  if (auto* error = std::get_if<std::string>(&found)) return *error;
  Record record;
  if (auto error = fill(std::get<std::vector<const nlohmann::json*>>(found), &record)) {
    return *error;
  }
  return record;
}

// The first error of the reads, in member order.
template <typename... Errors>
std::optional<std::string> first_error(Errors... errors) {
  std::optional<std::string> first;
  ((first = first ? first : errors), ...);
  return first;
}

const std::vector<Member> kClaimMembers = {
    {"iat", {"iat"}},
    {"exp", {"exp"}},
    {"agentId", {"AgentID", "agentId"}},
    {"userName", {"UserName", "userName"}},
    {"agentType", {"AgentType", "agentType"}},
    {"agentTypeId", {"AgentTypeID", "agentTypeId"}},
    {"deviceId", {"deviceID", "deviceId"}},
    {"devicePubKey", {"devicePubKey"}},
};

const std::vector<Member> kRecordMembers = {
    {"jwt_token", {"jwt_token"}},     {"expires_at", {"expires_at"}},
    {"agent_id", {"agent_id"}},       {"agent_type", {"agent_type"}},
    {"agent_type_id", {"agent_type_id"}}, {"device_id", {"device_id"}},
    {"user_name", {"user_name"}},     {"device_pub_key", {"device_pub_key"}},
};

}  // namespace

std::variant<JwtClaims, std::string> claims_from_json(std::string_view text) {
  using namespace json_members;
  return read_record<JwtClaims>(
      text, "struct JwtClaims", kClaimMembers, [](const auto& v, JwtClaims* c) {
        return first_error(read(*v[0], &c->iat), read(*v[1], &c->exp), read(*v[2], &c->agentId),
                           read(*v[3], &c->userName), read(*v[4], &c->agentType),
                           read_int_or_numeric_string(*v[5], &c->agentTypeId),
                           read(*v[6], &c->deviceId), read(*v[7], &c->devicePubKey));
      });
}

std::variant<IdentityRecord, std::string> record_from_json(std::string_view text) {
  using namespace json_members;
  return read_record<IdentityRecord>(
      text, "struct IdentityRecord", kRecordMembers, [](const auto& v, IdentityRecord* r) {
        return first_error(read(*v[0], &r->jwt_token), read(*v[1], &r->expires_at),
                           read(*v[2], &r->agent_id), read(*v[3], &r->agent_type),
                           read(*v[4], &r->agent_type_id), read(*v[5], &r->device_id),
                           read(*v[6], &r->user_name), read(*v[7], &r->device_pub_key));
      });
}

std::string record_to_json(const IdentityRecord& record, std::string* error) {
  nlohmann::ordered_json value;
  value["jwt_token"] = record.jwt_token;
  value["expires_at"] = record.expires_at;
  value["agent_id"] = record.agent_id;
  value["agent_type"] = record.agent_type;
  value["agent_type_id"] = record.agent_type_id;
  value["device_id"] = record.device_id;
  value["user_name"] = record.user_name;
  value["device_pub_key"] = record.device_pub_key;
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    *error = e.what();
    return {};
  }
}

}  // namespace korva::ai_agent_iden
