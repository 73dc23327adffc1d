// The frameless bases as real windows on a private X server (no window
// manager, so the windowing system refuses to move windows and the bases
// move them by hand).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <thread>

#include "FramelessDialog.h"
#include "FramelessWidget.h"
#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "ui_utils/WidgetUtil.h"

namespace {

// Counts the one-time native set-up.
template <typename Base>
class Counted : public Base {
 public:
  using Base::Base;
  int native_inits = 0;

 protected:
  void InitNativeWindow() override {
    ++native_inits;
    Base::InitNativeWindow();
  }
};

void ShowAt(QWidget* window, const QPoint& pos) {
  window->resize(200, 120);
  window->move(pos);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
}

QMouseEvent Mouse(QEvent::Type type, Qt::MouseButton button, const QPoint& global) {
  return QMouseEvent(type, QPointF(5, 5), QPointF(5, 5), QPointF(global), button,
                     type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
}

template <typename Window>
void ExpectLeftDragMovesByTheMouseDelta() {
  QPointer<Window> window = new Window;
  ShowAt(window, QPoint(100, 100));
  auto press = Mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(110, 110));
  QApplication::sendEvent(window, &press);
  auto move = Mouse(QEvent::MouseMove, Qt::LeftButton, QPoint(130, 125));
  QApplication::sendEvent(window, &move);
  EXPECT_EQ(window->pos(), QPoint(120, 115));
  auto further = Mouse(QEvent::MouseMove, Qt::LeftButton, QPoint(100, 100));
  QApplication::sendEvent(window, &further);
  EXPECT_EQ(window->pos(), QPoint(90, 90));
  auto release = Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(100, 100));
  QApplication::sendEvent(window, &release);
  auto after = Mouse(QEvent::MouseMove, Qt::NoButton, QPoint(300, 300));
  QApplication::sendEvent(window, &after);
  EXPECT_EQ(window->pos(), QPoint(90, 90));
  window->close();
}

TEST(FramelessWindowTest, ALeftDragMovesTheWindowByTheMousesTravel) {
  EnsureQtApp();
  ExpectLeftDragMovesByTheMouseDelta<FramelessWidget>();
  ExpectLeftDragMovesByTheMouseDelta<FramelessDialog>();
}

TEST(FramelessWindowTest, ARightPressNeitherMovesNorReachesTheBaseClass) {
  EnsureQtApp();
  QPointer<FramelessWidget> window = new FramelessWidget;
  ShowAt(window, QPoint(100, 100));
  auto press = Mouse(QEvent::MouseButtonPress, Qt::RightButton, QPoint(110, 110));
  QApplication::sendEvent(window, &press);
  // QWidget's own handler would have ignored it.
  EXPECT_TRUE(press.isAccepted());
  auto move = Mouse(QEvent::MouseMove, Qt::RightButton, QPoint(150, 150));
  QApplication::sendEvent(window, &move);
  EXPECT_EQ(window->pos(), QPoint(100, 100));
  window->close();
}

TEST(FramelessWindowTest, ActiveWindowRestoresAndCentres) {
  EnsureQtApp();
  QPointer<FramelessWidget> window = new FramelessWidget;
  ShowAt(window, QPoint(10, 10));
  window->showMinimized();
  QSignalSpy active(window.data(), &FramelessWidget::WindowActive);
  window->ActiveWindow(true);
  EXPECT_EQ(active.count(), 1);
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->pos(), QPoint((available.width() - 200) / 2, (available.height() - 120) / 2));
  window->close();
}

TEST(FramelessWindowTest, ActiveWindowSignalFromAnotherThreadShowsTheWindow) {
  EnsureQtApp();
  QPointer<FramelessDialog> dialog = new FramelessDialog;
  dialog->resize(200, 120);
  std::thread([&] { emit dialog->ActiveWindowSignal(false); }).join();
  QTRY_VERIFY(dialog->isVisible());
  dialog->close();
}

TEST(FramelessWindowTest, AnApplicationIconChangeResetsTheWindowIcon) {
  EnsureQtApp();
  QPointer<FramelessWidget> window = new FramelessWidget;
  ShowAt(window, QPoint(10, 10));
  window->setWindowIcon(QIcon());
  QSignalSpy icon_changed(window.data(), &QWidget::windowIconChanged);
  QPixmap red(16, 16);
  red.fill(Qt::red);
  const QIcon saved = QApplication::windowIcon();
  QApplication::setWindowIcon(QIcon(red));
  QTRY_VERIFY(!icon_changed.isEmpty());
  const QIcon announced = icon_changed.last().at(0).value<QIcon>();
  EXPECT_EQ(announced.cacheKey(), QApplication::windowIcon().cacheKey());
  const QImage expected = QImage(":/img/ico.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(window->windowIcon().pixmap(expected.size()).toImage().convertToFormat(
                QImage::Format_ARGB32),
            expected);
  QApplication::setWindowIcon(saved);
  window->close();
}

TEST(FramelessWindowTest, APostedTitleChangeGivesOneSignal) {
  EnsureQtApp();
  QPointer<FramelessWidget> window = new FramelessWidget;
  QPointer<FramelessDialog> dialog = new FramelessDialog;
  QSignalSpy widget_title(window.data(), &FramelessWidget::AppTitleChanged);
  QSignalSpy dialog_title(dialog.data(), &FramelessDialog::AppTitleChanged);
  const auto type = static_cast<QEvent::Type>(WidgetUtil::GetAppTitleChangeEventID());
  QCoreApplication::postEvent(window, new QEvent(type));
  QCoreApplication::postEvent(dialog, new QEvent(type));
  QTRY_COMPARE(widget_title.count(), 1);
  QTRY_COMPARE(dialog_title.count(), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(widget_title.count(), 1);
  window->close();
  dialog->close();
}

TEST(FramelessWindowTest, TheNativeSetUpRunsOnceOnTheFirstPaint) {
  EnsureQtApp();
  QPointer<Counted<FramelessWidget>> window = new Counted<FramelessWidget>;
  EXPECT_EQ(window->native_inits, 0);
  ShowAt(window, QPoint(10, 10));
  QTRY_COMPARE(window->native_inits, 1);
  window->repaint();
  window->repaint();
  EXPECT_EQ(window->native_inits, 1);
  window->close();
}

TEST(FramelessWindowTest, EmbeddedModeOnlyAnnounces) {
  EnsureQtApp();
  QWidget host;
  host.resize(300, 200);
  auto* embedded = new Counted<FramelessWidget>(&host, false, true);
  embedded->setGeometry(10, 10, 50, 50);
  EXPECT_FALSE(embedded->isWindow());
  EXPECT_FALSE(embedded->testAttribute(Qt::WA_DeleteOnClose));
  QSignalSpy active(embedded, &FramelessWidget::WindowActive);
  embedded->ActiveWindow(true);
  EXPECT_EQ(active.count(), 1);
  EXPECT_FALSE(embedded->isVisible());
  EXPECT_EQ(embedded->pos(), QPoint(10, 10));
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  embedded->repaint();
  EXPECT_EQ(embedded->native_inits, 0);
  // Presses reach QWidget, which ignores them.
  auto press = Mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
  QApplication::sendEvent(embedded, &press);
  EXPECT_FALSE(press.isAccepted());
}

TEST(FramelessWindowTest, AStayOnTopWindowIsNotBroughtForwardByAPress) {
  EnsureQtApp();
  QWidget other;
  ShowAt(&other, QPoint(400, 400));
  QPointer<FramelessWidget> normal = new FramelessWidget;
  QPointer<FramelessWidget> on_top = new FramelessWidget(nullptr, true);
  ShowAt(normal, QPoint(10, 10));
  ShowAt(on_top, QPoint(10, 200));

  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  auto press = Mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 220));
  QApplication::sendEvent(on_top, &press);
  QCoreApplication::processEvents();
  EXPECT_TRUE(other.isActiveWindow());

  auto normal_press = Mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
  QApplication::sendEvent(normal, &normal_press);
  EXPECT_TRUE(QTest::qWaitForWindowActive(normal));
  normal->close();
  on_top->close();
}

TEST(FramelessWindowTest, ADpiChangeRefitsTheWindow) {
  EnsureQtApp();
  LogCapture log;
  QPointer<FramelessDialog> dialog = new FramelessDialog;
  auto* layout = new QVBoxLayout(dialog);
  auto* content = new QLabel("content");
  content->setFixedSize(150, 90);
  layout->addWidget(content);
  ShowAt(dialog, QPoint(10, 10));
  dialog->resize(600, 500);
  dialog->OnLogicalDotsPerInchChanged(144.0);
  EXPECT_EQ(dialog->size(), dialog->sizeHint());
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "FramelessDialog OnLogicalDotsPerInchChanged:144.000000"))
      << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "FramelessDialog Update Current Widget"));
  dialog->close();
}

TEST(FramelessWindowTest, AClosedWindowIsDeleted) {
  EnsureQtApp();
  QPointer<FramelessWidget> window = new FramelessWidget;
  QPointer<FramelessDialog> dialog = new FramelessDialog;
  ShowAt(window, QPoint(10, 10));
  ShowAt(dialog, QPoint(50, 50));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
  window->close();
  dialog->Accept();
  QTRY_VERIFY(window.isNull());
  QTRY_VERIFY(dialog.isNull());
}

}  // namespace
