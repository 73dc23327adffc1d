// A circular gauge: a progress arc from twelve o'clock clockwise over a
// background ring, with an optional picture drawn unscaled in the centre.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaProgressRing : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor ringColor READ RingColor WRITE SetRingColor)
  Q_PROPERTY(QColor ringBackgroundColor READ RingBackgroundColor WRITE SetRingBackgroundColor)
  Q_PROPERTY(int ringWidth READ RingWidth WRITE SetRingWidth)
  Q_PROPERTY(int ringBackgroundWidth READ RingBackgroundWidth WRITE SetRingBackgroundWidth)
  Q_PROPERTY(QPixmap pixmap READ Pixmap WRITE SetPixmap)
  Q_PROPERTY(int value READ Value WRITE SetValue)

 public:
  explicit KorvaProgressRing(QWidget* parent = nullptr);
  ~KorvaProgressRing() override;

  QColor RingColor() const;
  QColor RingBackgroundColor() const;
  int RingWidth() const;
  int RingBackgroundWidth() const;
  QPixmap Pixmap() const;
  int Value() const;
  void SetRingColor(const QColor& color);
  void SetRingBackgroundColor(const QColor& color);
  void SetRingWidth(int width);
  void SetRingBackgroundWidth(int width);
  void SetPixmap(const QPixmap& pixmap);
  // Clamped to 0 … 100.
  void SetValue(int value);
  double GetCurPercent() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void DrawRing(QPainter* painter);
  void DrawImg(QPainter* painter);

  int ring_width_ = 2;
  int ring_background_width_ = 2;
  QColor ring_color_{"#0067D1"};
  QColor ring_background_color_{"#EEEEEE"};
  QPixmap pixmap_;
  int value_ = 0;
};
