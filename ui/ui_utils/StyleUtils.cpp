#include "StyleUtils.h"

#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPen>
#include <QStandardItem>
#include <QStyleOption>
#include <QStylePainter>
#include <QWidget>
#include <QWindow>

#include <utility>

#include "UIPlatformUtil.h"
#include "log/LogUtils.h"

namespace {

const QBrush kAccentBrush(QColor(0, 103, 209), Qt::SolidPattern);
const QBrush kGreyBrush(QColor(165, 165, 165), Qt::SolidPattern);
const QBrush kTextBrush(QColor(25, 25, 25), Qt::SolidPattern);

StyleSheetReporter& InstalledReporter() {
  static StyleSheetReporter reporter;
  return reporter;
}

// A modal box needs someone to close it; without a screen it would wait
// for ever, so the text goes to the log instead.
void DefaultReport(const QString& title, const QString& text) {
  const QString platform = QGuiApplication::platformName();
  if (qApp == nullptr || platform == "offscreen" || platform == "minimal") {
    KLOG_WARN("%s", text.toUtf8().constData());
    return;
  }
  QMessageBox::warning(nullptr, title, text, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::Yes);
}

QFont& CachedFont(int which) {
  static QFont default_font("Microsoft YaHei", -1, -1, false);
  static QFont item_font("Microsoft YaHei", -1, -1, false);
  return which == 0 ? default_font : item_font;
}

void SetItemStyle(QStandardItem* item, const QBrush& brush, bool enabled) {
  if (item == nullptr) return;
  item->setFont(GetItemFont());
  item->setForeground(brush);
  if (!enabled) item->setEnabled(false);
}

}  // namespace

void SetStyleSheetReporter(StyleSheetReporter reporter) {
  InstalledReporter() = std::move(reporter);
}

void LoadStyleSheet(QWidget* widget, const QString& path, bool replace) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    const QString title = QStringLiteral("warning");
    const QString text = QStringLiteral("can't find ") + path;
    if (InstalledReporter()) {
      InstalledReporter()(title, text);
    } else {
      DefaultReport(title, text);
    }
    return;
  }
  const QByteArray content = file.readAll();
  file.close();
  if (widget == nullptr) return;
  const int end = content.indexOf('\0');
  const QString sheet = QString::fromLatin1(content.constData(), end < 0 ? content.size() : end);
  widget->setStyleSheet(replace ? sheet : widget->styleSheet() + sheet);
}

void DrawBorder(QWidget* widget, const QRect& rect, const QBrush& brush, double width) {
  if (widget == nullptr) return;
  QPainter painter(widget);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  painter.setPen(QPen(brush, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawRects(&rect, 1);
  painter.end();
}

void PaintStyledBackground(QWidget* widget, QStyle::PrimitiveElement element) {
  if (widget == nullptr) return;
  QStyleOption option;
  option.initFrom(widget);
  QStylePainter painter(widget);
  widget->style()->drawPrimitive(element, &option, &painter, widget);
}

QFont GetDefaultFont() {
  QFont& font = CachedFont(0);
  font.setPixelSize(14);
  return font;
}

QFont GetItemFont() {
  QFont& font = CachedFont(1);
  font.setWeight(UIPlatformUtil::GetDefaultFontWeight());
  font.setPixelSize(14);
  return font;
}

bool IsStayOnTop(QWidget* widget) {
  if (widget == nullptr) return false;
  if (widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return true;
  const QWindow* window = widget->windowHandle();
  return window != nullptr && window->flags().testFlag(Qt::WindowStaysOnTopHint);
}

QString WrapTextToWidth(const QString& text, const QFontMetrics& metrics, int width) {
  const int usable = width - metrics.horizontalAdvance(QStringLiteral("x"));
  auto fits = [&](const QString& part) { return metrics.horizontalAdvance(part) <= usable; };
  QString result;
  QString rest = text;
  int rest_advance = metrics.horizontalAdvance(rest);
  while (!rest.isEmpty() && rest_advance > usable) {
    int n = static_cast<int>(static_cast<double>(usable) / rest_advance * rest.size());
    if (n < 0) n = 0;
    while (n < rest.size() && fits(rest.left(n))) ++n;
    while (n > 0 && !fits(rest.left(n))) --n;
    // Nothing fits: one character a line still makes progress.
    if (n == 0) n = 1;
    if (n >= rest.size()) break;
    result += rest.left(n) + QStringLiteral("\n");
    rest.remove(0, n);
    rest_advance = metrics.horizontalAdvance(rest);
  }
  return result + rest;
}

void SetItemAccentStyle(QStandardItem* item) { SetItemStyle(item, kAccentBrush, true); }

void SetItemDisabledStyle(QStandardItem* item) { SetItemStyle(item, kGreyBrush, false); }

void SetItemReadOnlyStyle(QStandardItem* item) { SetItemStyle(item, kTextBrush, false); }
