// The fault manager: runs diagnosis and repair ("heal") rounds across
// modules and publishes one report per round item, always in the order of
// the round's item list.
//
// Modules report their diagnosis items in advance (CORE_EVT_DIAGNOSIS_LIST).
// CORE_CMD_FULL_DIAGNOSIS starts a diagnosis round over all reported items
// (answered directly with the round's list and time-out, then
// CORE_EVT_DIAGNOSIS is broadcast); CORE_CMD_FULL_HEAL and
// CORE_CMD_SINGLE_HEAL start a repair round over the items they carry
// (CORE_EVT_HEAL to each item's module, answered with the time-out);
// CORE_CMD_TERMINATE_DIAGNOSIS_HEAL ends a round unanswered. Answers
// (CORE_EVT_DIAGNOSIS_RESULT, CORE_EVT_HEAL_RESULT) are published as
// CORE_EVT_REPORT_DIAGNOSIS_RESULT / CORE_EVT_REPORT_HEAL_RESULT once every
// item before them is published; at the round's time-out every waiting item
// is published, unanswered ones as generated "timed out" reports with error
// code 1.
//
// Everything runs on the module's worker; the round timer's thread only
// posts CORE_EVT_DIAGNOSIS_TIMEOUT back to the module. That event carries
// the number of the round that armed the timer, so a time-out still queued
// when a newer round starts does not end the newer round.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ModuleBase.h"
#include "fault_manager/DiagnosisRoundPlan.h"
#include "korva/sdk/MultitaskFixedPeriodTimer.h"
#include "korva_fault_manager.pb.h"

namespace korva::fault_manager_module {

class FaultManagerModule : public ModuleBase {
 public:
  enum State : int { kIdle = 0, kDiagnosing = 1, kHealing = 2, kStopped = 3 };

 protected:
  FaultManagerModule() = default;
  ~FaultManagerModule() = default;

  int32_t OnInit(const char*) override { return 0; }
  void OnRun() override {}
  void OnStop() override;
  int32_t OnUnload() override { return 0; }
  int32_t HandlePolicy(KoObjectPtr<IKoPayload>&) override { return 0; }
  KoObjectPtr<KoPayload> HandleCommand(const char* source,
                                       KoObjectPtr<IKoPayload>& request) override;
  int32_t HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) override;

 private:
  void StartFullDiagnosis(const std::string& sender);
  // The heal command's answer code (0 or 1); `answer_data` gets HealCmdRsp.
  int32_t HandleHealCmd(const std::string& data, std::string& answer_data);
  void TerminateDiagnosisHeal();

  int32_t RecvDiagnosisList(const std::string& data);
  int32_t RecvDiagnosisResult(const std::string& data);
  int32_t RecvHealResult(const std::string& data);
  int32_t HandleDiagnosisTimeout(const std::string& data);

  void ReportDiagnosisResults(bool timed_out);
  void ReportHealResults(bool timed_out);
  void ClearRound();

  uint32_t CorrectTimeout(uint32_t requested_ms);
  void StartTimer(uint32_t timeout_ms);
  void StopTimer();
  // On the timer's thread.
  void PostTimeout(uint32_t round);
  // Posts a new payload; an empty target lets the host route it.
  void Post(const std::string& target, const char* name, const std::string& data,
            int32_t error_code);

  State state_ = kIdle;
  ReportedLists reported_;
  std::vector<FaultManagerPB::DiagnosisItem> round_items_;
  std::map<std::string, FaultManagerPB::DiagnosisResult> diagnosis_results_;
  std::map<std::string, FaultManagerPB::HealResult> heal_results_;
  // Counts round starts; the time-out names the round it belongs to.
  uint32_t round_ = 0;
  // Last: destroying it stops it before anything its task uses goes.
  std::shared_ptr<MultitaskFixedPeriodTimer> timer_;
};

}  // namespace korva::fault_manager_module
