// A proxy style that changes one metric: the horizontal focus-frame margin,
// which item views use as the space beside an item's text.
#pragma once

#include <QProxyStyle>

class TableItemSpaceStyle : public QProxyStyle {
 public:
  explicit TableItemSpaceStyle(int space);
  ~TableItemSpaceStyle() override;

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;

 private:
  int space_;
};
