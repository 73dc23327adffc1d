#include "ui_utils/WidgetUtil.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <cstdlib>

#include "support/LogCapture.h"
#include "support/QtTestApp.h"

namespace {

TEST(WidgetUtilTest, TitleChangeEventIdIsOneNumberForTheProcess) {
  QApplication* app = EnsureQtApp();
  const int id = WidgetUtil::GetAppTitleChangeEventID();
  EXPECT_GE(id, QEvent::User);
  EXPECT_EQ(WidgetUtil::GetAppTitleChangeEventID(), id);
  EXPECT_EQ(app->property("KORVA_APP_TITLE_CHANGE_EVENTID").toInt(), id);

  // A second library, with its own copy of the code, reads the same number.
  void* probe = dlopen(KORVA_TITLE_EVENT_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  auto probe_id = reinterpret_cast<int (*)()>(dlsym(probe, "KorvaProbeAppTitleChangeEventID"));
  ASSERT_NE(probe_id, nullptr);
  EXPECT_EQ(probe_id(), id);
  dlclose(probe);
}

TEST(WidgetUtilDeathTest, TitleChangeEventIdIsZeroWithoutAnApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test alone, so it has no application object.
  EXPECT_EXIT(
      {
        LogCapture log;
        const bool ok =
            QCoreApplication::instance() == nullptr && WidgetUtil::GetAppTitleChangeEventID() == 0 &&
            log.Has(KORVA_LOG_ERROR,
                    "[WidgetUtil] Register APP_TITLE_CHANGE_EVENT failed, QApplication not init");
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(WidgetUtilTest, SetElidedTextShowsTheFullTextAsToolTipOnlyWhenShortened) {
  EnsureQtApp();
  QLabel label;
  const QFontMetrics metrics(label.font());
  const QString text = "A rather long title that will not fit";
  const int fits = metrics.horizontalAdvance(text) + 2;

  struct Case {
    const char* name;
    int width;
    bool shortened;
  };
  for (const Case& c : {Case{"fits", fits, false}, Case{"half", fits / 2, true},
                        Case{"width 1 shows nothing", 1, true}}) {
    SCOPED_TRACE(c.name);
    label.setToolTip("old");
    WidgetUtil::SetElidedText(&label, text, c.width);
    if (c.shortened) {
      EXPECT_NE(label.text(), text);
      EXPECT_LE(metrics.horizontalAdvance(label.text()), c.width - 1);
      EXPECT_EQ(label.toolTip(), text);
    } else {
      EXPECT_EQ(label.text(), text);
      EXPECT_EQ(label.toolTip(), "");
    }
  }
  EXPECT_TRUE(WidgetUtil::GetElidedText(&label, text, 1, 1).isEmpty());

  // A width of 0 or no label changes nothing.
  label.setText("kept");
  label.setToolTip("tip");
  WidgetUtil::SetElidedText(&label, text, 0);
  WidgetUtil::SetElidedText(nullptr, text, 50);
  EXPECT_EQ(label.text(), "kept");
  EXPECT_EQ(label.toolTip(), "tip");
}

}  // namespace
