// The core modules' messages are wire contracts with modules outside this
// tree: every message is checked against bytes built here field by field, and
// the encoding rules the modules rely on are checked on real messages.
#include <google/protobuf/message.h>
#include <google/protobuf/message_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/KorvaMsgConverter.h"
#include "korva/sdk/KoMsg.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "korva_agent_manager.pb.h"
#include "korva_cert_manager.pb.h"
#include "korva_fault_manager.pb.h"
#include "korva_ipc.pb.h"
#include "korva_settings_manager.pb.h"

namespace {

using google::protobuf::MessageLite;

// Lite classes: no descriptors, no reflection.
static_assert(std::is_base_of_v<MessageLite, AgentManagerPB::ConnectionStatusMsg>);
static_assert(!std::is_base_of_v<google::protobuf::Message, AgentManagerPB::ConnectionStatusMsg>);
static_assert(!std::is_base_of_v<google::protobuf::Message, CertManagerPB::CertQueryRequest>);
static_assert(!std::is_base_of_v<google::protobuf::Message, SettingsManagerPB::SetSettingRequest>);
static_assert(!std::is_base_of_v<google::protobuf::Message, FaultManagerPB::HealResult>);

// --- Wire bytes built by hand, independent of the library. ---

std::string Varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// A varint field (wire type 0); negative int32/int64 values take ten bytes.
std::string Var(int field, uint64_t value) { return Varint(field << 3) + Varint(value); }

// A length-delimited field (wire type 2): strings, bytes, sub-messages.
std::string Len(int field, std::string_view bytes) {
  return Varint(field << 3 | 2) + Varint(bytes.size()) + std::string(bytes);
}

// "0A 01 54" -> the three bytes.
std::string Hex(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 3) {
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

const uint64_t kMinusOne = static_cast<uint64_t>(-1);

// Collects the error lines the library logs while it lives.
class ProtobufErrors {
 public:
  ProtobufErrors() { previous_ = google::protobuf::SetLogHandler(&Collect); }
  ~ProtobufErrors() {
    google::protobuf::SetLogHandler(previous_);
    Lines().clear();
  }
  const std::vector<std::string>& lines() const { return Lines(); }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Collect(google::protobuf::LogLevel level, const char*, int,
                      const std::string& message) {
    if (level == google::protobuf::LOGLEVEL_ERROR) Lines().push_back(message);
  }
  google::protobuf::LogHandler* previous_;
};

// --- Golden vectors: one row for every message with every field set, plus
// the encodings the modules' peers are known to send. ---

struct Golden {
  std::string type_name;
  std::shared_ptr<MessageLite> message;
  std::string wire;
  // Top-level field numbers of type `string`: invalid UTF-8 in any of them
  // must fail the parse. Every `bytes` field of a row carries bytes that are
  // not UTF-8, so its round trip shows that it is not a `string`.
  std::vector<int> string_fields;
};

template <typename M>
Golden Row(std::string type_name, const std::function<void(M&)>& fill, std::string wire,
           std::vector<int> string_fields = {}) {
  auto message = std::make_shared<M>();
  fill(*message);
  return {std::move(type_name), std::move(message), std::move(wire), std::move(string_fields)};
}

std::vector<Golden> CertManagerRows() {
  using namespace CertManagerPB;
  std::vector<Golden> rows;
  rows.push_back(Row<CSRRequest>(
      "CertManagerPB.CSRRequest",
      [](auto& m) {
        m.set_commonname("cn");
        m.set_countryname("C");
        m.set_province("P");
        m.set_city("L");
        m.set_organization("O");
        m.add_sanentries("DNS:a");
        m.add_sanentries("DNS:b");
      },
      Len(1, "cn") + Len(2, "C") + Len(3, "P") + Len(4, "L") + Len(5, "O") + Len(6, "DNS:a") +
          Len(6, "DNS:b"),
      {1, 2, 3, 4, 5, 6}));
  rows.push_back(Row<CSRRequestFromPEM>(
      "CertManagerPB.CSRRequestFromPEM",
      [](auto& m) {
        m.set_csrpem("pem");
        for (const char* value : {"a", "b"}) {
          KeyValuePair* entry = m.add_subjectentries();
          entry->set_key("CN");
          entry->set_value(value);
        }
        m.add_sanentries("x");
      },
      Len(1, "pem") + Len(2, Len(1, "CN") + Len(2, "a")) + Len(2, Len(1, "CN") + Len(2, "b")) +
          Len(3, "x"),
      {1, 3}));
  rows.push_back(Row<KeyValuePair>(
      "CertManagerPB.KeyValuePair",
      [](auto& m) {
        m.set_key("CN");
        m.set_value("v");
      },
      Len(1, "CN") + Len(2, "v"), {1, 2}));
  rows.push_back(Row<CSRResponse>(
      "CertManagerPB.CSRResponse",
      [](auto& m) {
        m.set_csrpem("csr");
        m.set_issuedca("ca");
      },
      Len(1, "csr") + Len(2, "ca"), {1, 2}));
  rows.push_back(Row<BlobSignRequest>(
      "CertManagerPB.BlobSignRequest",
      [](auto& m) {
        m.set_certcn("c");
        m.set_issystem(true);
        m.set_algorithm("SHA256");
        m.set_paddingscheme("PKCS1");
        m.set_blob(std::string("\x00\xff", 2));
      },
      Len(1, "c") + Var(2, 1) + Len(3, "SHA256") + Len(4, "PKCS1") +
          Len(5, std::string("\x00\xff", 2)),
      {1, 3, 4}));
  rows.push_back(Row<BlobSignResponse>(
      "CertManagerPB.BlobSignResponse",
      [](auto& m) { m.set_signature(std::string("\xff\x00\x80", 3)); },
      Len(1, std::string("\xff\x00\x80", 3))));
  rows.push_back(Row<GenerateRootCARequest>(
      "CertManagerPB.GenerateRootCARequest", [](auto& m) { m.set_allusers(true); }, Var(1, 1)));
  rows.push_back(Row<GenerateRootCAResponse>(
      "CertManagerPB.GenerateRootCAResponse",
      [](auto& m) {
        m.set_result(-3);
        m.set_message("m");
        m.set_certpath("p");
        m.set_certpem("c");
      },
      Var(1, static_cast<uint64_t>(-3)) + Len(2, "m") + Len(3, "p") + Len(4, "c"), {2, 3, 4}));
  rows.push_back(Row<GenerateSignedCertRequest>(
      "CertManagerPB.GenerateSignedCertRequest",
      [](auto& m) {
        m.set_cn("h");
        m.add_sanentries("a");
        m.add_sanentries("b");
      },
      Len(1, "h") + Len(2, "a") + Len(2, "b"), {1, 2}));
  rows.push_back(Row<GenerateSignedCertResponse>(
      "CertManagerPB.GenerateSignedCertResponse",
      [](auto& m) {
        m.set_result(-1);
        m.set_certpem("C");
        m.set_keypem("K");
        m.set_certder("\x30\xff");
        m.set_keyder("\x30\xfe");
        m.set_message("m");
      },
      Var(1, kMinusOne) + Len(2, "C") + Len(3, "K") + Len(4, "\x30\xff") + Len(5, "\x30\xfe") +
          Len(6, "m"),
      {2, 3, 6}));
  rows.push_back(Row<GenerateSignedCertResponse>(
      "CertManagerPB.GenerateSignedCertResponse",
      [](auto& m) {  // issued: neither result 0 nor the empty message is written
        m.set_certpem("C");
        m.set_keypem("K");
        m.set_certder("D");
        m.set_keyder("E");
      },
      Hex("12 01 43 1A 01 4B 22 01 44 2A 01 45")));
  rows.push_back(Row<GenerateSignedCertResponse>(
      "CertManagerPB.GenerateSignedCertResponse",
      [](auto& m) {  // failed: result -1 as ten bytes and the message, nothing else
        m.set_result(-1);
        m.set_message("generate signed cert failed");
      },
      Hex("08 FF FF FF FF FF FF FF FF FF 01 32 1B") + "generate signed cert failed"));
  rows.push_back(Row<CertInstallRequest>(
      "CertManagerPB.CertInstallRequest",
      [](auto& m) {
        m.set_certpem("pem");
        m.set_issystem(true);
        m.set_localinstall(true);
        m.set_certmgrinstall(true);
      },
      Len(1, "pem") + Var(2, 1) + Var(3, 1) + Var(4, 1), {1}));
  rows.push_back(Row<CertQueryRequest>(
      "CertManagerPB.CertQueryRequest",
      [](auto& m) {
        m.set_certcn("m");
        m.set_issystem(true);
        m.set_requestid("timeRemain");
        m.set_src(LOCAL_FILE);
      },
      Len(1, "m") + Var(2, 1) + Len(3, "timeRemain") + Var(4, 1), {1, 3}));
  rows.push_back(Row<CertQueryResponse>(
      "CertManagerPB.CertQueryResponse",
      [](auto& m) {
        m.add_certpem("a");
        m.add_certpem("b");
        m.set_issystem(true);
      },
      Len(1, "a") + Len(1, "b") + Var(2, 1), {1}));
  rows.push_back(Row<CertSN>(
      "CertManagerPB.CertSN",
      [](auto& m) {
        m.set_sn("0A1B");
        m.set_username("u@x");
        m.set_src(LOCAL_FILE);
      },
      Len(1, "0A1B") + Len(2, "u@x") + Var(3, 1), {1, 2}));
  rows.push_back(Row<CertSNQueryResponse>(
      "CertManagerPB.CertSNQueryResponse",
      [](auto& m) {
        m.add_certsns()->set_sn("01");
        m.add_certsns()->set_username("u");
      },
      Len(1, Len(1, "01")) + Len(1, Len(2, "u"))));
  rows.push_back(Row<CertTime>(
      "CertManagerPB.CertTime",
      [](auto& m) {
        m.set_starttime(int64_t{1} << 33);
        m.set_endtime(-1);
      },
      Var(1, uint64_t{1} << 33) + Var(2, kMinusOne)));
  rows.push_back(Row<CertTimeQueryResponse>(
      "CertManagerPB.CertTimeQueryResponse",
      [](auto& m) {
        CertTime* time = m.add_certtimes();
        time->set_starttime(1);
        time->set_endtime(2);
        m.set_requestid("r");
        m.set_issystem(true);
      },
      Len(1, Var(1, 1) + Var(2, 2)) + Len(2, "r") + Var(3, 1), {2}));
  rows.push_back(Row<LocalPKCS12QueryRequest>(
      "CertManagerPB.LocalPKCS12QueryRequest",
      [](auto& m) {
        m.set_cn("c");
        m.set_allusers(true);
      },
      Len(1, "c") + Var(2, 1), {1}));
  rows.push_back(Row<LocalPKCS12QueryResponse>(
      "CertManagerPB.LocalPKCS12QueryResponse",
      [](auto& m) {
        m.set_certpem("c");
        m.set_privatekeypem("k");
      },
      Len(1, "c") + Len(2, "k"), {1, 2}));
  rows.push_back(Row<LocalPKCS12PwdUpdateRequest>(
      "CertManagerPB.LocalPKCS12PwdUpdateRequest",
      [](auto& m) {
        m.set_cn("c");
        m.set_allusers(true);
      },
      Len(1, "c") + Var(2, 1), {1}));
  rows.push_back(Row<LocalPKCS12DeleteRequest>(
      "CertManagerPB.LocalPKCS12DeleteRequest",
      [](auto& m) {
        m.set_cn("c");
        m.set_allusers(true);
      },
      Len(1, "c") + Var(2, 1), {1}));
  rows.push_back(Row<CertInfo>(
      "CertManagerPB.CertInfo",
      [](auto& m) {
        m.set_certcn("c");
        m.set_issystem(true);
        m.set_fingerprint("ab");
        m.set_src(LOCAL_FILE);
      },
      Len(1, "c") + Var(2, 1) + Len(3, "ab") + Var(4, 1), {1, 3}));
  rows.push_back(Row<CertInfoList>(
      "CertManagerPB.CertInfoList", [](auto& m) { m.add_certinfos()->set_certcn("c"); },
      Len(1, Len(1, "c"))));
  return rows;
}

std::vector<Golden> AgentManagerRows() {
  using namespace AgentManagerPB;
  std::vector<Golden> rows;
  rows.push_back(Row<ConnectionStatusMsg>(
      "AgentManagerPB.ConnectionStatusMsg", [](auto& m) { m.set_status(CONNECTED); },
      Hex("08 03")));
  rows.push_back(Row<ConnectionStatusMsg>(
      "AgentManagerPB.ConnectionStatusMsg",
      [](auto& m) {
        m.set_status(AUTHENTICATED);
        m.set_username("u");
        m.set_message("{}");
      },
      Var(1, 11) + Len(2, "u") + Len(3, "{}"), {2, 3}));
  rows.push_back(Row<RegisterRequest>(
      "AgentManagerPB.RegisterRequest",
      [](auto& m) {
        m.set_username("u");
        m.set_password("p");
        m.set_devreg(true);
        m.set_localinstall(true);
        m.set_certmgrinstall(true);
        m.set_extraflag(true);
      },
      Len(1, "u") + Len(2, "p") + Var(3, 1) + Var(4, 1) + Var(5, 1) + Var(6, 1), {1, 2}));
  rows.push_back(Row<UserAuthenticationMsg>(
      "AgentManagerPB.UserAuthenticationMsg",
      [](auto& m) {
        m.set_username("u");
        m.set_isauthenticated(true);
      },
      Len(1, "u") + Var(2, 1), {1}));
  rows.push_back(Row<CertTimeRemainingMsg>(
      "AgentManagerPB.CertTimeRemainingMsg",
      [](auto& m) {
        m.set_timeremaining(uint64_t{1} << 40);
        m.set_isexpired(true);
        m.set_certtype(-1);
      },
      Var(1, uint64_t{1} << 40) + Var(2, 1) + Var(3, kMinusOne)));
  rows.push_back(Row<CertTimeRemainingMsg>(
      "AgentManagerPB.CertTimeRemainingMsg",
      [](auto& m) {
        m.set_timeremaining(2);
        m.set_certtype(DEV_CERT);
      },
      Hex("08 02 18 01")));
  rows.push_back(Row<CommSystemEvent>(
      "AgentManagerPB.CommSystemEvent", [](auto& m) { m.set_type(MACHINE_SHUT_DOWN); }, ""));
  rows.push_back(Row<CommSystemEvent>(
      "AgentManagerPB.CommSystemEvent",
      [](auto& m) {  // an unlock of a session without user: value holds the id alone
        m.set_type(USER_UNLOCK);
        SessionEvent session;
        session.set_sessionid(2);
        m.set_value(session.SerializeAsString());
      },
      Hex("08 05 12 02 08 02")));
  rows.push_back(Row<CommSystemEvent>(
      "AgentManagerPB.CommSystemEvent",
      [](auto& m) {  // session id 300: the encoded session is not UTF-8
        m.set_type(USER_LOGIN_LOCAL);
        SessionEvent session;
        session.set_sessionid(300);
        session.set_username("u");
        m.set_value(session.SerializeAsString());
      },
      Hex("08 01 12 06 08 AC 02 12 01 75")));
  rows.push_back(Row<SessionEvent>(
      "AgentManagerPB.SessionEvent",
      [](auto& m) {
        m.set_sessionid(uint64_t{1} << 40);
        m.set_username("u");
      },
      Var(1, uint64_t{1} << 40) + Len(2, "u"), {2}));
  rows.push_back(Row<AgentConnMsg>(
      "AgentManagerPB.AgentConnMsg", [](auto& m) { m.mutable_certquery(); }, Hex("0A 00")));
  rows.push_back(Row<AgentConnMsg>(
      "AgentManagerPB.AgentConnMsg",
      [](auto& m) {
        m.mutable_certquery()->set_certcn("m");
        m.mutable_certquery()->set_src(CertManagerPB::LOCAL_FILE);
      },
      Len(1, Len(1, "m") + Var(4, 1))));
  rows.push_back(Row<AgentInfoMsg>(
      "AgentManagerPB.AgentInfoMsg",
      [](auto& m) {
        KeyValuePair* item = m.add_items();
        item->set_key("k");
        item->set_value("v");
        m.add_items()->set_key("k2");
      },
      Len(1, Len(1, "k") + Len(2, "v")) + Len(1, Len(1, "k2"))));
  rows.push_back(Row<KeyValuePair>(
      "AgentManagerPB.KeyValuePair",
      [](auto& m) {
        m.set_key("k");
        m.set_value("v");
      },
      Len(1, "k") + Len(2, "v"), {1, 2}));
  rows.push_back(Row<AgentSessionKeyMsg>(
      "AgentManagerPB.AgentSessionKeyMsg",
      [](auto& m) {
        m.set_sessionkey("\xff\x01");
        m.set_extra("\x80");
      },
      Len(1, "\xff\x01") + Len(2, "\x80")));
  rows.push_back(Row<SecureRegisterRequest>(
      "AgentManagerPB.SecureRegisterRequest",
      [](auto& m) {
        m.set_username("u");
        m.set_secureddata("\xfe");
      },
      Len(1, "u") + Len(2, "\xfe"), {1}));
  rows.push_back(Row<UserVerifyReq>(
      "AgentManagerPB.UserVerifyReq",
      [](auto& m) {
        m.set_username("u");
        m.set_pwd("p");
        m.set_type("t");
      },
      Len(1, "u") + Len(2, "p") + Len(3, "t"), {1, 2, 3}));
  rows.push_back(Row<UserVerifyResp>(
      "AgentManagerPB.UserVerifyResp",
      [](auto& m) {
        m.set_result(UNKNOWN);
        m.set_type("t");
      },
      Var(1, 3) + Len(2, "t"), {2}));
  return rows;
}

std::vector<Golden> SettingsManagerRows() {
  using namespace SettingsManagerPB;
  std::vector<Golden> rows;
  rows.push_back(Row<SetSettingRequest>(
      "SettingsManagerPB.SetSettingRequest",
      [](auto& m) {
        m.set_path("System::language");
        m.set_value("\"en\"");
        m.set_isstring(true);
      },
      Len(1, "System::language") + Hex("12 04 22 65 6E 22 18 01"), {1, 2}));
  rows.push_back(Row<AddSettingRequest>(
      "SettingsManagerPB.AddSettingRequest",
      [](auto& m) {
        m.set_path("a.b");
        m.set_value("1");
        m.set_isstring(true);
      },
      Len(1, "a.b") + Len(2, "1") + Var(3, 1), {1, 2}));
  rows.push_back(Row<DelSettingRequest>(
      "SettingsManagerPB.DelSettingRequest",
      [](auto& m) {
        m.set_path("System::policy");
        m.set_index(-1);
      },
      Len(1, "System::policy") + Var(2, kMinusOne), {1}));
  rows.push_back(Row<QuerySettingResponse>(
      "SettingsManagerPB.QuerySettingResponse",
      [](auto& m) {
        m.set_settingid("System::language");
        m.set_value("\"en\"");
      },
      Len(1, "System::language") + Len(2, "\"en\""), {1, 2}));
  rows.push_back(Row<QuerySettingResponse>(
      "SettingsManagerPB.QuerySettingResponse",
      [](auto& m) {  // the change notice of a delete: no value on the wire
        m.set_settingid("System::policy");
      },
      Hex("0A 0E") + "System::policy"));
  rows.push_back(Row<SetSessionKeyRequest>(
      "SettingsManagerPB.SetSessionKeyRequest",
      [](auto& m) {
        m.set_sessionkey("k");
        m.set_algorithm("a");
      },
      Len(1, "k") + Len(2, "a"), {1, 2}));
  return rows;
}

// The item with type "T", module id "m" and item "i".
void FillKey(FaultManagerPB::DiagnosisItemKey* key) {
  key->set_type("T");
  key->set_module_id("m");
  key->set_item("i");
}

std::vector<Golden> FaultManagerRows() {
  using namespace FaultManagerPB;
  const std::string key = Hex("0A 01 54 12 01 6D 1A 01 69");
  const std::string text = Len(1, Len(1, "en_US") + Len(2, "OK"));
  std::vector<Golden> rows;
  rows.push_back(Row<DiagnosisMultilingualText>(
      "FaultManagerPB.DiagnosisMultilingualText",
      [](auto& m) { (*m.mutable_content())["en_US"] = "OK"; }, text));
  rows.push_back(Row<DiagnosisItemKey>(
      "FaultManagerPB.DiagnosisItemKey", [](auto& m) { FillKey(&m); }, key, {1, 2, 3}));
  rows.push_back(Row<DiagnosisItemDetail>(
      "FaultManagerPB.DiagnosisItemDetail",
      [](auto& m) {
        (*m.mutable_name()->mutable_content())["en_US"] = "OK";
        m.set_healable(true);
        m.set_diagnosis_time_ms(4000000000u);
        m.set_reserved_value(7);
      },
      Len(1, text) + Var(2, 1) + Var(3, 4000000000u) + Var(4, 7)));
  rows.push_back(Row<DiagnosisItem>(
      "FaultManagerPB.DiagnosisItem",
      [](auto& m) {
        FillKey(m.mutable_key());
        m.mutable_detail()->set_healable(true);
      },
      Len(1, key) + Len(2, Var(2, 1))));
  rows.push_back(Row<DiagnosisList>(
      "FaultManagerPB.DiagnosisList",  // the data of CORE_CMD_SINGLE_HEAL
      [](auto& m) { FillKey(m.add_items()->mutable_key()); },
      Hex("0A 0B 0A 09 0A 01 54 12 01 6D 1A 01 69")));
  rows.push_back(Row<DiagnosisList>(
      "FaultManagerPB.DiagnosisList",
      [](auto& m) {
        m.add_items()->mutable_key()->set_type("A");
        m.add_items()->mutable_key()->set_type("B");
      },
      Len(1, Len(1, Len(1, "A"))) + Len(1, Len(1, Len(1, "B")))));
  rows.push_back(Row<ReportDiagnosisList>(
      "FaultManagerPB.ReportDiagnosisList",
      [](auto& m) {
        m.set_module_id("m");
        m.mutable_diagnosis_list();
      },
      Len(1, "m") + Len(2, ""), {1}));
  rows.push_back(Row<DiagnosisCmdRsp>(
      "FaultManagerPB.DiagnosisCmdRsp",
      [](auto& m) {  // no module has reported items
        m.set_timeout_ms(5000);
        m.mutable_diagnosis_list();
      },
      Hex("08 88 27 12 00")));
  rows.push_back(Row<DiagnosisCmdRsp>(
      "FaultManagerPB.DiagnosisCmdRsp",
      [](auto& m) {
        m.set_timeout_ms(30000);
        FillKey(m.mutable_diagnosis_list()->add_items()->mutable_key());
      },
      Hex("08 B0 EA 01 12 0D 0A 0B 0A 09 0A 01 54 12 01 6D 1A 01 69")));
  rows.push_back(Row<DiagnosisResultContent>(
      "FaultManagerPB.DiagnosisResultContent",
      [](auto& m) { m.set_status(DIAGNOSIS_STATUS_TIMEOUT); }, Hex("08 01")));
  rows.push_back(Row<DiagnosisResultContent>(
      "FaultManagerPB.DiagnosisResultContent",
      [](auto& m) { m.set_status(DIAGNOSIS_STATUS_NORMAL); }, ""));
  rows.push_back(Row<DiagnosisResultContent>(
      "FaultManagerPB.DiagnosisResultContent",
      [](auto& m) {
        m.set_status(DIAGNOSIS_STATUS_WARNING);
        (*m.mutable_result_text()->mutable_content())["en_US"] = "OK";
        (*m.add_result_lines()->mutable_content())["en_US"] = "OK";
        m.add_result_lines();
        (*m.mutable_detail_text()->mutable_content())["en_US"] = "OK";
      },
      Var(1, 3) + Len(2, text) + Len(3, text) + Len(3, "") + Len(4, text)));
  rows.push_back(Row<DiagnosisResult>(
      "FaultManagerPB.DiagnosisResult",
      [](auto& m) {  // the result the fault manager makes at the time-out
        FillKey(m.mutable_key());
        m.mutable_diagnosis_content()->set_status(DIAGNOSIS_STATUS_TIMEOUT);
      },
      Hex("0A 09 0A 01 54 12 01 6D 1A 01 69 12 02 08 01")));
  rows.push_back(Row<HealCmdRsp>(
      "FaultManagerPB.HealCmdRsp", [](auto& m) { m.set_timeout_ms(30000); },
      Hex("08 B0 EA 01")));
  rows.push_back(Row<HealResultContent>(
      "FaultManagerPB.HealResultContent",
      [](auto& m) {
        m.set_status(HEAL_FAIL);
        (*m.mutable_result_text()->mutable_content())["en_US"] = "OK";
        m.mutable_diagnosis_content()->set_status(DIAGNOSIS_STATUS_WARNING);
      },
      Var(1, 6) + Len(2, text) + Len(3, Var(1, 3))));
  rows.push_back(Row<HealResult>(
      "FaultManagerPB.HealResult",
      [](auto& m) {  // the result the fault manager makes at the time-out
        FillKey(m.mutable_key());
        m.mutable_heal_content()->set_status(DIAGNOSIS_STATUS_TIMEOUT);
      },
      Hex("0A 09 0A 01 54 12 01 6D 1A 01 69 12 02 08 01")));
  return rows;
}

TEST(CoreMessagesTest, GoldenVectors) {
  std::vector<Golden> rows;
  for (auto part : {CertManagerRows, AgentManagerRows, SettingsManagerRows, FaultManagerRows}) {
    for (Golden& row : part()) rows.push_back(std::move(row));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const Golden& row = rows[i];
    SCOPED_TRACE(row.type_name + " (row " + std::to_string(i) + ")");
    EXPECT_EQ(row.message->GetTypeName(), row.type_name);
    EXPECT_EQ(ToHex(row.message->SerializeAsString()), ToHex(row.wire));
    EXPECT_EQ(row.message->ByteSizeLong(), row.wire.size());

    std::unique_ptr<MessageLite> read(row.message->New());
    EXPECT_TRUE(read->ParseFromString(row.wire));
    EXPECT_EQ(ToHex(read->SerializeAsString()), ToHex(row.wire));

    // Defaults are not written, and zero bytes read back as the defaults.
    std::unique_ptr<MessageLite> empty(row.message->New());
    EXPECT_EQ(empty->SerializeAsString(), "");
    EXPECT_TRUE(read->ParseFromString(""));
    EXPECT_EQ(read->SerializeAsString(), "");

    ProtobufErrors errors;
    for (int field : row.string_fields) {
      EXPECT_FALSE(read->ParseFromString(Len(field, "ok\xff"))) << "field " << field;
    }
  }
}

TEST(CoreMessagesTest, UnknownFieldsSurviveARoundTrip) {
  struct Case {
    std::shared_ptr<MessageLite> message;
    std::string input;
    std::string output;  // known fields first, then the unknown ones as read
  };
  const std::string unknown = Var(9, 7) + Len(10, "\xff") + Hex("5D 01 02 03 04");  // 11: fixed32
  const std::string key = Hex("0A 01 54 12 01 6D 1A 01 69");
  std::vector<Case> cases = {
      {std::make_shared<AgentManagerPB::ConnectionStatusMsg>(), unknown + Hex("08 03"),
       Hex("08 03") + unknown},
      {std::make_shared<CertManagerPB::CertQueryRequest>(), Var(99, 1) + Len(1, "m"),
       Len(1, "m") + Var(99, 1)},
      {std::make_shared<SettingsManagerPB::SetSettingRequest>(), unknown, unknown},
      // Inside a sub-message the unknown field stays with the sub-message.
      {std::make_shared<FaultManagerPB::DiagnosisResult>(), Len(1, unknown + key) + Var(3, 1),
       Len(1, key + unknown) + Var(3, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message->GetTypeName());
    ASSERT_TRUE(c.message->ParseFromString(c.input));
    EXPECT_EQ(ToHex(c.message->SerializeAsString()), ToHex(c.output));
    std::unique_ptr<MessageLite> copy(c.message->New());
    copy->CheckTypeAndMergeFrom(*c.message);
    EXPECT_EQ(ToHex(copy->SerializeAsString()), ToHex(c.output));
  }

  AgentManagerPB::ConnectionStatusMsg msg;
  ASSERT_TRUE(msg.ParseFromString(Hex("08 03") + unknown));
  AgentManagerPB::ConnectionStatusMsg copy;
  copy.CopyFrom(msg);
  EXPECT_EQ(copy.SerializeAsString(), Hex("08 03") + unknown);
  msg.Clear();
  EXPECT_EQ(msg.SerializeAsString(), "");
}

TEST(CoreMessagesTest, EnumValuesOutsideTheEnumAreKept) {
  AgentManagerPB::ConnectionStatusMsg status;
  ASSERT_TRUE(status.ParseFromString(Hex("08 63")));
  EXPECT_EQ(status.status(), 99);
  EXPECT_EQ(status.SerializeAsString(), Hex("08 63"));
  status.set_status(static_cast<AgentManagerPB::ConnectionStatus>(-1));
  EXPECT_EQ(status.SerializeAsString(), Var(1, kMinusOne));
  ASSERT_TRUE(status.ParseFromString(Var(1, kMinusOne)));
  EXPECT_EQ(status.status(), -1);

  CertManagerPB::CertQueryRequest query;  // readers take 7 as the system stores
  ASSERT_TRUE(query.ParseFromString(Var(4, 7)));
  EXPECT_EQ(query.src(), 7);
  EXPECT_NE(query.src(), CertManagerPB::LOCAL_FILE);

  FaultManagerPB::HealResult heal;
  ASSERT_TRUE(heal.ParseFromString(Len(2, Var(1, 42) + Len(3, Var(1, 43)))));
  EXPECT_EQ(heal.heal_content().status(), 42);
  EXPECT_EQ(heal.heal_content().diagnosis_content().status(), 43);

  AgentManagerPB::UserVerifyResp verify;
  verify.set_result(static_cast<AgentManagerPB::VerifyResult>(1000));
  ASSERT_TRUE(verify.ParseFromString(verify.SerializeAsString()));
  EXPECT_EQ(verify.result(), 1000);

  AgentManagerPB::CommSystemEvent event;
  ASSERT_TRUE(event.ParseFromString(Var(1, 9)));
  EXPECT_EQ(event.type(), 9);
}

TEST(CoreMessagesTest, InvalidUtf8InAStringIsWrittenButRefusedOnRead) {
  std::string bytes;
  {
    ProtobufErrors errors;
    AgentManagerPB::ConnectionStatusMsg msg;
    msg.set_username("\xff");
    bytes = msg.SerializeAsString();
    ASSERT_EQ(errors.lines().size(), 1u);
    EXPECT_NE(errors.lines()[0].find("AgentManagerPB.ConnectionStatusMsg.username"),
              std::string::npos)
        << errors.lines()[0];
  }
  EXPECT_EQ(bytes, Hex("12 01 FF"));
  {
    ProtobufErrors errors;
    AgentManagerPB::ConnectionStatusMsg read;
    EXPECT_FALSE(read.ParseFromString(bytes));
    ASSERT_EQ(errors.lines().size(), 1u);
    EXPECT_NE(errors.lines()[0].find("parsing"), std::string::npos) << errors.lines()[0];
  }

  // The same byte in a `bytes` field is data like any other.
  AgentManagerPB::AgentSessionKeyMsg key;
  ASSERT_TRUE(key.ParseFromString(Len(1, "\xff") + Len(2, "\xc3")));
  EXPECT_EQ(key.sessionkey(), "\xff");
  EXPECT_EQ(key.extra(), "\xc3");

  ProtobufErrors errors;
  // Strings deep inside a message fail the whole message.
  FaultManagerPB::DiagnosisResult result;
  EXPECT_FALSE(result.ParseFromString(Len(1, Len(3, "\xff"))));
  AgentManagerPB::AgentConnMsg conn;
  EXPECT_FALSE(conn.ParseFromString(Len(1, Len(3, "\xc3"))));  // certQuery.requestId

  // A map key or value that is not UTF-8 fails the message that holds the map.
  const std::string good_entry = Len(1, "en_US") + Len(2, "OK");
  FaultManagerPB::DiagnosisResultContent content;
  ASSERT_TRUE(content.ParseFromString(Len(2, Len(1, good_entry))));
  EXPECT_EQ(content.result_text().content().at("en_US"), "OK");
  for (const std::string& entry :
       {Len(1, "en_US") + Len(2, "\xff"), Len(1, "\xff") + Len(2, "OK")}) {
    EXPECT_FALSE(content.ParseFromString(Len(2, Len(1, entry))));
    FaultManagerPB::HealResult heal;
    EXPECT_FALSE(heal.ParseFromString(Len(2, Len(2, Len(1, entry)))));
  }
}

// CommSystemEvent.value carries an encoded SessionEvent, which is not text:
// a large session id must not make the event unreadable.
TEST(CoreMessagesTest, SessionEventWithALargeIdTravelsInASystemEvent) {
  AgentManagerPB::SessionEvent session;
  session.set_sessionid(0xFFFFFFFFull);
  session.set_username("jörg");
  AgentManagerPB::CommSystemEvent event;
  event.set_type(AgentManagerPB::USER_LOGIN_REMOTE);
  event.set_value(session.SerializeAsString());

  ProtobufErrors errors;
  AgentManagerPB::CommSystemEvent read;
  ASSERT_TRUE(read.ParseFromString(event.SerializeAsString()));
  EXPECT_TRUE(errors.lines().empty());
  EXPECT_EQ(read.type(), AgentManagerPB::USER_LOGIN_REMOTE);
  AgentManagerPB::SessionEvent read_session;
  ASSERT_TRUE(read_session.ParseFromString(read.value()));
  EXPECT_EQ(read_session.sessionid(), 0xFFFFFFFFull);
  EXPECT_EQ(read_session.username(), "jörg");
}

TEST(CoreMessagesTest, RepeatedAndMalformedInput) {
  // A singular field twice: the last wins; a message field twice: merged;
  // repeated fields append.
  CertManagerPB::CertQueryRequest query;
  ASSERT_TRUE(query.ParseFromString(Len(1, "a") + Var(4, 1) + Len(1, "b")));
  EXPECT_EQ(query.certcn(), "b");
  EXPECT_EQ(query.src(), CertManagerPB::LOCAL_FILE);

  FaultManagerPB::DiagnosisResult result;
  ASSERT_TRUE(result.ParseFromString(Len(1, Len(1, "T")) + Len(1, Len(2, "m"))));
  EXPECT_EQ(result.key().type(), "T");
  EXPECT_EQ(result.key().module_id(), "m");

  CertManagerPB::CertQueryResponse certs;
  ASSERT_TRUE(certs.ParseFromString(Len(1, "a") + Var(2, 1) + Len(1, "b")));
  ASSERT_EQ(certs.certpem_size(), 2);
  EXPECT_EQ(certs.certpem(1), "b");

  // Parsing clears what the message held before.
  ASSERT_TRUE(query.ParseFromString(Var(2, 1)));
  EXPECT_EQ(query.certcn(), "");
  EXPECT_TRUE(query.issystem());

  // Truncated or malformed input fails.
  for (const std::string& bad :
       {Hex("0A 05 61"), Hex("08"), Hex("08 FF FF FF FF FF FF FF FF FF FF 01"), Hex("0F"),
        Hex("00 01"), Len(1, Hex("0A 05"))}) {
    FaultManagerPB::DiagnosisResult read;
    EXPECT_FALSE(read.ParseFromString(bad)) << ToHex(bad);
  }

  // An absent sub-message reads as its defaults.
  FaultManagerPB::HealResult heal;
  ASSERT_TRUE(heal.ParseFromString(Len(2, Var(1, FaultManagerPB::HEAL_SUCCESS))));
  EXPECT_FALSE(heal.heal_content().has_diagnosis_content());
  EXPECT_EQ(heal.heal_content().diagnosis_content().status(),
            FaultManagerPB::DIAGNOSIS_STATUS_NORMAL);
  EXPECT_TRUE(heal.heal_content().diagnosis_content().result_text().content().empty());
}

TEST(CoreMessagesTest, MergeAndCopy) {
  FaultManagerPB::DiagnosisResultContent target;
  target.set_status(FaultManagerPB::DIAGNOSIS_STATUS_WARNING);
  (*target.mutable_result_text()->mutable_content())["en_US"] = "old";
  (*target.mutable_result_text()->mutable_content())["es_ES"] = "viejo";
  target.add_result_lines();

  FaultManagerPB::DiagnosisResultContent source;  // status 0 is the default
  (*source.mutable_result_text()->mutable_content())["en_US"] = "new";
  (*source.mutable_result_text()->mutable_content())["zh_CN"] = "xin";
  source.add_result_lines();
  source.mutable_detail_text();

  target.MergeFrom(source);
  EXPECT_EQ(target.status(), FaultManagerPB::DIAGNOSIS_STATUS_WARNING);
  const auto& text = target.result_text().content();
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(text.at("en_US"), "new");
  EXPECT_EQ(text.at("es_ES"), "viejo");
  EXPECT_EQ(target.result_lines_size(), 2);
  EXPECT_TRUE(target.has_detail_text());

  target.CopyFrom(source);
  EXPECT_EQ(target.status(), FaultManagerPB::DIAGNOSIS_STATUS_NORMAL);
  EXPECT_EQ(target.result_text().content().size(), 2u);
  EXPECT_EQ(target.result_lines_size(), 1);
}

// A payload between processes, converted as the host converts it: its name,
// request id, error code and data become the fields of an IPCMsg, the data
// as the one content element, and the receiving host rebuilds the payload
// from them.
KorvaIPCModule::IPCMsg ToIpc(korva::IKoPayload& payload) {
  KorvaIPCModule::IPCMsg msg;
  korva::KorvaMsgConverter::InProc2OutOfProc(korva::KoMsg(korva::KO_MSG_EVENT, &payload, "", ""),
                                             msg);
  return msg;
}

korva::KoObjectPtr<korva::IKoPayload> FromIpc(const KorvaIPCModule::IPCMsg& msg) {
  korva::KoMsg received;
  EXPECT_TRUE(korva::KorvaMsgConverter::OutOfProc2InProc(msg, received));
  return received.payload;
}

TEST(CoreMessagesTest, MessageInAPayloadCrossesIpcByteForByte) {
  FaultManagerPB::HealResult heal;
  FillKey(heal.mutable_key());
  heal.mutable_heal_content()->set_status(FaultManagerPB::HEAL_SUCCESS);
  (*heal.mutable_heal_content()->mutable_result_text()->mutable_content())["zh_CN"] = "修复";
  CertManagerPB::BlobSignResponse signature;
  signature.set_signature(std::string("\x00\xff\x00", 3));
  AgentManagerPB::ConnectionStatusMsg with_unknown;
  ASSERT_TRUE(with_unknown.ParseFromString(Hex("08 05 48 07")));

  struct Case {
    const char* msg_id;
    const MessageLite* message;
  };
  FaultManagerPB::HealCmdRsp defaults;  // travels as zero bytes
  for (const Case& c : {Case{"CORE_EVT_REPORT_HEAL_RESULT", &heal},
                        Case{"CORE_CMD_SIGN_BLOB", &signature},
                        Case{"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", &with_unknown},
                        Case{"CORE_CMD_FULL_HEAL", &defaults}}) {
    SCOPED_TRACE(c.msg_id);
    const std::string bytes = c.message->SerializeAsString();
    korva::KoObjectPtr<korva::KoPayload> sent(korva::KoPayload::Create());
    sent->SetData(c.msg_id, bytes.data(), static_cast<uint32_t>(bytes.size()), "uuid-1");
    sent->SetErrorCode(1);

    KorvaIPCModule::IPCMsg wire_msg;
    ASSERT_TRUE(wire_msg.ParseFromString(ToIpc(*sent).SerializeAsString()));
    korva::KoObjectPtr<korva::IKoPayload> received = FromIpc(wire_msg);

    EXPECT_STREQ(received->GetMsgId(), c.msg_id);
    EXPECT_STREQ(received->GetUuid(), "uuid-1");
    EXPECT_EQ(received->GetErrorCode(), 1);
    ASSERT_EQ(received->GetDataLength(), bytes.size());
    const std::string data = bytes.empty()
                                 ? std::string()
                                 : std::string(received->GetData(), received->GetDataLength());
    EXPECT_EQ(ToHex(data), ToHex(bytes));

    std::unique_ptr<MessageLite> read(c.message->New());
    ASSERT_TRUE(read->ParseFromString(data));
    EXPECT_EQ(read->SerializeAsString(), bytes);
  }
}

}  // namespace
