// The menu, the loading mask and the progress tip on a real X server,
// against reviewed pictures.
#include <gtest/gtest.h>

#include <QMovie>
#include <QPointer>
#include <QTest>

#include "KorvaLoadingMaskWidget.h"
#include "KorvaMenu.h"
#include "ProgressTip.h"
#include "support/QtTestApp.h"
#include "support/ScreenshotCompare.h"

namespace {

const QString kReferences = KORVA_UI_REFERENCES;

TEST(BaseWidgetsLookTest, MenuLooksAsReviewed) {
  EnsureQtApp();
  QPointer<KorvaMenu> menu = new KorvaMenu(false);
  menu->addAction(QString::fromUtf8("诊断工具"));
  menu->addAction("About");
  menu->addMenu(QString::fromUtf8("语言"));
  menu->popup(QPoint(40, 40));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  EXPECT_TRUE(MatchesReference(menu, kReferences + "/menu.png"));
  menu->close();
}

TEST(BaseWidgetsLookTest, MaskLooksAsReviewed) {
  EnsureQtApp();
  QWidget parent;
  parent.setStyleSheet("background: rgb(0, 103, 209);");
  parent.resize(240, 160);
  auto* mask = new KorvaLoadingMaskWidget(&parent);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  mask->Show();
  // A fixed frame of the animation.
  mask->Movie()->setPaused(true);
  mask->Movie()->jumpToFrame(0);
  EXPECT_TRUE(MatchesReference(&parent, kReferences + "/loading_mask.png"));
}

TEST(BaseWidgetsLookTest, ProgressTipLooksAsReviewed) {
  EnsureQtApp();
  QWidget host;
  host.setStyleSheet("background: rgb(240, 240, 240);");
  host.resize(260, 90);
  auto* tip = new ProgressTip(&host);
  tip->SetSize(200, 48, 6);
  tip->SetBarRadius(3);
  tip->move(30, 25);
  tip->SetValue(30, false);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_TRUE(MatchesReference(&host, kReferences + "/progress_tip.png"));
}

}  // namespace
