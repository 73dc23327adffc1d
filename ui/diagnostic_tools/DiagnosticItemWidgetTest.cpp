// The diagnostic rows, offscreen: what a row shows for each result and how
// its repair button lives.
#include "diagnostic_tools/DiagnosticItemWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpacerItem>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

#include "diagnostic_tools/DiagnosticScrollArea.h"
#include "support/QtTestApp.h"

namespace {

LanguageTexts Texts(const std::string& zh, const std::string& en, const std::string& es) {
  return {{"zh_CN", zh}, {"en_US", en}, {"es_ES", es}};
}

DiagnosticItem Item(bool healable) {
  DiagnosticItem item;
  item.key = {"DIAGNOSIS_TYPE_USER_DEVICE_CONFIG", "korva_core", "disk"};
  item.healable = healable;
  item.name = Texts("磁盘", "Disk", "Disco");
  return item;
}

DiagnosticResult Result(int status, std::vector<LanguageTexts> lines = {},
                        LanguageTexts detail = Texts("-", "-", "-")) {
  DiagnosticResult result;
  result.status = status;
  result.resultText = Texts("结果", "Result", "Resultado");
  result.resultLines = std::move(lines);
  result.detailText = std::move(detail);
  return result;
}

QImage Picture(const char* path) { return QImage(path).convertToFormat(QImage::Format_ARGB32); }

// The rows' texts in English, from the interface's own catalogue.
void InstallEnglish() {
  EnsureQtApp();
  static QTranslator* english = [] {
    auto* translator = new QTranslator;
    translator->load(":/en_US.qm");
    QApplication::installTranslator(translator);
    return translator;
  }();
  (void)english;
}

class DiagnosticItemWidgetTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallEnglish();
    row_ = std::make_unique<DiagnosticItemWidget>();
    row_->OnLanguageChanged("en_US");
  }

  QLabel* Label(const char* name) const { return row_->findChild<QLabel*>(name); }
  QPushButton* FixButton() const { return row_->findChild<QPushButton*>("fixButton"); }
  QImage StatusPicture() const {
    return Label("statusIconLabel")->pixmap(Qt::ReturnByValue).toImage().convertToFormat(
        QImage::Format_ARGB32);
  }

  std::unique_ptr<DiagnosticItemWidget> row_;
};

TEST_F(DiagnosticItemWidgetTest, ResultsShowTheirPictureTextAndRepairButton) {
  const struct {
    const char* name;
    bool healable;
    DiagnosticResult result;
    const char* picture;
    QString text;
    bool button;
  } kCases[] = {
      {"warning, healable", true, Result(DIAGNOSIS_STATUS_WARNING), ":/img/dfx_warning.png",
       "Result", true},
      {"normal, healable", true, Result(DIAGNOSIS_STATUS_NORMAL), ":/img/dfx_success.png",
       "Result", false},
      {"abnormal, not healable", false, Result(DIAGNOSIS_STATUS_ABNORMAL), ":/img/dfx_error.png",
       "Result", false},
      {"time-out", true, Result(DIAGNOSIS_STATUS_TIMEOUT), ":/img/dfx_error.png",
       "Diagnosis timeout", false},
  };
  for (const auto& c : kCases) {
    row_->SetDiagnosticItem(Item(c.healable));
    EXPECT_EQ(Label("itemResultLabel")->text(), "-") << c.name;
    EXPECT_EQ(StatusPicture(), Picture(":/img/dfx_waiting.png")) << c.name;
    row_->StartDiagnosis();
    EXPECT_EQ(Label("itemResultLabel")->text(), "Diagnosing...") << c.name;
    row_->SetDiagnosticResult(c.result);
    EXPECT_EQ(Label("itemLabel")->text(), "Disk") << c.name;
    EXPECT_EQ(Label("itemResultLabel")->text(), c.text) << c.name;
    EXPECT_EQ(StatusPicture(), Picture(c.picture)) << c.name;
    EXPECT_EQ(row_->IsFixButtonShown(), c.button) << c.name;
    if (c.button) {
      EXPECT_FALSE(FixButton()->isEnabled()) << c.name;
    }
    // Later rows start from a new button.
    row_ = std::make_unique<DiagnosticItemWidget>();
    row_->OnLanguageChanged("en_US");
  }
}

TEST_F(DiagnosticItemWidgetTest, ATimeOutShowsTheRowsLanguageWhateverTheResultCarried) {
  for (const auto& [language, text] : std::vector<std::pair<QString, QString>>{
           {"zh_CN", "诊断超时"},
           {"es_ES", "Fin del tiempo de espera para el diagnóstico"}}) {
    DiagnosticItemWidget row;
    row.OnLanguageChanged(language);
    row.SetDiagnosticItem(Item(true));
    row.SetDiagnosticResult(Result(DIAGNOSIS_STATUS_TIMEOUT));
    EXPECT_EQ(row.findChild<QLabel*>("itemResultLabel")->text(), text);
    EXPECT_EQ(row.ItemStatus(), DIAGNOSIS_STATUS_TIMEOUT);
  }
}

TEST_F(DiagnosticItemWidgetTest, ResultLinesAreTheToolTipAndAMissingDetailEndsTheCopyText) {
  row_->SetDiagnosticItem(Item(false));
  row_->SetDiagnosticResult(Result(DIAGNOSIS_STATUS_ABNORMAL,
                                   {Texts("甲", "a", "x"), Texts("乙", "b", "y")}));
  EXPECT_EQ(Label("itemResultLabel")->toolTip(), "a\nb");
  EXPECT_TRUE(Label("detailLabel")->isHidden());
  EXPECT_EQ(row_->GetCopyText(), "Disk\nResult\na\nb\n-");

  row_->SetDiagnosticResult(Result(DIAGNOSIS_STATUS_ABNORMAL, {}, Texts("细节", "details", "d")));
  EXPECT_EQ(Label("itemResultLabel")->toolTip(), "");
  EXPECT_FALSE(Label("detailLabel")->isHidden());
  EXPECT_EQ(Label("detailLabel")->toolTip(), "details");
  EXPECT_EQ(row_->GetCopyText(), "Disk\nResult\ndetails");
}

TEST_F(DiagnosticItemWidgetTest, TerminatedEndsOnlyRowsThatAreRunning) {
  const struct {
    const char* name;
    std::function<void(DiagnosticItemWidget&)> prepare;
    DiagnosticItemWidget::ItemState after;
    QString text;
  } kCases[] = {
      {"waiting", [](DiagnosticItemWidget&) {}, DiagnosticItemWidget::ItemWaiting, "-"},
      {"diagnosed", [](DiagnosticItemWidget& r) { r.SetDiagnosticResult(Result(0)); },
       DiagnosticItemWidget::ItemDiagnosed, "Result"},
      {"diagnosing", [](DiagnosticItemWidget& r) { r.StartDiagnosis(); },
       DiagnosticItemWidget::ItemDiagnosed, "Diagnosis timeout"},
      {"healing", [](DiagnosticItemWidget& r) { r.StartHeal(); },
       DiagnosticItemWidget::ItemHealed, "Restoration timeout"},
  };
  for (const auto& c : kCases) {
    DiagnosticItemWidget row;
    row.OnLanguageChanged("en_US");
    row.SetDiagnosticItem(Item(true));
    c.prepare(row);
    row.OnTerminated();
    EXPECT_EQ(row.State(), c.after) << c.name;
    EXPECT_EQ(row.findChild<QLabel*>("itemResultLabel")->text(), c.text) << c.name;
  }
}

TEST_F(DiagnosticItemWidgetTest, TheRepairButtonLivesByItsOwnRules) {
  QSignalSpy heal(row_.get(), &DiagnosticItemWidget::SingleHealTriggered);
  row_->SetDiagnosticItem(Item(true));
  row_->OnDiagnosisEnded();  // hidden: stays hidden
  EXPECT_FALSE(row_->IsFixButtonShown());
  row_->SetDiagnosticResult(Result(DIAGNOSIS_STATUS_ABNORMAL));
  EXPECT_FALSE(FixButton()->isEnabled());
  row_->OnDiagnosisEnded();
  EXPECT_TRUE(FixButton()->isEnabled());
  row_->OnHealStarted();
  EXPECT_FALSE(FixButton()->isEnabled());
  row_->OnDiagnosisEnded();
  FixButton()->click();
  EXPECT_FALSE(row_->IsFixButtonShown());
  ASSERT_EQ(heal.count(), 1);
  EXPECT_EQ(heal[0][0].value<DiagnosticItemKey>(), Item(true).key);
  row_->OnDiagnosisEnded();  // its own click hid it for good
  EXPECT_FALSE(row_->IsFixButtonShown());

  row_->SetDiagnosticResult(Result(DIAGNOSIS_STATUS_ABNORMAL));
  row_->OnHealAllClicked();
  EXPECT_FALSE(row_->IsFixButtonShown());
  EXPECT_EQ(row_->State(), DiagnosticItemWidget::ItemDiagnosed);
}

TEST_F(DiagnosticItemWidgetTest, RepairResultsByStatus) {
  const HealResult failed{HEAL_FAIL, Texts("失败", "Failed", "Fallo")};
  const HealResult unsupported{DIAGNOSIS_HEAL_NOT_SUPPORT, LanguageTexts()};
  const HealResult timedOut{DIAGNOSIS_STATUS_TIMEOUT, LanguageTexts()};
  const HealResult repaired{HEAL_SUCCESS, LanguageTexts()};
  const struct {
    const char* name;
    HealResult heal;
    DiagnosticResult rediagnosis;
    DiagnosticItemWidget::ItemState state;
    QString text;
    const char* picture;
  } kCases[] = {
      {"not supported", unsupported, {}, DiagnosticItemWidget::ItemDiagnosed,
       "Repair is not supported.", ":/img/dfx_warning.png"},
      {"failed", failed, {}, DiagnosticItemWidget::ItemHealed, "Failed", ":/img/dfx_error.png"},
      {"timed out", timedOut, {}, DiagnosticItemWidget::ItemHealed,
       "Restoration timeout", ":/img/dfx_error.png"},
      {"repaired", repaired, Result(DIAGNOSIS_STATUS_NORMAL),
       DiagnosticItemWidget::ItemDiagnosed, "Result", ":/img/dfx_success.png"},
  };
  for (const auto& c : kCases) {
    row_->SetDiagnosticItem(Item(true));
    row_->StartHeal();
    EXPECT_EQ(Label("itemResultLabel")->text(), "Restoring...");
    row_->SetHealResult(c.heal, c.rediagnosis);
    EXPECT_EQ(row_->State(), c.state) << c.name;
    EXPECT_EQ(Label("itemResultLabel")->text(), c.text) << c.name;
    EXPECT_EQ(StatusPicture(), Picture(c.picture)) << c.name;
  }
  // Any other status clears the texts and keeps the state.
  row_->StartHeal();
  row_->SetHealResult(HealResult{DIAGNOSIS_STATUS_WARNING, LanguageTexts()}, DiagnosticResult());
  EXPECT_EQ(row_->State(), DiagnosticItemWidget::ItemHealing);
  EXPECT_EQ(Label("itemResultLabel")->text(), "Restoring...");
}

TEST_F(DiagnosticItemWidgetTest, TheContextMenusCopyPutsTheCopyTextOnTheClipboard) {
  row_->SetDiagnosticItem(Item(false));
  row_->SetDiagnosticResult(Result(DIAGNOSIS_STATUS_ABNORMAL, {Texts("甲", "a", "x")}));
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  QApplication::sendEvent(row_.get(), &event);
  auto* menu = row_->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "copy");
  menu->actions()[0]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), row_->GetCopyText());
  menu->close();
}

TEST(DiagnosticScrollAreaTest, RowsFollowInTheOrderAddedAboveTheSpacer) {
  EnsureQtApp();
  DiagnosticScrollArea area;
  QWidget* rows[3];
  for (QWidget*& row : rows) {
    row = new QWidget;
    area.AddItemWidget(row);
  }
  QLayout* layout = area.widget()->layout();
  ASSERT_EQ(layout->count(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layout->itemAt(i)->widget(), rows[i]);
  EXPECT_NE(layout->itemAt(3)->spacerItem(), nullptr);
  EXPECT_TRUE(area.widgetResizable());
}

}  // namespace
