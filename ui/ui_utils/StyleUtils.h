// Style-sheet loading, the drawing steps of custom paint events, the shared
// fonts and cell styles. Every image that compiles these sources keeps its
// own cached fonts and brushes. GUI thread only.
#pragma once

#include <QBrush>
#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <QStyle>

#include <functional>

class QStandardItem;
class QWidget;

// Receives the title and text of a style sheet that could not be opened.
using StyleSheetReporter = std::function<void(const QString& title, const QString& text)>;

// Installs the reporter `LoadStyleSheet` uses; an empty one restores the
// default: a modal warning box, or a warning log line on a platform without
// a screen (offscreen, minimal), where nobody could close the box.
void SetStyleSheetReporter(StyleSheetReporter reporter);

// Reads the sheet at `path` (a file or a ":/" resource) up to its first zero
// byte as Latin-1 and sets it as the widget's sheet (`replace`) or appends
// it to the current one with nothing between. A sheet that cannot be opened
// is reported as "warning" / "can't find <path>" and leaves the widget as
// it was.
void LoadStyleSheet(QWidget* widget, const QString& path, bool replace);

// Draws `rect` once with a pen of `brush` and `width`, antialiased.
void DrawBorder(QWidget* widget, const QRect& rect, const QBrush& brush, double width);

// Lets the widget's style (sheet) draw `element` over the whole widget, so a
// sheet's background, border and radius show on a plain QWidget subclass.
void PaintStyledBackground(QWidget* widget, QStyle::PrimitiveElement element);

// Copies of the cached 14-pixel "Microsoft YaHei" fonts; the item font is
// the thinnest weight.
QFont GetDefaultFont();
QFont GetItemFont();

// True when the widget's flags, or its native window's, keep it on top.
bool IsStayOnTop(QWidget* widget);

// Breaks `text` into lines that fit `width` less the advance of "x", joined
// by "\n". A line holds at least one character even when none fits.
QString WrapTextToWidth(const QString& text, const QFontMetrics& metrics, int width);

// Item font and foreground: accent blue (enabled), grey or text colour
// (both disabled).
void SetItemAccentStyle(QStandardItem* item);
void SetItemDisabledStyle(QStandardItem* item);
void SetItemReadOnlyStyle(QStandardItem* item);
