// The first step of the painted widgets' paint events: the style (sheet)
// draws the widget's background and frame. Header-only, as these libraries
// link Qt alone.
#pragma once

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

inline void PaintWidgetBackground(QWidget* widget) {
  QStyleOption option;
  option.initFrom(widget);
  QPainter painter(widget);
  widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}
