// The square arrow button of a page bar: a left (previous page) or right
// (next page) arrow, with the emulated disabled state: a pale look and arrow,
// the forbidden cursor, and mouse presses refused while Qt still sees the
// button enabled.
#pragma once

#include <QIcon>
#include <QPushButton>

#include "KorvaWidgetExport.h"
#include "ui_utils/MouseClickEventFilter.h"

class KORVA_WIDGET_EXPORT KorvaPageButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(ButtonType buttonType READ Type WRITE SetType)

 public:
  enum ButtonType { PrePageButton = 0, NextPageButton = 1 };
  Q_ENUM(ButtonType)

  explicit KorvaPageButton(QWidget* parent = nullptr);
  ~KorvaPageButton() override;

  bool Enabled() const;
  ButtonType Type();
  // Takes the type's arrows and re-applies the look of the current state.
  void SetType(ButtonType type);

 public slots:
  // Switches the emulated state; the same value again changes nothing.
  void SetEnabled(bool enable);

 protected:
  // The sheet, cursor, click filter and arrow of the state.
  void LoadStyle(bool enabled);

 private:
  QIcon normal_icon_;
  QIcon disabled_icon_;
  bool enabled_ = true;
  ButtonType button_type_ = PrePageButton;
  MouseClickEventFilter click_filter_;
};
