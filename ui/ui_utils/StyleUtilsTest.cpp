#include "ui_utils/StyleUtils.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QStandardItem>
#include <QWidget>

#include <fstream>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"

namespace {

struct Report {
  QString title;
  QString text;
};

class StyleUtilsTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    SetStyleSheetReporter([this](const QString& title, const QString& text) {
      reports_.push_back({title, text});
    });
  }
  void TearDown() override { SetStyleSheetReporter(nullptr); }

  std::string WriteSheet(const std::string& bytes) {
    const std::string path = dir_.Sub("sheet.qss");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TempDir dir_;
  std::vector<Report> reports_;
};

struct LoadCase {
  const char* name;
  std::string file;  // written to a file; empty with `path` set: not written
  const char* path;  // when not null, loaded instead of the written file
  bool replace;
  QString expected;
};

TEST_F(StyleUtilsTest, LoadStyleSheetCases) {
  const std::vector<LoadCase> cases = {
      {"replace", "B{color:red;}", nullptr, true, "B{color:red;}"},
      {"append with nothing between", "B{}", nullptr, false, "A{}B{}"},
      {"text ends at a NUL", std::string("X{}\0Y{}", 7), nullptr, true, "X{}"},
      {"bytes above 127 are Latin-1", "\xC3\xA9\xFF", nullptr, true,
       QString::fromLatin1("\xC3\xA9\xFF")},
      {"missing path", "", "/no/such/folder/sheet.qss", true, "A{}"},
      {"empty path", "", "", true, "A{}"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    QWidget widget;
    widget.setStyleSheet("A{}");
    const QString path = c.path != nullptr ? QString(c.path) : QString::fromStdString(WriteSheet(c.file));
    LoadStyleSheet(&widget, path, c.replace);
    EXPECT_EQ(widget.styleSheet(), c.expected);
    if (c.path != nullptr) {
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0].title, "warning");
      EXPECT_EQ(reports_[0].text, "can't find " + path);
    } else {
      EXPECT_TRUE(reports_.empty());
    }
  }
  EXPECT_EQ(QString::fromLatin1("\xC3\xA9\xFF").size(), 3);
}

TEST_F(StyleUtilsTest, WithoutAScreenTheDefaultReporterWritesAWarningLine) {
  SetStyleSheetReporter(nullptr);
  LogCapture log;
  QWidget widget;
  widget.setStyleSheet("A{}");
  LoadStyleSheet(&widget, ":/qss/missing.qss", true);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "can't find :/qss/missing.qss")) << log.Dump();
  EXPECT_EQ(widget.styleSheet(), "A{}");
}

// A plain widget that paints the way the frameless windows do.
class FramedWidget : public QWidget {
 protected:
  void paintEvent(QPaintEvent* event) override {
    PaintStyledBackground(this, QStyle::PE_Widget);
    QWidget::paintEvent(event);
    DrawBorder(this, rect(), QBrush(QColor(165, 165, 165)), 1.0);
  }
};

// The 1-pixel pen is centred on the widget's outermost pixel lines and
// antialiased, so it covers half of each edge pixel (three quarters of a
// corner): on a translucent surface the edge pixels are the grey itself at
// half opacity, over an opaque white one the grey blended half and half.
TEST_F(StyleUtilsTest, DrawBorderDrawsTheGreyOnePixelFrame) {
  const QPoint edges[] = {QPoint(30, 0), QPoint(0, 20), QPoint(59, 20), QPoint(30, 39)};

  FramedWidget translucent;
  translucent.setAttribute(Qt::WA_TranslucentBackground);
  translucent.resize(60, 40);
  QImage image = translucent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  for (const QPoint& p : edges) {
    const QColor pixel = image.pixelColor(p);
    EXPECT_EQ(pixel.rgb(), QColor(165, 165, 165).rgb()) << p.x() << "," << p.y();
    EXPECT_NEAR(pixel.alpha(), 128, 2) << p.x() << "," << p.y();
  }
  EXPECT_EQ(image.pixelColor(30, 20).alpha(), 0);

  FramedWidget opaque;
  opaque.setStyleSheet("background-color: white;");
  opaque.resize(60, 40);
  image = opaque.grab().toImage();
  for (const QPoint& p : edges) {
    EXPECT_NEAR(image.pixelColor(p).red(), (165 + 255) / 2, 2) << p.x() << "," << p.y();
  }
  EXPECT_EQ(image.pixelColor(30, 20), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
}

TEST_F(StyleUtilsTest, PaintStyledBackgroundShowsTheSheetsBackgroundAndRadius) {
  QWidget window;
  window.setStyleSheet("QWidget#window { background-color: white; }");
  window.setObjectName("window");
  window.resize(100, 70);
  auto* panel = new FramedWidget;
  panel->setParent(&window);
  panel->setObjectName("panel");
  panel->setStyleSheet("#panel { background-color: rgb(10, 200, 30); border-radius: 12px; }");
  panel->setGeometry(10, 10, 80, 50);
  // The panel spans (10, 10) to (89, 59) of the window.
  const QImage image = window.grab().toImage();
  EXPECT_EQ(image.pixelColor(50, 35), QColor(10, 200, 30));
  EXPECT_EQ(image.pixelColor(22, 11), QColor(10, 200, 30));
  // The rounded corners leave the window's white.
  EXPECT_EQ(image.pixelColor(11, 11), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(88, 58), QColor(Qt::white));
}

TEST_F(StyleUtilsTest, DrawingAcceptsANullWidget) {
  DrawBorder(nullptr, QRect(0, 0, 5, 5), QBrush(Qt::black), 1.0);
  PaintStyledBackground(nullptr, QStyle::PE_Widget);
  EXPECT_FALSE(IsStayOnTop(nullptr));
}

TEST_F(StyleUtilsTest, IsStayOnTopReadsTheWidgetsFlags) {
  QWidget plain;
  EXPECT_FALSE(IsStayOnTop(&plain));
  QWidget on_top(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(IsStayOnTop(&on_top));
}

TEST_F(StyleUtilsTest, FontsAreFourteenPixelCopies) {
  QFont item = GetItemFont();
  EXPECT_EQ(item.family(), "Microsoft YaHei");
  EXPECT_EQ(item.pixelSize(), 14);
  EXPECT_EQ(item.weight(), QFont::Thin);
  item.setPixelSize(30);
  item.setFamily("Other");
  EXPECT_EQ(GetItemFont().pixelSize(), 14);
  EXPECT_EQ(GetItemFont().family(), "Microsoft YaHei");
  QFont font = GetDefaultFont();
  EXPECT_EQ(font.pixelSize(), 14);
  font.setPixelSize(20);
  EXPECT_EQ(GetDefaultFont().pixelSize(), 14);
}

TEST_F(StyleUtilsTest, ItemStylesSetFontForegroundAndEnabledState) {
  struct Case {
    void (*style)(QStandardItem*);
    QColor colour;
    bool enabled;
  };
  for (const Case& c : {Case{SetItemAccentStyle, QColor(0, 103, 209), true},
                        Case{SetItemDisabledStyle, QColor(165, 165, 165), false},
                        Case{SetItemReadOnlyStyle, QColor(25, 25, 25), false}}) {
    SCOPED_TRACE(c.colour.name().toStdString());
    QStandardItem item("cell");
    c.style(&item);
    EXPECT_EQ(item.font(), GetItemFont());
    EXPECT_EQ(item.foreground().color(), c.colour);
    EXPECT_EQ(item.foreground().style(), Qt::SolidPattern);
    EXPECT_EQ(item.isEnabled(), c.enabled);
    EXPECT_EQ(item.flags().testFlag(Qt::ItemIsEnabled), c.enabled);
  }
}

TEST_F(StyleUtilsTest, WrapTextToWidthReturnsAFittingTextUnchanged) {
  const QFontMetrics metrics(GetDefaultFont());
  const QString text = "short text";
  const int width = metrics.horizontalAdvance(text) + metrics.horizontalAdvance("x");
  EXPECT_EQ(WrapTextToWidth(text, metrics, width), text);
}

TEST_F(StyleUtilsTest, WrapTextToWidthSplitsIntoFittingLines) {
  const QFontMetrics metrics(GetDefaultFont());
  const QString text = "The quick brown fox jumps over the lazy dog again and again";
  const int usable = metrics.horizontalAdvance(text) / 2;
  const QString wrapped = WrapTextToWidth(text, metrics, usable + metrics.horizontalAdvance("x"));
  const QStringList lines = wrapped.split("\n");
  EXPECT_GE(lines.size(), 2);
  EXPECT_FALSE(wrapped.endsWith("\n"));
  for (const QString& line : lines) {
    EXPECT_FALSE(line.isEmpty());
    EXPECT_LE(metrics.horizontalAdvance(line), usable) << line.toStdString();
  }
  EXPECT_EQ(lines.join(""), text);
}

TEST_F(StyleUtilsTest, WrapTextToWidthEndsAtTinyWidths) {
  const QFontMetrics metrics(GetDefaultFont());
  const QString text = "wrap";
  for (int width : {-5, 0, 1, metrics.horizontalAdvance("x")}) {
    SCOPED_TRACE(width);
    const QString wrapped = WrapTextToWidth(text, metrics, width);
    EXPECT_EQ(wrapped, "w\nr\na\np");
  }
}

}  // namespace
