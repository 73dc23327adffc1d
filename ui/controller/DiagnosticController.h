// The user interface's endpoint of the fault manager: turns its answers and
// report events into diagnosis values and signals (emitted on the module's
// worker thread, delivered queued to the receivers on the GUI thread) and
// posts the commands that start, repair and stop a run. It keeps no state:
// the diagnostic tools window decides which signals it expects.
#pragma once

#include <QObject>
#include <vector>

#include "controller/DiagnosticModel.h"
#include "korva/ui/utils/IMessageHandler.h"

class DiagnosticController : public QObject, public IMessageHandler {
  Q_OBJECT

 public:
  DiagnosticController();

  bool RequestFullDiagnosis();
  bool RequestFullHeal(const std::vector<DiagnosticItemKey>& keys);
  bool RequestSingleHeal(const DiagnosticItemKey& key);
  void TerminateDiagnosisHeal();

  void HandleMessage(const std::string& name, const std::string& data, int32_t errorCode) override;

 signals:
  void DiagnosisListRefreshed();
  void DiagnosticInfoReceived(DiagnosticItemMap model, int timeoutMS);
  void DiagnosticResultReceived(DiagnosticItemKey itemKey, DiagnosticResult result);
  void HealResponseReceived(int timeoutMS);
  void HealResultReceived(DiagnosticItemKey itemKey, HealResult healResult,
                          DiagnosticResult rediagnosisResult);

 private:
  void HandleDiagnosticListRefresh(const std::string& data);
  void HandleDiagnosticListQueryFull(const std::string& data);
  void HandleDiagnosticResult(const std::string& data);
  void HandleHealResponse(const std::string& data);
  void HandleHealResult(const std::string& data);
};
