#include "TableItemSpaceStyle.h"

TableItemSpaceStyle::TableItemSpaceStyle(int space) : space_(space) {}

TableItemSpaceStyle::~TableItemSpaceStyle() = default;

int TableItemSpaceStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                     const QWidget* widget) const {
  if (metric == QStyle::PM_FocusFrameHMargin) return space_;
  return QProxyStyle::pixelMetric(metric, option, widget);
}
