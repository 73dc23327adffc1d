#include "diagnostic_tools/DiagnosticItemWidget.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMovie>

#include "base_widgets/KorvaMenu.h"
#include "ui_DiagnosticItemWidget.h"

namespace {

const LanguageTexts kDiagnosisTimeout = {
    {"zh_CN", "诊断超时"},
    {"en_US", "Diagnosis timeout"},
    {"es_ES", "Fin del tiempo de espera para el diagnóstico"}};
const LanguageTexts kHealTimeout = {
    {"zh_CN", "修复超时"},
    {"en_US", "Restoration timeout"},
    {"es_ES", "Fin del tiempo de espera para la restauración"}};
const LanguageTexts kHealNotSupported = {{"zh_CN", "不支持修复"},
                                         {"en_US", "Repair is not supported."},
                                         {"es_ES", "No se admite la restauración."}};

const char* StatusPicture(int status) {
  switch (status) {
    case DIAGNOSIS_STATUS_NORMAL:
      return ":/img/dfx_success.png";
    case DIAGNOSIS_STATUS_TIMEOUT:
    case DIAGNOSIS_STATUS_ABNORMAL:
    case HEAL_FAIL:
      return ":/img/dfx_error.png";
    default:
      return ":/img/dfx_warning.png";
  }
}

}  // namespace

DiagnosticItemWidget::DiagnosticItemWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::DiagnosticItemWidget), loading(new QMovie(this)) {
  ui->setupUi(this);
  loading->setFileName(":/img/gif/loading.gif");
  ui->fixButton->hide();
  ui->detailLabel->hide();
  connect(ui->fixButton, &QPushButton::clicked, this, &DiagnosticItemWidget::OnFixButtonClicked);
}

DiagnosticItemWidget::~DiagnosticItemWidget() { delete ui; }

QString DiagnosticItemWidget::GetLanguageText(const LanguageTexts& texts) const {
  const auto found = texts.find(language.toStdString());
  return found != texts.end() ? QString::fromStdString(found->second) : QString();
}

void DiagnosticItemWidget::RefreshTexts() {
  ui->itemLabel->setText(GetLanguageText(item.name));
  switch (state) {
    case ItemDiagnosing:
      ui->itemResultLabel->setText(tr("诊断中…"));
      ui->itemResultLabel->setToolTip("");
      break;
    case ItemHealing:
      ui->itemResultLabel->setText(tr("修复中…"));
      ui->itemResultLabel->setToolTip("");
      break;
    case ItemDiagnosed:
    case ItemHealed: {
      ui->itemResultLabel->setText(GetLanguageText(item.resultText));
      QString lines;
      for (const LanguageTexts& line : item.resultLines) lines += GetLanguageText(line) + "\n";
      lines.chop(1);
      ui->itemResultLabel->setToolTip(lines);
      const QString detail = GetLanguageText(item.detailText);
      ui->detailLabel->setVisible(detail != "-");
      ui->detailLabel->setToolTip(detail);
      break;
    }
    default:
      ui->itemResultLabel->setText("-");
      ui->itemResultLabel->setToolTip("");
      break;
  }
}

void DiagnosticItemWidget::RefreshStatusIcon() {
  if (state == ItemDiagnosed || state == ItemHealed) {
    loading->stop();
    ui->statusIconLabel->setPixmap(QPixmap(StatusPicture(item.status)));
  } else if (state == ItemWaiting) {
    loading->stop();
    ui->statusIconLabel->setPixmap(QPixmap(":/img/dfx_waiting.png"));
  } else {
    ui->statusIconLabel->setMovie(loading);
    loading->start();
  }
}

void DiagnosticItemWidget::Refresh() {
  RefreshTexts();
  RefreshStatusIcon();
}

void DiagnosticItemWidget::ClearResult() {
  item.resultText.clear();
  item.resultLines.clear();
}

void DiagnosticItemWidget::SetDiagnosticItem(const DiagnosticItem& newItem) {
  state = ItemWaiting;
  item = newItem;
  ClearResult();
  Refresh();
}

void DiagnosticItemWidget::StartDiagnosis() {
  state = ItemDiagnosing;
  Refresh();
}

void DiagnosticItemWidget::StartHeal() {
  state = ItemHealing;
  ClearResult();
  Refresh();
}

void DiagnosticItemWidget::SetDiagnosticResult(const DiagnosticResult& result) {
  ClearResult();
  state = ItemDiagnosed;
  item.status = result.status;
  item.resultText = result.resultText;
  item.resultLines = result.resultLines;
  item.detailText = result.detailText;
  if (item.status == DIAGNOSIS_STATUS_TIMEOUT) {
    ApplyTimeout();
    return;
  }
  Refresh();
  if (item.status != DIAGNOSIS_STATUS_NORMAL && item.healable) {
    // Offered once the run has ended (OnDiagnosisEnded).
    ui->fixButton->show();
    ui->fixButton->setEnabled(false);
  }
}

void DiagnosticItemWidget::SetHealResult(const HealResult& healResult,
                                         const DiagnosticResult& rediagnosisResult) {
  switch (healResult.status) {
    case HEAL_SUCCESS:
      SetDiagnosticResult(rediagnosisResult);
      return;
    case DIAGNOSIS_STATUS_TIMEOUT:
      state = ItemHealed;
      ApplyTimeout();
      return;
    case DIAGNOSIS_HEAL_NOT_SUPPORT:
      ClearResult();
      state = ItemDiagnosed;
      item.status = DIAGNOSIS_HEAL_NOT_SUPPORT;
      item.resultText = kHealNotSupported;
      break;
    case HEAL_FAIL:
      ClearResult();
      state = ItemHealed;
      item.status = HEAL_FAIL;
      item.resultText = healResult.text;
      break;
    default:
      ClearResult();
      break;
  }
  Refresh();
}

void DiagnosticItemWidget::ApplyTimeout() {
  if (state != ItemDiagnosed && state != ItemHealed) return;
  ClearResult();
  item.status = DIAGNOSIS_STATUS_TIMEOUT;
  item.resultText = state == ItemDiagnosed ? kDiagnosisTimeout : kHealTimeout;
  Refresh();
}

bool DiagnosticItemWidget::IsFixButtonShown() const { return !ui->fixButton->isHidden(); }

QString DiagnosticItemWidget::GetCopyText() const {
  QString text = ui->itemLabel->text() + "\n" + ui->itemResultLabel->text();
  if (!ui->itemResultLabel->toolTip().isEmpty()) text += "\n" + ui->itemResultLabel->toolTip();
  if (!ui->detailLabel->toolTip().isEmpty()) text += "\n" + ui->detailLabel->toolTip();
  return text;
}

void DiagnosticItemWidget::OnLanguageChanged(QString lan) {
  const bool first = language.isEmpty();
  language = lan;
  if (first) RefreshTexts();
}

void DiagnosticItemWidget::OnTerminated() {
  if (state == ItemDiagnosing) {
    state = ItemDiagnosed;
  } else if (state == ItemHealing) {
    state = ItemHealed;
  } else {
    return;
  }
  ApplyTimeout();
}

void DiagnosticItemWidget::OnHealAllClicked() {
  if (!IsFixButtonShown()) return;
  ui->fixButton->hide();
  Refresh();
}

void DiagnosticItemWidget::OnHealStarted() {
  if (IsFixButtonShown()) ui->fixButton->setEnabled(false);
}

void DiagnosticItemWidget::OnDiagnosisEnded() {
  if (IsFixButtonShown()) ui->fixButton->setEnabled(true);
}

void DiagnosticItemWidget::OnFixButtonClicked() {
  ui->fixButton->hide();
  emit SingleHealTriggered(item.key);
}

void DiagnosticItemWidget::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    RefreshTexts();
  }
  QWidget::changeEvent(event);
}

void DiagnosticItemWidget::contextMenuEvent(QContextMenuEvent* event) {
  // A child of the row that deletes itself once closed.
  auto* menu = new KorvaMenu(true, this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(tr("复制"));
  connect(copy, &QAction::triggered, this, [this] {
    QGuiApplication::clipboard()->setText(GetCopyText(), QClipboard::Clipboard);
  });
  menu->popup(event->globalPos());
}
