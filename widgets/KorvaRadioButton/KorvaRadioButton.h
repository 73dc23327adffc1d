// The system's radio button with its round indicator images and the
// emulated disabled state: the checked state stays Qt's own, the look turns
// pale (no hover images) and mouse presses are refused.
#pragma once

#include <QRadioButton>

#include "KorvaWidgetExport.h"
#include "ui_utils/MouseClickEventFilter.h"

class KORVA_WIDGET_EXPORT KorvaRadioButton : public QRadioButton {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ Enabled WRITE SetEnabled)

 public:
  explicit KorvaRadioButton(QWidget* parent = nullptr);
  ~KorvaRadioButton() override;

  bool Enabled() const;

 public slots:
  // Stores the state and applies its sheet, cursor and click filter, also
  // when unchanged.
  void SetEnabled(bool enable);

 private:
  bool enabled_ = true;
  MouseClickEventFilter click_filter_;
};
