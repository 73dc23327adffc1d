// One row of the diagnostic tools window: a diagnosis item's status
// picture, name, result (its lines as tool tip), detail icon and repair
// button, following the item through diagnosis and repair. A right click
// offers to copy the row's texts.
#pragma once

#include <QString>
#include <QWidget>

#include "controller/DiagnosticModel.h"

class QMovie;

namespace Ui {
class DiagnosticItemWidget;
}

class DiagnosticItemWidget : public QWidget {
  Q_OBJECT

 public:
  enum ItemState {
    ItemWaiting = 0,
    ItemDiagnosing = 1,
    ItemDiagnosed = 2,
    ItemHealing = 4,
    ItemHealed = 5,
  };

  explicit DiagnosticItemWidget(QWidget* parent = nullptr);
  ~DiagnosticItemWidget() override;

  void SetDiagnosticItem(const DiagnosticItem& item);
  void StartDiagnosis();
  void SetDiagnosticResult(const DiagnosticResult& result);
  void StartHeal();
  void SetHealResult(const HealResult& healResult, const DiagnosticResult& rediagnosisResult);

  bool IsFixButtonShown() const;
  QString GetCopyText() const;
  // The status of the row's item (its last result; 0 before one).
  int ItemStatus() const { return item.status; }
  ItemState State() const { return state; }

 signals:
  void SingleHealTriggered(DiagnosticItemKey itemKey);

 public slots:
  void OnLanguageChanged(QString lan);
  void OnTerminated();
  void OnHealAllClicked();
  void OnHealStarted();
  void OnDiagnosisEnded();

 protected slots:
  void OnFixButtonClicked();

 protected:
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString GetLanguageText(const LanguageTexts& texts) const;
  void RefreshTexts();
  void RefreshStatusIcon();
  void Refresh();
  void ClearResult();
  void ApplyTimeout();

  Ui::DiagnosticItemWidget* ui;
  QString language;
  DiagnosticItem item;
  ItemState state = ItemWaiting;
  QMovie* loading;
};
