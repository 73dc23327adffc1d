// The diagnostic tools window's run, offscreen, with the fault manager
// played through the controller on the GUI thread (signals delivered at
// once). Texts are the source (Chinese) texts: no catalogue is loaded.
#include "diagnostic_tools/DiagnosticToolsWindow.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "KorvaPushButton.h"
#include "KorvaTitleBar.h"
#include "controller/DiagnosticController.h"
#include "diagnostic_tools/DiagnosticItemWidget.h"
#include "support/FaultManagerMessages.h"
#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/RecordingHostCallback.h"

namespace {

namespace fm = fault_manager_messages;

using fm::kDevice;
using fm::kNetwork;
using fm::kServer;
constexpr int kAbnormal = 2;
constexpr int kNormal = 0;
constexpr int kWaitLimitMs = 30000;

class DiagnosticToolsWindowTest : public testing::Test {
 public:
  void SetUp() override {
    EnsureQtApp();
    controller_ = std::make_shared<DiagnosticController>();
    controller_->SetModuleCallback("korva_ui",
                                   korva::KoObjectPtr<korva::IKoModuleCallback>(&host_));
    window_ = new DiagnosticToolsWindow;
    ASSERT_TRUE(window_->InitDiagnosticController(controller_));
    window_->SetLanguage("zh_CN");
    window_->ShowWindow(true);
  }
  void TearDown() override { delete window_.data(); }

  void Deliver(const char* name, const std::string& data) {
    controller_->HandleMessage(name, data, 0);
  }
  // A run of `items` diagnosed with `statuses` in list order.
  void Diagnose(const std::vector<fm::Item>& items, const std::vector<int>& statuses) {
    Deliver("CORE_CMD_FULL_DIAGNOSIS", fm::DiagnosisAnswer(items, 2000));
    for (size_t i = 0; i < statuses.size(); ++i) {
      Deliver("CORE_EVT_REPORT_DIAGNOSIS_RESULT",
              fm::DiagnosisResult(items[i].type, items[i].item, statuses[i]));
    }
  }
  template <typename T>
  T* Find(const char* name) const {
    return window_->findChild<T*>(name);
  }
  bool ButtonEnabled(const char* name) const { return Find<KorvaPushButton>(name)->Enabled(); }
  DiagnosticItemWidget* Row(const std::string& type, const std::string& item) const {
    for (auto* row : window_->findChildren<DiagnosticItemWidget*>()) {
      if (row->GetCopyText().startsWith(QString::fromStdString(item + "（中）"))) return row;
    }
    (void)type;
    return nullptr;
  }
  size_t CountCommands(const std::string& name) const {
    size_t count = 0;
    for (const auto& command : host_.Commands()) count += command.msg_id == name ? 1 : 0;
    return count;
  }
  bool WaitForState(int state) {
    return QTest::qWaitFor([&] { return window_->State() == state; }, kWaitLimitMs);
  }
  void Invoke(const char* slot) { QMetaObject::invokeMethod(window_.data(), slot); }
  void TriggerSingleHeal(const std::string& type, const std::string& item) {
    QMetaObject::invokeMethod(window_.data(), "OnTriggerSingleHeal",
                              Q_ARG(DiagnosticItemKey, (DiagnosticItemKey{type, "korva_core", item})));
  }

  RecordingHostCallback host_;
  LogCapture logs_;
  std::shared_ptr<DiagnosticController> controller_;
  QPointer<DiagnosticToolsWindow> window_;
};

TEST_F(DiagnosticToolsWindowTest, WithoutAnUsableListTheWaitEndsWithTheConnectionError) {
  // `wait_ms`: what the window's one timer is set to once the answer (or
  // none) is in: 3000 ms for an answer, the answer's timeoutMS more once it
  // came.
  const struct {
    const char* name;
    std::function<void(DiagnosticToolsWindowTest&)> answer;
    const char* line;
    int wait_ms;
  } kCases[] = {
      {"no answer", [](DiagnosticToolsWindowTest&) {}, nullptr, 3000},
      {"unknown types only",
       [](DiagnosticToolsWindowTest& t) {
         t.Deliver("CORE_CMD_FULL_DIAGNOSIS", fm::DiagnosisAnswer({{"OTHER_TYPE", "x"}}, 700));
       },
       "[DiagnosticToolsWindow] there is no valid type", 700 + 3000},
  };
  for (const auto& c : kCases) {
    logs_.Clear();
    Invoke("OnDiagnosticClick");
    EXPECT_EQ(Find<QLabel>("titleLabel")->text(), "获取诊断项中…") << c.name;
    c.answer(*this);
    EXPECT_EQ(Find<QLabel>("titleLabel")->text(), "获取诊断项中…") << c.name;
    const auto* timer = window_->findChild<QTimer*>("timeoutTimer", Qt::FindDirectChildrenOnly);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive()) << c.name;
    EXPECT_EQ(timer->interval(), c.wait_ms) << c.name;
    ASSERT_TRUE(WaitForState(DiagnosticToolsWindow::StateDiagnosisDone)) << c.name;
    EXPECT_EQ(Find<QLabel>("titleLabel")->text(), "连接异常，请稍后重试") << c.name;
    EXPECT_TRUE(ButtonEnabled("diagnosticBtn")) << c.name;
    EXPECT_FALSE(ButtonEnabled("fixBtn")) << c.name;
    if (c.line != nullptr) {
      EXPECT_TRUE(logs_.Has(KORVA_LOG_ERROR, c.line)) << c.name;
    }
    EXPECT_TRUE(logs_.Has(KORVA_LOG_INFO, "[DiagnosticToolsWindow] timeout")) << c.name;
  }
}

TEST_F(DiagnosticToolsWindowTest, TwoItemsWithOneKeyGiveOneRow) {
  Deliver("CORE_CMD_FULL_DIAGNOSIS",
          fm::DiagnosisAnswer({{kNetwork, "dns"}, {kNetwork, "dns"}, {kNetwork, "route"}}, 2000));
  EXPECT_EQ(window_->findChildren<DiagnosticItemWidget*>().size(), 2);
  EXPECT_TRUE(logs_.Has(KORVA_LOG_ERROR, "[DiagnosticToolsWindow] repeat itemKey: " +
                                             std::string(kNetwork) + "|korva_core|dns"));
  // Only the network tab, without a connector before it.
  EXPECT_FALSE(Find<QWidget>("configWidget")->isHidden());
  EXPECT_TRUE(Find<QWidget>("configLineWidget")->isHidden());
  EXPECT_TRUE(Find<QWidget>("softwareWidget")->isHidden());
  EXPECT_TRUE(Find<QWidget>("serverWidget")->isHidden());
}

TEST_F(DiagnosticToolsWindowTest, AResultForAnotherKeyIsDroppedAndTheExpectedOneTaken) {
  Deliver("CORE_CMD_FULL_DIAGNOSIS",
          fm::DiagnosisAnswer({{kDevice, "disk"}, {kServer, "api"}}, 2000));
  EXPECT_FALSE(Find<QWidget>("serverLineWidget")->isHidden());
  Deliver("CORE_EVT_REPORT_DIAGNOSIS_RESULT", fm::DiagnosisResult(kServer, "api", kNormal));
  EXPECT_TRUE(logs_.HasPrefix(KORVA_LOG_ERROR, "[DiagnosticToolsWindow] waiting diagnosisItem: "));
  EXPECT_EQ(Row(kServer, "api")->State(), DiagnosticItemWidget::ItemWaiting);
  EXPECT_EQ(window_->CurrentKey().item, "disk");
  Deliver("CORE_EVT_REPORT_DIAGNOSIS_RESULT", fm::DiagnosisResult(kDevice, "disk", kAbnormal));
  EXPECT_EQ(Row(kDevice, "disk")->State(), DiagnosticItemWidget::ItemDiagnosed);
  EXPECT_EQ(window_->CurrentKey().item, "api");
  EXPECT_EQ(Row(kServer, "api")->State(), DiagnosticItemWidget::ItemDiagnosing);
  Deliver("CORE_EVT_REPORT_DIAGNOSIS_RESULT", fm::DiagnosisResult(kServer, "api", kNormal));
  EXPECT_EQ(window_->State(), DiagnosticToolsWindow::StateDiagnosisDone);
  EXPECT_FALSE(window_->CurrentKey().IsValid());
  EXPECT_TRUE(ButtonEnabled("fixBtn"));  // "disk" offers a repair
}

TEST_F(DiagnosticToolsWindowTest, ARepairAllRepairsInListOrderAndEndsAfterTheLast) {
  const std::vector<fm::Item> items = {{kDevice, "a"}, {kNetwork, "b"}, {kServer, "c"}};
  Diagnose(items, {kAbnormal, kAbnormal, kAbnormal});
  ASSERT_TRUE(ButtonEnabled("fixBtn"));
  Invoke("OnFixBtnClick");
  EXPECT_EQ(window_->State(), DiagnosticToolsWindow::StateHealRequested);
  ASSERT_EQ(CountCommands("CORE_CMD_FULL_HEAL"), 1u);
  TriggerSingleHeal(kDevice, "a");  // refused while a repair is requested
  EXPECT_TRUE(logs_.Has(KORVA_LOG_ERROR, "[DiagnosticToolsWindow] already in healing"));
  Deliver("CORE_CMD_FULL_HEAL", fm::HealAnswer(2000));
  EXPECT_EQ(window_->State(), DiagnosticToolsWindow::StateHealing);
  logs_.Clear();
  TriggerSingleHeal(kDevice, "a");  // and while it runs
  EXPECT_TRUE(logs_.Has(KORVA_LOG_ERROR, "[DiagnosticToolsWindow] already in healing"));
  EXPECT_EQ(CountCommands("CORE_CMD_SINGLE_HEAL"), 0u);
  for (const fm::Item& item : items) {
    EXPECT_EQ(window_->CurrentKey().item, item.item);
    EXPECT_EQ(Row(item.type, item.item)->State(), DiagnosticItemWidget::ItemHealing);
    EXPECT_EQ(window_->State(), DiagnosticToolsWindow::StateHealing);
    Deliver("CORE_EVT_REPORT_HEAL_RESULT", fm::HealResult(item.type, item.item, 5));
  }
  EXPECT_EQ(window_->State(), DiagnosticToolsWindow::StateHealDone);
  EXPECT_FALSE(ButtonEnabled("fixBtn"));  // all repaired, nothing offered
  EXPECT_TRUE(ButtonEnabled("diagnosticBtn"));
}

TEST_F(DiagnosticToolsWindowTest, ASingleRepairEndsAfterItsOneResult) {
  const std::vector<fm::Item> items = {{kDevice, "a"}, {kDevice, "b"}};
  Diagnose(items, {kAbnormal, kAbnormal});
  TriggerSingleHeal(kDevice, "b");
  EXPECT_EQ(CountCommands("CORE_CMD_SINGLE_HEAL"), 1u);
  Deliver("CORE_CMD_SINGLE_HEAL", fm::HealAnswer(2000));
  EXPECT_EQ(window_->CurrentKey().item, "b");
  Deliver("CORE_EVT_REPORT_HEAL_RESULT", fm::HealResult(kDevice, "b", 6));
  EXPECT_EQ(window_->State(), DiagnosticToolsWindow::StateHealDone);
  EXPECT_EQ(Row(kDevice, "b")->State(), DiagnosticItemWidget::ItemHealed);
  EXPECT_EQ(Row(kDevice, "a")->State(), DiagnosticItemWidget::ItemDiagnosed);
}

TEST_F(DiagnosticToolsWindowTest, ResultsOutsideTheirRunStopTheFaultManagersRun) {
  Diagnose({{kDevice, "a"}}, {kNormal});
  ASSERT_EQ(window_->State(), DiagnosticToolsWindow::StateDiagnosisDone);
  Deliver("CORE_EVT_REPORT_DIAGNOSIS_RESULT", fm::DiagnosisResult(kDevice, "a", kNormal));
  EXPECT_TRUE(logs_.Has(KORVA_LOG_WARN, "[DiagnosticToolsWindow] accidental diagnostic result"));
  EXPECT_EQ(CountCommands("CORE_CMD_TERMINATE_DIAGNOSIS_HEAL"), 1u);
  Deliver("CORE_CMD_FULL_HEAL", fm::HealAnswer(100));  // ignored, nothing posted
  EXPECT_TRUE(logs_.Has(KORVA_LOG_WARN, "[DiagnosticToolsWindow] accidental heal command response"));
  EXPECT_EQ(CountCommands("CORE_CMD_TERMINATE_DIAGNOSIS_HEAL"), 1u);
  // Closing after the run posts nothing.
  window_->findChild<KorvaTitleBar*>("korvaTitleBar")->CloseBtnClick();
  EXPECT_EQ(CountCommands("CORE_CMD_TERMINATE_DIAGNOSIS_HEAL"), 1u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, kWaitLimitMs));
}

TEST_F(DiagnosticToolsWindowTest, ClosingDuringADiagnosisStopsItOnce) {
  Deliver("CORE_CMD_FULL_DIAGNOSIS", fm::DiagnosisAnswer({{kDevice, "a"}}, 2000));
  ASSERT_EQ(window_->State(), DiagnosticToolsWindow::StateDiagnosing);
  window_->findChild<KorvaTitleBar*>("korvaTitleBar")->CloseBtnClick();
  EXPECT_EQ(CountCommands("CORE_CMD_TERMINATE_DIAGNOSIS_HEAL"), 1u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, kWaitLimitMs));
}

TEST_F(DiagnosticToolsWindowTest, ADiagnosisTimeOutKeepsTheItemAndItsTabShowsIt) {
  Deliver("CORE_CMD_FULL_DIAGNOSIS",
          fm::DiagnosisAnswer({{kDevice, "a"}, {kNetwork, "b"}, {kServer, "c"}}, 0));
  Deliver("CORE_EVT_REPORT_DIAGNOSIS_RESULT", fm::DiagnosisResult(kDevice, "a", kNormal));
  ASSERT_TRUE(WaitForState(DiagnosticToolsWindow::StateDiagnosisDone));
  EXPECT_EQ(window_->CurrentKey().item, "b");
  EXPECT_EQ(Row(kNetwork, "b")->GetCopyText(), "b（中）\n诊断超时");
  EXPECT_EQ(Row(kServer, "c")->State(), DiagnosticItemWidget::ItemWaiting);
  EXPECT_EQ(Find<QLabel>("softwareWarn")->text(), "正常");
  EXPECT_EQ(Find<QLabel>("configWarn")->text(), "诊断超时");
  EXPECT_EQ(Find<QLabel>("serverWarn")->text(), "");
  const QImage errored = QImage(":/img/network_errored_unselected.png");
  EXPECT_EQ(Find<QLabel>("configIcon")->pixmap(Qt::ReturnByValue).toImage(),
            errored.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  EXPECT_EQ(Find<QWidget>("serverWidget")->styleSheet(), "color: #FFAEAEAE;");
}

TEST_F(DiagnosticToolsWindowTest, ALanguageIsAnnouncedOnceAndAClickedTabShowsItsPage) {
  QSignalSpy announced(window_.data(), &DiagnosticToolsWindow::LanguageChanged);
  window_->SetLanguage("en_US");
  window_->SetLanguage("en_US");
  EXPECT_EQ(announced.count(), 1);
  EXPECT_EQ(Find<QLabel>("configWarn")->styleSheet(), "font-size: 12px;");
  window_->SetLanguage("zh_CN");
  EXPECT_EQ(Find<QLabel>("configTitle")->styleSheet(), "");

  Diagnose({{kDevice, "a"}, {kServer, "c"}, {kServer, "d"}}, {kNormal, kAbnormal, kAbnormal});
  auto* stack = Find<QStackedWidget>("contentStackWidget");
  EXPECT_EQ(stack->currentIndex(), 0);
  EXPECT_FALSE(Find<QWidget>("softwareTagLabel")->isHidden());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(Find<QWidget>("serverWidget"), &press);
  EXPECT_EQ(stack->currentIndex(), 1);
  EXPECT_TRUE(Find<QWidget>("softwareTagLabel")->isHidden());
  EXPECT_FALSE(Find<QWidget>("serverTagLabel")->isHidden());
  EXPECT_EQ(Find<QWidget>("serverWidget")->styleSheet(), "color: #FFF43146;");
  EXPECT_EQ(Find<QWidget>("softwareWidget")->styleSheet(), "");
  EXPECT_EQ(Find<QLabel>("serverWarn")->text(), "2项异常");
}

TEST(DiagnosticToolsPicturesTest, PathsWithoutTheSlashNameTheSameResources) {
  EnsureQtApp();
  for (const char* name : {"client_errored_selected.png", "network_diagnosing_unselected.png",
                           "server_undiagnosed_unselected.png"}) {
    const QImage a(QString(":img/") + name);
    EXPECT_FALSE(a.isNull()) << name;
    EXPECT_EQ(a, QImage(QString(":/img/") + name)) << name;
  }
}

}  // namespace
