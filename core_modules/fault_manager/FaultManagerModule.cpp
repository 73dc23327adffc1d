#include "fault_manager/FaultManagerModule.h"

#include <charconv>
#include <system_error>

#include "log/LogUtils.h"

namespace korva::fault_manager_module {

namespace {

constexpr char kFullDiagnosis[] = "CORE_CMD_FULL_DIAGNOSIS";
constexpr char kFullHeal[] = "CORE_CMD_FULL_HEAL";
constexpr char kSingleHeal[] = "CORE_CMD_SINGLE_HEAL";
constexpr char kTerminate[] = "CORE_CMD_TERMINATE_DIAGNOSIS_HEAL";
constexpr char kDiagnosisList[] = "CORE_EVT_DIAGNOSIS_LIST";
constexpr char kDiagnosisResult[] = "CORE_EVT_DIAGNOSIS_RESULT";
constexpr char kHealResult[] = "CORE_EVT_HEAL_RESULT";
constexpr char kDiagnosisTimeout[] = "CORE_EVT_DIAGNOSIS_TIMEOUT";
constexpr char kDiagnosis[] = "CORE_EVT_DIAGNOSIS";
constexpr char kHeal[] = "CORE_EVT_HEAL";
constexpr char kReportDiagnosis[] = "CORE_EVT_REPORT_DIAGNOSIS_RESULT";
constexpr char kReportHeal[] = "CORE_EVT_REPORT_HEAL_RESULT";

constexpr int32_t kDone = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kUnknown = 4;
// A repair round asks for a minute, which the cap always cuts to 30 s.
constexpr uint32_t kHealRequestMs = 60000;

}  // namespace

void FaultManagerModule::OnStop() {
  state_ = kStopped;
  ClearRound();
  StopTimer();
}

KoObjectPtr<KoPayload> FaultManagerModule::HandleCommand(const char* source,
                                                         KoObjectPtr<IKoPayload>& request) {
  const char* id = module_id().c_str();
  if (!request) {
    KLOG_ERROR("[%s] received empty cmd from(%s).", id, source);
    return {};
  }
  const std::string name = request->GetMsgId();
  KoObjectPtr<KoPayload> answer(KoPayload::Create());
  if (!answer) {
    KLOG_ERROR("[%s] received cmd(%s) from(%s), create response error.", id, name.c_str(), source);
    return {};
  }
  KLOG_INFO("[%s] received cmd(%s) from(%s).", id, name.c_str(), source);

  if (name == kFullDiagnosis) {
    StartFullDiagnosis(source);
    return {};
  }
  if (name == kTerminate) {
    TerminateDiagnosisHeal();
    return {};
  }
  if (name == kFullHeal || name == kSingleHeal) {
    std::string data;
    const int32_t code = HandleHealCmd(PayloadData(request.Get()), data);
    answer->SetData(name.c_str(), code == kDone ? data.data() : nullptr,
                    static_cast<uint32_t>(data.size()));
    answer->SetErrorCode(code);
    return answer;
  }
  KLOG_ERROR("[%s] unsupported cmd.", id);
  answer->SetData(name.c_str(), nullptr, 0);
  answer->SetErrorCode(kUnknown);
  return answer;
}

int32_t FaultManagerModule::HandleEvent(const char*, KoObjectPtr<IKoPayload>& payload) {
  const char* id = module_id().c_str();
  if (!payload) {
    KLOG_ERROR("[%s] received empty evt.", id);
    return kFailed;
  }
  const std::string name = payload->GetMsgId();
  KLOG_INFO("[%s] received evt(%s) rc(%d).", id, name.c_str(), payload->GetErrorCode());
  const std::string data = PayloadData(payload.Get());
  if (name == kDiagnosisList) return RecvDiagnosisList(data);
  if (name == kDiagnosisResult) return RecvDiagnosisResult(data);
  if (name == kHealResult) return RecvHealResult(data);
  if (name == kDiagnosisTimeout) return HandleDiagnosisTimeout(data);
  KLOG_ERROR("[%s] unsupported evt.", id);
  return kUnknown;
}

void FaultManagerModule::StartFullDiagnosis(const std::string& sender) {
  state_ = kDiagnosing;
  ++round_;
  round_items_ = GenerateDiagnosisList(reported_);
  KLOG_INFO("[%s] GenerateDiagnosisList size(%zu).", module_id().c_str(), round_items_.size());
  const uint32_t timeout_ms = CorrectTimeout(RequestedDiagnosisTime(round_items_));

  FaultManagerPB::DiagnosisCmdRsp response;
  response.set_timeout_ms(timeout_ms);
  FaultManagerPB::DiagnosisList* list = response.mutable_diagnosis_list();
  for (const FaultManagerPB::DiagnosisItem& item : round_items_) *list->add_items() = item;
  Post(sender, kFullDiagnosis, response.SerializeAsString(), kDone);
  Post("", kDiagnosis, "", kDone);
  StartTimer(timeout_ms);
}

int32_t FaultManagerModule::HandleHealCmd(const std::string& data, std::string& answer_data) {
  FaultManagerPB::DiagnosisList list;
  if (!list.ParseFromString(data)) {
    KLOG_ERROR("[%s] HandleHealCmd invalid payload(%s).", module_id().c_str(), data.c_str());
    return kFailed;
  }
  state_ = kHealing;
  ++round_;
  round_items_.assign(list.items().begin(), list.items().end());
  for (const FaultManagerPB::DiagnosisItem& item : round_items_) {
    Post(item.key().module_id(), kHeal, item.key().SerializeAsString(), kDone);
  }
  const uint32_t timeout_ms = CorrectTimeout(kHealRequestMs);
  StartTimer(timeout_ms);
  FaultManagerPB::HealCmdRsp response;
  response.set_timeout_ms(timeout_ms);
  answer_data = response.SerializeAsString();
  return kDone;
}

void FaultManagerModule::TerminateDiagnosisHeal() {
  state_ = kIdle;
  ClearRound();
  StopTimer();
}

int32_t FaultManagerModule::RecvDiagnosisList(const std::string& data) {
  FaultManagerPB::ReportDiagnosisList report;
  if (!report.ParseFromString(data)) {
    KLOG_ERROR("[%s] RecvDiagnosisList invalid payload(%s).", module_id().c_str(), data.c_str());
    return kFailed;
  }
  const auto& items = report.diagnosis_list().items();
  reported_[report.module_id()].assign(items.begin(), items.end());
  KLOG_INFO("[%s] RecvDiagnosisList from(%s) size(%d).", module_id().c_str(),
            report.module_id().c_str(), items.size());
  return kDone;
}

int32_t FaultManagerModule::RecvDiagnosisResult(const std::string& data) {
  const char* id = module_id().c_str();
  if (state_ != kDiagnosing) {
    KLOG_INFO("[%s] In other state(%d), drop diagnosis result.", id, static_cast<int>(state_));
    return kDone;
  }
  FaultManagerPB::DiagnosisResult result;
  if (!result.ParseFromString(data)) {
    KLOG_ERROR("[%s] HandleDiagnosisResult parse error %s.", id, data.c_str());
    return kFailed;
  }
  diagnosis_results_[ItemKeyText(result.key())] = std::move(result);
  ReportDiagnosisResults(false);
  if (round_items_.empty()) {
    KLOG_INFO("[%s] Diagnosis finished.", id);
    state_ = kIdle;
    ClearRound();
  }
  return kDone;
}

int32_t FaultManagerModule::RecvHealResult(const std::string& data) {
  const char* id = module_id().c_str();
  if (state_ != kHealing) {
    KLOG_INFO("[%s] In other state(%d), drop heal result.", id, static_cast<int>(state_));
    return kDone;
  }
  FaultManagerPB::HealResult result;
  if (!result.ParseFromString(data)) {
    KLOG_ERROR("[%s] RecvHealResult invalid payload(%s).", id, data.c_str());
    return kFailed;
  }
  heal_results_[ItemKeyText(result.key())] = std::move(result);
  ReportHealResults(false);
  if (round_items_.empty()) {
    KLOG_INFO("[%s] Heal finished.", id);
    state_ = kIdle;
    ClearRound();
  }
  return kDone;
}

int32_t FaultManagerModule::HandleDiagnosisTimeout(const std::string& data) {
  if (!data.empty()) {
    uint32_t round = 0;
    const auto [end, error] = std::from_chars(data.data(), data.data() + data.size(), round);
    // The time-out of an earlier round, queued before this round started.
    if (error != std::errc() || end != data.data() + data.size() || round != round_) {
      return kDone;
    }
  }
  if (state_ == kDiagnosing) {
    ReportDiagnosisResults(true);
  } else if (state_ == kHealing) {
    ReportHealResults(true);
  } else {
    return kDone;
  }
  ClearRound();
  state_ = kIdle;
  return kDone;
}

void FaultManagerModule::ReportDiagnosisResults(bool timed_out) {
  while (state_ == kDiagnosing && !round_items_.empty()) {
    const FaultManagerPB::DiagnosisItem& item = round_items_.front();
    const auto found = diagnosis_results_.find(ItemKeyText(item.key()));
    if (found != diagnosis_results_.end()) {
      Post("", kReportDiagnosis, found->second.SerializeAsString(), kDone);
      diagnosis_results_.erase(found);
    } else if (timed_out) {
      FaultManagerPB::DiagnosisResult generated;
      *generated.mutable_key() = item.key();
      generated.mutable_diagnosis_content()->set_status(FaultManagerPB::DIAGNOSIS_STATUS_TIMEOUT);
      Post("", kReportDiagnosis, generated.SerializeAsString(), kFailed);
    } else {
      return;
    }
    round_items_.erase(round_items_.begin());
  }
}

void FaultManagerModule::ReportHealResults(bool timed_out) {
  while (state_ == kHealing && !round_items_.empty()) {
    const FaultManagerPB::DiagnosisItem& item = round_items_.front();
    const auto found = heal_results_.find(ItemKeyText(item.key()));
    if (found != heal_results_.end()) {
      Post("", kReportHeal, found->second.SerializeAsString(), kDone);
      heal_results_.erase(found);
    } else if (timed_out) {
      FaultManagerPB::HealResult generated;
      *generated.mutable_key() = item.key();
      generated.mutable_heal_content()->set_status(FaultManagerPB::DIAGNOSIS_STATUS_TIMEOUT);
      Post("", kReportHeal, generated.SerializeAsString(), kFailed);
    } else {
      return;
    }
    round_items_.erase(round_items_.begin());
  }
}

void FaultManagerModule::ClearRound() {
  round_items_.clear();
  diagnosis_results_.clear();
  heal_results_.clear();
}

uint32_t FaultManagerModule::CorrectTimeout(uint32_t requested_ms) {
  uint32_t capped_from = 0;
  const uint32_t timeout_ms = CorrectTimeoutMs(requested_ms, capped_from);
  if (capped_from != 0) {
    KLOG_INFO("[%s] CorrectTimeoutMs %u->%u.", module_id().c_str(), capped_from, timeout_ms);
  }
  return timeout_ms;
}

void FaultManagerModule::StartTimer(uint32_t timeout_ms) {
  if (timer_) {
    timer_->Stop();
    timer_->ChangeDueTime(timeout_ms);
  } else {
    timer_ = std::make_shared<MultitaskFixedPeriodTimer>(0, timeout_ms);
  }
  timer_->AddTask([this, round = round_] { PostTimeout(round); });
  timer_->Start();
  KLOG_INFO("[%s] StartTimer timeoutMs(%u).", module_id().c_str(), timeout_ms);
}

void FaultManagerModule::StopTimer() {
  if (timer_) timer_->Stop();
}

void FaultManagerModule::PostTimeout(uint32_t round) {
  KLOG_INFO("[%s] PostTimeout.", module_id().c_str());
  Post(module_id(), kDiagnosisTimeout, std::to_string(round), kDone);
}

void FaultManagerModule::Post(const std::string& target, const char* name, const std::string& data,
                              int32_t error_code) {
  if (host() == nullptr) return;
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  if (!payload) return;
  payload->SetData(name, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()));
  payload->SetErrorCode(error_code);
  host()->PostEvent(target.c_str(), payload.Get());
}

}  // namespace korva::fault_manager_module
