// An on/off switch drawn by the widget: a pill-shaped track in the on or
// off colour, a round slider that slides to the right end (on) or the left
// end (off), step by step on a timer or at once, and an optional text on
// the free side. A click toggles it while enabled.
#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaSwitchButton : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int space READ Space WRITE SetSpace)
  Q_PROPERTY(bool checked READ Checked WRITE SetChecked)
  Q_PROPERTY(bool showText READ ShowText WRITE SetShowText)
  Q_PROPERTY(bool animation READ Animation WRITE SetAnimation)
  Q_PROPERTY(bool enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(QColor bgColorOn READ BgColorOn WRITE SetBgColorOn)
  Q_PROPERTY(QColor bgColorOff READ BgColorOff WRITE SetBgColorOff)
  Q_PROPERTY(QColor sliderColorOn READ SliderColorOn WRITE SetSliderColorOn)
  Q_PROPERTY(QColor sliderColorOff READ SliderColorOff WRITE SetSliderColorOff)
  Q_PROPERTY(QColor textColor READ TextColor WRITE SetTextColor)
  Q_PROPERTY(QString textOn READ TextOn WRITE SetTextOn)
  Q_PROPERTY(QString textOff READ TextOff WRITE SetTextOff)

 public:
  explicit KorvaSwitchButton(QWidget* parent = nullptr);
  ~KorvaSwitchButton() override;

  int Space() const;
  bool Checked() const;
  bool ShowText() const;
  bool Animation() const;
  bool Enabled() const;
  QColor BgColorOn() const;
  QColor BgColorOff() const;
  QColor SliderColorOn() const;
  QColor SliderColorOff() const;
  QColor TextColor() const;
  QString TextOn() const;
  QString TextOff() const;

  // The slider's offset from the left, in pixels.
  int SliderX() const;

 signals:
  void StatusChanged(bool checked);

 public slots:
  void SetSpace(int s);
  // Emits StatusChanged always, then moves when the value is new.
  void SetChecked(bool flag);
  void SetShowText(bool show);
  void SetAnimation(bool flag);
  // A change resets the track and slider colours to the state's defaults.
  void SetEnabled(bool flag);
  void SetBgColorOn(const QColor& color);
  void SetBgColorOff(const QColor& color);
  void SetSliderColorOn(const QColor& color);
  void SetSliderColorOff(const QColor& color);
  void SetTextColor(const QColor& color);
  void SetTextOn(const QString& text);
  void SetTextOff(const QString& text);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private slots:
  // One tick of the slide.
  void UpdateValue();

 private:
  // Step and target from the size and state; starts the slide or jumps.
  void UpdateView();
  void DrawBackGround(QPainter* painter);
  void DrawSlider(QPainter* painter);
  // Stores `value` in `member` and runs UpdateView when it is new.
  template <typename T>
  void Change(T& member, const T& value);

  bool enabled_ = true;
  int space_ = 2;
  bool checked_ = false;
  bool show_text_ = false;
  bool animation_ = true;
  QColor bg_color_on_{0, 103, 209};
  QColor bg_color_off_{147, 147, 147};
  QColor slider_color_on_{Qt::white};
  QColor slider_color_off_{Qt::white};
  QColor text_color_{Qt::white};
  QString text_on_;
  QString text_off_;
  QTimer* timer_;
  int timer_interval_ = 30;
  int step_ = 0;
  int slider_x_ = 0;
  int target_x_ = 0;
};
