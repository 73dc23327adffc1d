// The painted widgets: the switch, the dynamic border and the three
// progress widgets.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <vector>

#include "KorvaDynamicBorderWidget.h"
#include "KorvaProgressBar.h"
#include "KorvaProgressRing.h"
#include "KorvaProgressWidget.h"
#include "KorvaSwitchButton.h"
#include "support/QtTestApp.h"

namespace {

QTimer* TimerOf(QWidget* widget) { return widget->findChild<QTimer*>(); }

// One tick of the switch's slide, as its timer delivers it.
void Tick(KorvaSwitchButton& sw) { QMetaObject::invokeMethod(&sw, "UpdateValue"); }

bool IsRed(const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }

// The mean x of the image's red pixels, or -1.
double RedCentreX(const QImage& image) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (IsRed(image.pixelColor(x, y))) {
        sum += x;
        ++count;
      }
    }
  }
  return count == 0 ? -1 : sum / count;
}

TEST(KorvaSwitchButtonTest, SlidesOnInStepsAndStops) {
  EnsureQtApp();
  KorvaSwitchButton sw;
  sw.resize(37, 20);
  QSignalSpy changed(&sw, &KorvaSwitchButton::StatusChanged);
  sw.SetChecked(true);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(TimerOf(&sw)->isActive());
  EXPECT_EQ(TimerOf(&sw)->interval(), 30);
  std::vector<int> offsets;
  for (int i = 0; i < 7; ++i) {
    Tick(sw);
    offsets.push_back(sw.SliderX());
  }
  EXPECT_EQ(offsets, std::vector<int>({3, 6, 9, 12, 15, 18, 17}));
  EXPECT_FALSE(TimerOf(&sw)->isActive());

  // The slider: a 16 × 16 white circle at (19, 2) on the blue track.
  const QImage image = sw.grab().toImage();
  auto white = [&](int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() > 235 && c.green() > 235 && c.blue() > 235;
  };
  const QRgb track = QColor(0, 103, 209).rgb();
  for (const QPoint& p : {QPoint(27, 10), QPoint(20, 10), QPoint(33, 10), QPoint(27, 4),
                          QPoint(27, 16)}) {
    EXPECT_TRUE(white(p.x(), p.y())) << p.x() << "," << p.y();
  }
  EXPECT_EQ(image.pixelColor(17, 10).rgb(), track);
  EXPECT_EQ(image.pixelColor(27, 1).rgb(), track);
}

TEST(KorvaSwitchButtonTest, TextBesideTheSlider) {
  EnsureQtApp();
  KorvaSwitchButton sw;
  sw.resize(37, 20);
  sw.SetAnimation(false);
  sw.SetTextColor(Qt::red);
  sw.SetTextOn("I");
  sw.SetTextOff("I");
  sw.SetShowText(true);
  // t = 20 - 2 × 2 - 5 = 11: off, the text is centred in (11, 0, 26, 20).
  EXPECT_NEAR(RedCentreX(sw.grab().toImage()), 11 + 13, 2.0);
  sw.SetChecked(true);
  // On, in (0, 0, 26, 20).
  EXPECT_NEAR(RedCentreX(sw.grab().toImage()), 13, 2.0);
  EXPECT_EQ(sw.SliderX(), 17);
  EXPECT_FALSE(TimerOf(&sw)->isActive());
}

TEST(KorvaSwitchButtonTest, SetCheckedWithTheCurrentValueEmitsWithoutMoving) {
  EnsureQtApp();
  KorvaSwitchButton sw;
  sw.resize(37, 20);
  QSignalSpy changed(&sw, &KorvaSwitchButton::StatusChanged);
  sw.SetChecked(false);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(changed[0][0].toBool());
  EXPECT_FALSE(TimerOf(&sw)->isActive());
  EXPECT_EQ(sw.SliderX(), 0);
}

TEST(KorvaSwitchButtonTest, DisabledIgnoresClicksAndEnablingResetsColours) {
  EnsureQtApp();
  KorvaSwitchButton sw;
  sw.resize(37, 20);
  sw.show();
  QSignalSpy changed(&sw, &KorvaSwitchButton::StatusChanged);
  QTest::mouseClick(&sw, Qt::LeftButton);
  EXPECT_TRUE(sw.Checked());
  EXPECT_EQ(changed.count(), 1);

  sw.SetBgColorOn(Qt::green);
  sw.SetSliderColorOff(Qt::black);
  sw.SetTextColor(Qt::yellow);
  ASSERT_TRUE(sw.setProperty("enabled", false));
  EXPECT_TRUE(sw.isEnabled());
  EXPECT_EQ(sw.cursor().shape(), Qt::ForbiddenCursor);
  EXPECT_EQ(sw.BgColorOn(), QColor("#b2d1f1"));
  QTest::mouseClick(&sw, Qt::LeftButton);
  EXPECT_TRUE(sw.Checked());
  EXPECT_EQ(changed.count(), 1);
  sw.SetChecked(false);  // still works and emits
  EXPECT_EQ(changed.count(), 2);

  sw.SetEnabled(true);
  EXPECT_EQ(sw.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(sw.BgColorOn(), QColor("#0067d1"));
  EXPECT_EQ(sw.BgColorOff(), QColor("#939393"));
  EXPECT_EQ(sw.SliderColorOn(), QColor(Qt::white));
  EXPECT_EQ(sw.SliderColorOff(), QColor(Qt::white));
  EXPECT_EQ(sw.TextColor(), QColor(Qt::yellow));
}

TEST(KorvaSwitchButtonTest, NarrowSwitchReachesItsTargetAndStops) {
  EnsureQtApp();
  KorvaSwitchButton sw;
  sw.resize(8, 4);
  sw.SetChecked(true);
  for (int i = 0; i < 50 && TimerOf(&sw)->isActive(); ++i) Tick(sw);
  EXPECT_FALSE(TimerOf(&sw)->isActive());
  EXPECT_EQ(sw.SliderX(), 4);
}

// One frame: every paint while not stopped moves the points.
void Frame(KorvaDynamicBorderWidget& border) { border.grab(); }

TEST(KorvaDynamicBorderWidgetTest, PointsRunAroundTheEdge) {
  EnsureQtApp();
  KorvaDynamicBorderWidget border;
  border.resize(220, 114);
  border.Start();
  EXPECT_EQ(TimerOf(&border)->interval(), 15);
  Frame(border);
  EXPECT_EQ(border.StartPoint(), QPoint(0, 0));
  EXPECT_EQ(border.EndPoint(), QPoint(219, 113));
  for (int move = 1; move <= 44; ++move) {
    Frame(border);
    if (move == 43) {
      EXPECT_EQ(border.StartPoint(), QPoint(215, 0));
    }
  }
  EXPECT_EQ(border.StartPoint(), QPoint(219, 0));
  EXPECT_EQ(border.EndPoint(), QPoint(0, 113));
  Frame(border);  // round the corner
  EXPECT_EQ(border.StartPoint(), QPoint(219, 5));
  EXPECT_EQ(border.EndPoint(), QPoint(0, 108));
}

TEST(KorvaDynamicBorderWidgetTest, StatusChanges) {
  EnsureQtApp();
  KorvaDynamicBorderWidget border;
  border.resize(220, 114);
  EXPECT_TRUE(border.styleSheet().startsWith("KorvaDynamicBorderWidget{"));
  // Pause while stopped draws from the corners and moves only on repaints.
  border.Pause();
  EXPECT_EQ(border.Status(), KorvaDynamicBorderWidget::Paused);
  EXPECT_FALSE(TimerOf(&border)->isActive());
  Frame(border);
  EXPECT_EQ(border.EndPoint(), QPoint(219, 113));
  Frame(border);
  EXPECT_EQ(border.StartPoint(), QPoint(5, 0));

  // A value outside the enumeration changes nothing.
  border.SetStatus(static_cast<KorvaDynamicBorderWidget::BorderStatus>(7));
  EXPECT_EQ(border.Status(), KorvaDynamicBorderWidget::Paused);

  // Start twice restarts nothing; a new refresh time waits for the next Start.
  border.Start();
  border.SetRefreshTime(40);
  border.Start();
  EXPECT_EQ(TimerOf(&border)->interval(), 15);
  border.SetStatus(KorvaDynamicBorderWidget::Paused);
  border.SetStatus(KorvaDynamicBorderWidget::Started);
  EXPECT_EQ(TimerOf(&border)->interval(), 40);
  EXPECT_TRUE(TimerOf(&border)->isActive());

  border.Stop();
  EXPECT_EQ(border.StartPoint(), QPoint(0, 0));
  EXPECT_EQ(border.EndPoint(), QPoint(0, 0));
  Frame(border);
  EXPECT_EQ(border.EndPoint(), QPoint(0, 0));  // stopped: no frame
}

TEST(KorvaDynamicBorderWidgetTest, AResizeCanLeaveThePointOffTheEdges) {
  EnsureQtApp();
  KorvaDynamicBorderWidget border;
  border.resize(220, 114);
  border.Pause();
  for (int i = 0; i < 1 + 44 + 6; ++i) Frame(border);
  ASSERT_EQ(border.StartPoint(), QPoint(219, 30));
  border.resize(300, 114);
  Frame(border);
  Frame(border);
  EXPECT_EQ(border.StartPoint(), QPoint(219, 30));
}

QString BarSheet(int radius, const QString& colour) {
  return QString(
             "QProgressBar{\n\tborder-radius: %1px;\n\tbackground: #E8E8E8;\n}\n"
             "QProgressBar::chunk {\n\tborder-radius: %1px;\n\tbackground: %2;\n}")
      .arg(radius)
      .arg(colour);
}

TEST(KorvaProgressBarTest, SheetFromTheTemplate) {
  EnsureQtApp();
  for (int height : {10, 11}) {
    SCOPED_TRACE(height);
    KorvaProgressBar bar;
    EXPECT_TRUE(bar.styleSheet().isEmpty());
    EXPECT_FALSE(bar.isTextVisible());
    bar.resize(200, height);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_EQ(bar.styleSheet(), BarSheet(5, "#0067D1"));
    bar.SetStatus(KorvaProgressBar::Success);
    EXPECT_EQ(bar.styleSheet(), BarSheet(5, "#2BA768"));
    bar.SetStatus(KorvaProgressBar::Wrong);
    EXPECT_EQ(bar.styleSheet(), BarSheet(5, "#EE504C"));
    bar.SetStatus(static_cast<KorvaProgressBar::ProgressStatus>(7));
    EXPECT_EQ(bar.styleSheet(), BarSheet(5, ""));
  }
}

// Whether the pixel at `degrees` clockwise from twelve o'clock on the ring's
// arc is red.
bool RedAt(const QImage& image, double degrees) {
  const double radians = degrees * M_PI / 180;
  const int x = static_cast<int>(std::lround(50 + 46 * std::sin(radians)));
  const int y = static_cast<int>(std::lround(50 - 46 * std::cos(radians)));
  return IsRed(image.pixelColor(x, y));
}

TEST(KorvaProgressRingTest, ClampsAndDrawsClockwiseFromTwelve) {
  EnsureQtApp();
  KorvaProgressRing ring;
  ring.resize(100, 100);
  ring.SetValue(150);
  EXPECT_EQ(ring.Value(), 100);
  ring.SetValue(-5);
  EXPECT_EQ(ring.Value(), 0);
  // One square for both arcs: inset 4, so the arcs run at radius 46.
  ring.SetRingBackgroundWidth(4);
  ring.SetRingWidth(4);
  ring.SetRingColor(Qt::red);

  ring.SetValue(25);  // span -1440: twelve to three o'clock
  QImage image = ring.grab().toImage();
  EXPECT_TRUE(RedAt(image, 10));
  EXPECT_TRUE(RedAt(image, 45));
  EXPECT_TRUE(RedAt(image, 80));
  EXPECT_FALSE(RedAt(image, 110));
  EXPECT_FALSE(RedAt(image, 270));

  ring.SetValue(33);  // span -1900: to 118.75 degrees
  image = ring.grab().toImage();
  EXPECT_TRUE(RedAt(image, 105));
  EXPECT_FALSE(RedAt(image, 135));
  EXPECT_FALSE(RedAt(image, 330));
}

TEST(KorvaProgressWidgetTest, FillAndEndLine) {
  EnsureQtApp();
  KorvaProgressWidget widget;
  widget.resize(221, 20);
  widget.SetGradientStartColor(Qt::red);
  widget.SetGradientEndColor(Qt::red);
  widget.SetEndLineColor(Qt::blue);
  auto blue = [](const QColor& c) { return c.blue() > 60 && c.red() < 200; };

  widget.SetValue(50);  // f = 110
  QImage image = widget.grab().toImage();
  EXPECT_TRUE(IsRed(image.pixelColor(100, 10)));
  EXPECT_TRUE(blue(image.pixelColor(110, 10)));
  EXPECT_FALSE(IsRed(image.pixelColor(115, 10)));

  widget.SetValue(0);
  image = widget.grab().toImage();
  for (int x = 0; x < 221; ++x) EXPECT_FALSE(blue(image.pixelColor(x, 10))) << x;

  widget.SetValue(100);
  image = widget.grab().toImage();
  EXPECT_TRUE(IsRed(image.pixelColor(200, 10)));
  EXPECT_TRUE(blue(image.pixelColor(220, 10)));  // the line at x = 221 covers its half
  widget.SetShowEndLine(false);
  image = widget.grab().toImage();
  EXPECT_TRUE(IsRed(image.pixelColor(220, 10)));
}

}  // namespace
