// The line edit: its looks, error flag, elided text, margins, read-only
// mode and the missing context menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include "KorvaLineEdit.h"
#include "WidgetTestUtil.h"
#include "support/QtTestApp.h"

namespace {

using Status = KorvaLineEdit::Status;

TEST(KorvaLineEditTest, FourStatusesInBothModes) {
  EnsureQtApp();
  struct Case {
    Status status;
    const char* radius_sheet;
    const char* underline_sheet;
    const char* text_colour;
    const char* radius_border;
    const char* underline;
  };
  const Case cases[] = {
      {KorvaLineEdit::MSG, ":/qss/msg.qss", ":/qss/msg_underline.qss", "#191919", "#BBBBBB",
       "#BBBBBB"},
      {KorvaLineEdit::MSG_ERROR, ":/qss/msg_error.qss", ":/qss/msg_error_underline.qss", "#191919",
       "#F43146", "#F43146"},
      {KorvaLineEdit::PLACEHOLDER, ":/qss/placeholder.qss", ":/qss/placeholder_underline.qss",
       "#939393", "#BBBBBB", "#C9C9C9"},
      {KorvaLineEdit::PLACEHOLDER_ERROR, ":/qss/placeholder_error.qss",
       ":/qss/placeholder_error_underline.qss", "#939393", "#F43146", "#F43146"},
  };
  KorvaLineEdit edit;
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::PLACEHOLDER);
  EXPECT_EQ(edit.LineEditMode(), KorvaLineEdit::RADIUS_BORDER);
  EXPECT_EQ(edit.styleSheet(), ResourceSheet(":/qss/placeholder.qss"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius_sheet);
    edit.SetLineEditMode(KorvaLineEdit::RADIUS_BORDER);
    edit.SetEditStatus(c.status);
    EXPECT_EQ(edit.styleSheet(), ResourceSheet(c.radius_sheet));
    EXPECT_TRUE(edit.styleSheet().contains(QString("color: ") + c.text_colour));
    EXPECT_TRUE(edit.styleSheet().contains(QString("border: 1px solid ") + c.radius_border));
    EXPECT_TRUE(edit.styleSheet().contains("border-radius: 4px"));
    edit.SetLineEditMode(KorvaLineEdit::UNDER_LINE);
    EXPECT_EQ(edit.styleSheet(), ResourceSheet(c.underline_sheet));
    EXPECT_TRUE(edit.styleSheet().contains("border: none"));
    EXPECT_TRUE(edit.styleSheet().contains(QString("border-bottom: 1px solid ") + c.underline));
  }
  // The same status again does not reload.
  edit.setStyleSheet("QWidget {}");
  edit.SetEditStatus(KorvaLineEdit::PLACEHOLDER_ERROR);
  EXPECT_EQ(edit.styleSheet(), "QWidget {}");
}

TEST(KorvaLineEditTest, TypingAndErrors) {
  EnsureQtApp();
  KorvaLineEdit edit;
  edit.show();
  QTest::keyClick(&edit, Qt::Key_A);
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::MSG);
  EXPECT_EQ(edit.Text(), "a");
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::PLACEHOLDER);

  edit.SetError();
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::PLACEHOLDER_ERROR);
  QTest::keyClick(&edit, Qt::Key_B);
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::MSG);  // not kept

  edit.SetError(true, true);
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::MSG_ERROR);
  QTest::keyClick(&edit, Qt::Key_C);
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::MSG_ERROR);
  edit.clear();
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::PLACEHOLDER_ERROR);
  edit.SetError(false);
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::PLACEHOLDER);
  QTest::keyClick(&edit, Qt::Key_D);
  EXPECT_EQ(edit.EditStatus(), KorvaLineEdit::MSG);
}

TEST(KorvaLineEditTest, ElidesOutOfFocusAndShowsTheWholeTextInFocus) {
  EnsureQtApp();
  QWidget window;
  auto* edit = new KorvaLineEdit(&window);
  auto* other = new QLineEdit(&window);
  edit->setGeometry(0, 0, 120, 32);
  other->setGeometry(0, 40, 120, 32);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  other->setFocus();
  QTRY_VERIFY(other->hasFocus());
  const QString full = "a text much wider than the hundred and twenty pixels of the field";
  edit->SetText(full);
  EXPECT_NE(edit->text(), full);
  EXPECT_TRUE(edit->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(edit->toolTip(), full);
  EXPECT_EQ(edit->Text(), full);
  EXPECT_EQ(edit->cursorPosition(), 0);

  edit->setFocus();
  QTRY_VERIFY(edit->hasFocus());
  EXPECT_EQ(edit->text(), full);
  other->setFocus();
  QTRY_VERIFY(other->hasFocus());
  EXPECT_NE(edit->text(), full);
  EXPECT_TRUE(edit->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(edit->Text(), full);
}

TEST(KorvaLineEditTest, Margins) {
  EnsureQtApp();
  KorvaLineEdit edit;
  EXPECT_EQ(edit.textMargins(), QMargins(10, 0, 16, 0));
  edit.SetTextLeftMargin(-1);
  EXPECT_EQ(edit.TextLeftMargin(), 10);
  EXPECT_EQ(edit.textMargins(), QMargins(10, 0, 16, 0));
  edit.SetTextLeftMargin(0);
  EXPECT_EQ(edit.textMargins(), QMargins(0, 0, 16, 0));
  edit.SetTextLeftMargin(16);
  EXPECT_EQ(edit.TextLeftMargin(), 16);
  EXPECT_EQ(edit.textMargins(), QMargins(16, 0, 16, 0));
}

TEST(KorvaLineEditTest, ReadOnlyLetsOnlyCursorKeysAct) {
  EnsureQtApp();
  KorvaLineEdit edit;
  edit.show();
  edit.setText("hello");
  edit.setFocus();
  ASSERT_TRUE(edit.setProperty("readOnly", true));
  EXPECT_TRUE(edit.ReadOnly());
  EXPECT_FALSE(edit.QLineEdit::isReadOnly());
  edit.setCursorPosition(2);
  QTest::keyClick(&edit, Qt::Key_Right);
  EXPECT_EQ(edit.cursorPosition(), 3);
  QTest::keyClick(&edit, Qt::Key_Left);
  EXPECT_EQ(edit.cursorPosition(), 2);
  QTest::keyClick(&edit, Qt::Key_End);
  EXPECT_EQ(edit.cursorPosition(), 5);
  QTest::keyClick(&edit, Qt::Key_Home);
  EXPECT_EQ(edit.cursorPosition(), 0);
  for (int key : {Qt::Key_X, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Tab}) {
    QTest::keyClick(&edit, static_cast<Qt::Key>(key));
  }
  QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), "hello");
  EXPECT_EQ(edit.cursorPosition(), 0);

  edit.SetReadOnly(false);
  QTest::keyClick(&edit, Qt::Key_X);
  EXPECT_EQ(edit.text(), "xhello");
}

TEST(KorvaLineEditTest, NoContextMenuInEitherMode) {
  EnsureQtApp();
  QWidget parent;
  auto* edit = new KorvaLineEdit(&parent);
  parent.show();
  for (bool read_only : {false, true}) {
    edit->SetReadOnly(read_only);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &event);
    for (QWidget* top : QApplication::topLevelWidgets()) {
      EXPECT_FALSE(qobject_cast<QMenu*>(top) != nullptr && top->isVisible());
    }
  }
  EXPECT_EQ(edit->contextMenuPolicy(), Qt::NoContextMenu);
}

}  // namespace
