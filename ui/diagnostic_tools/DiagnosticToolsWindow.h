// The diagnostic tools window: asks the fault manager (through the
// diagnostic controller) for a full diagnosis, shows the items grouped by
// diagnosis type in three tabs with a page of rows each, follows the run
// item by item, and offers to repair all faulty items or one at a time.
// The window owns the run: the item expected next, the items to repair,
// the one timer of every wait and what each tab shows.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base_widgets/FramelessDialog.h"
#include "controller/DiagnosticModel.h"

class DiagnosticController;
class DiagnosticItemWidget;
class QLabel;

namespace Ui {
class DiagnosticToolsWindow;
}

class DiagnosticToolsWindow : public FramelessDialog {
  Q_OBJECT

 public:
  enum ToolsState {
    StateRequesting = 0,
    StateDiagnosing = 1,
    StateDiagnosisDone = 2,
    StateHealRequested = 3,
    StateHealing = 4,
    StateHealDone = 5,
  };

  explicit DiagnosticToolsWindow(QWidget* parent = nullptr);
  ~DiagnosticToolsWindow() override;

  // False, with an error line, for a null controller.
  bool InitDiagnosticController(const std::shared_ptr<DiagnosticController>& diagnosticController);
  void SetLanguage(const QString& code);
  // Requests the list first when asked; then comes up where it was.
  void ShowWindow(bool request);

  int State() const { return state; }
  const DiagnosticItemKey& CurrentKey() const { return currentKey; }

 signals:
  void LanguageChanged(QString lan);
  void Terminated();
  void HealAllClicked();
  void HealStarted();
  void DiagnosisEnded();

 protected slots:
  void OnReceiveDiagnosticInfo(DiagnosticItemMap model, int timeoutMS);
  void OnReceiveDiagnosticResult(DiagnosticItemKey itemKey, DiagnosticResult result);
  void OnReceiveHealCommandResp(int timeoutMS);
  void OnReceiveHealResult(DiagnosticItemKey itemKey, HealResult healResult,
                           DiagnosticResult rediagnosisResult);
  void OnCloseClick();
  void OnDiagnosticClick();
  void OnFixBtnClick();
  void OnTimeout();
  void OnTriggerSingleHeal(DiagnosticItemKey itemKey);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct TypeWidgets {
    QLabel* icon = nullptr;
    QLabel* tagLabel = nullptr;
    QWidget* tabWidget = nullptr;
    QLabel* warnLabel = nullptr;
    QWidget* lineWidget = nullptr;
  };

  // The run.
  void RequestDiagnosticInfo();
  void ClearDiagnosisData();
  DiagnosticItemWidget* CreateItemWidget(const DiagnosticItem& item);
  DiagnosticItemWidget* GetDiagnosticItemWidget(const DiagnosticItemKey& key);
  void OnDiagnosisStarted();
  void OnDiagnosisItemStarted();
  void OnDiagnosisItemEnded(const DiagnosticResult& result);
  DiagnosticItemKey GetNextDiagnosticItem(const DiagnosticItemKey& key);
  void FinishRun();
  std::vector<DiagnosticItemKey> GetHealItems();
  void RequestHealAll();
  void RequestHealSingle(const DiagnosticItemKey& key);
  // A repair was requested: both buttons off, its answer awaited.
  void AwaitHealAnswer();
  void OnHealStarted();
  void OnHealItemStarted();
  void OnHealItemEnded(const HealResult& healResult, const DiagnosticResult& rediagnosisResult);
  DiagnosticItemKey GetNextHealItem() const;
  void EnsureCurrentItemVisible();

  // The form and its tabs.
  void InitTitleBar();
  void InitDiagnosisTypes();
  void RefreshTitleLabel();
  void ShowTypeWidget(const std::string& type);
  void ResetTypeWidgets();
  bool IsTypeSelected(const std::string& type);
  void EnsureTypeShow(const std::string& type);
  void RefreshTypeWidgets();
  void RefreshCurrentTypeStatus(const std::string& type, bool selected);
  int GetAbnormalCount(const std::string& type);
  void RefreshWarnLabel(const std::string& type, const QString& text);
  void ChangeTypeWidgetStatus(const std::string& type, const QString& colour);
  void RefreshTypeIcon(const std::string& type, int status, bool selected);
  int ShownTypeIndex(const std::string& type) const;

  Ui::DiagnosticToolsWindow* ui;
  std::shared_ptr<DiagnosticController> controller;
  QString language;
  QTimer timeoutTimer;
  std::vector<std::string> allTypes;
  std::unordered_map<std::string, TypeWidgets> typeWidgets;
  std::vector<std::string> shownTypes;
  std::unordered_map<std::string, std::vector<DiagnosticItemKey>> typeItemKeys;
  DiagnosticItemKey currentKey;
  int state = StateRequesting;
  std::unordered_map<std::string, QPointer<DiagnosticItemWidget>> itemWidgets;
  std::vector<DiagnosticItemKey> healItems;
  bool isSingleHeal = false;
  const QString greyColor = "#FFAEAEAE";
  const QString blueColor = "#FF0067D1";
  const QString redColor = "#FFF43146";
};
