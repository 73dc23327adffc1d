// A diagnosis run in the diagnostic tools window on a private X server:
// the fault manager is played from another thread through the controller
// with real FaultManagerPB bytes, as the module's worker would deliver
// them. Screenshots go to build/screenshots/.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTranslator>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <thread>

#include "controller/DiagnosticController.h"
#include "diagnostic_tools/DiagnosticItemWidget.h"
#include "diagnostic_tools/DiagnosticToolsWindow.h"
#include "support/FaultManagerMessages.h"
#include "support/QtTestApp.h"
#include "support/RecordingHostCallback.h"

namespace {

namespace fm = fault_manager_messages;

using fm::kDevice;
using fm::kNetwork;
using fm::kServer;
constexpr int kWaitLimitMs = 30000;

void Screenshot(QWidget* window, const QString& name) {
  // Layouts settle on posted events: take the picture after them.
  QCoreApplication::sendPostedEvents();
  window->layout()->activate();
  QDir().mkpath(KORVA_SCREENSHOT_DIR);
  ASSERT_TRUE(window->grab().save(QString(KORVA_SCREENSHOT_DIR) + "/" + name + ".png", "PNG"));
}

DiagnosticItemWidget* RowOf(QWidget* window, const std::string& item) {
  for (auto* row : window->findChildren<DiagnosticItemWidget*>()) {
    if (row->GetCopyText().startsWith(QString::fromStdString(item))) return row;
  }
  return nullptr;
}

// Plays the fault manager on a thread of its own, as the worker would.
void FromAnotherThread(DiagnosticController& controller,
                       const std::vector<std::pair<const char*, std::string>>& messages) {
  std::thread worker([&] {
    for (const auto& [name, data] : messages) controller.HandleMessage(name, data, 0);
  });
  worker.join();
}

TEST(DiagnosticToolsWindowRunTest, RowsAndTabsFollowTheRunInBothLanguages) {
  EnsureQtApp();
  RecordingHostCallback host;
  auto controller = std::make_shared<DiagnosticController>();
  controller->SetModuleCallback("korva_ui", korva::KoObjectPtr<korva::IKoModuleCallback>(&host));
  QPointer<DiagnosticToolsWindow> window = new DiagnosticToolsWindow;
  ASSERT_TRUE(window->InitDiagnosticController(controller));
  window->SetLanguage("zh_CN");
  window->ShowWindow(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
  ASSERT_EQ(host.Commands().size(), 1u);
  EXPECT_EQ(host.Commands()[0].msg_id, "CORE_CMD_FULL_DIAGNOSIS");

  const std::vector<fm::Item> items = {{kDevice, "disk"},
                                       {kNetwork, "dns"},
                                       {kServer, "api"},
                                       {kServer, "auth"},
                                       {kServer, "cert"}};
  const int statuses[] = {0, 2, 2, 3, 2};
  FromAnotherThread(*controller, {{"CORE_CMD_FULL_DIAGNOSIS", fm::DiagnosisAnswer(items, 2000)},
                                  {"CORE_EVT_REPORT_DIAGNOSIS_RESULT",
                                   fm::DiagnosisResult(kDevice, "disk", statuses[0])}});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window->CurrentKey().item == "dns"; }, kWaitLimitMs));
  const auto rows = window->findChildren<DiagnosticItemWidget*>();
  ASSERT_EQ(rows.size(), 5);
  EXPECT_EQ(RowOf(window, "disk")->State(), DiagnosticItemWidget::ItemDiagnosed);
  EXPECT_EQ(RowOf(window, "dns")->State(), DiagnosticItemWidget::ItemDiagnosing);
  EXPECT_EQ(RowOf(window, "api")->State(), DiagnosticItemWidget::ItemWaiting);
  EXPECT_EQ(window->findChild<QLabel*>("configWarn")->text(), "诊断中…");
  Screenshot(window, "diagnostic_tools_mid_run");

  std::vector<std::pair<const char*, std::string>> results;
  for (size_t i = 1; i < items.size(); ++i) {
    results.emplace_back("CORE_EVT_REPORT_DIAGNOSIS_RESULT",
                         fm::DiagnosisResult(items[i].type, items[i].item, statuses[i]));
  }
  FromAnotherThread(*controller, results);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window->State() == DiagnosticToolsWindow::StateDiagnosisDone; }, kWaitLimitMs));
  for (auto* row : rows) EXPECT_EQ(row->State(), DiagnosticItemWidget::ItemDiagnosed);
  EXPECT_EQ(window->findChild<QLabel*>("softwareWarn")->text(), "正常");
  EXPECT_EQ(window->findChild<QLabel*>("configWarn")->text(), "1项异常");
  EXPECT_EQ(window->findChild<QLabel*>("serverWarn")->text(), "3项异常");
  Screenshot(window, "diagnostic_tools_done_zh_CN");

  QTranslator english;
  ASSERT_TRUE(english.load(":/en_US.qm"));
  QApplication::installTranslator(&english);
  window->SetLanguage("en_US");
  QCoreApplication::processEvents();
  EXPECT_EQ(window->findChild<QLabel*>("softwareWarn")->text(), "Normal");
  EXPECT_EQ(window->findChild<QLabel*>("configWarn")->text(), "1 abnormal item");
  EXPECT_EQ(window->findChild<QLabel*>("serverWarn")->text(), "3 abnormal items");
  EXPECT_EQ(window->windowTitle(), "Diagnostic Tool");
  Screenshot(window, "diagnostic_tools_done_en_US");
  QApplication::removeTranslator(&english);
  delete window.data();
}

}  // namespace
