// The system's check box in three text sizes, with the emulated disabled
// state: the checked state stays Qt's own, the look turns pale and mouse
// presses are refused.
#pragma once

#include <QCheckBox>

#include "KorvaWidgetExport.h"
#include "ui_utils/MouseClickEventFilter.h"

class KORVA_WIDGET_EXPORT KorvaCheckBox : public QCheckBox {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(CheckBoxType checkboxType READ Type WRITE SetType)

 public:
  enum CheckBoxType { Standard = 0, Title = 1, Heading = 2 };
  Q_ENUM(CheckBoxType)

  explicit KorvaCheckBox(QWidget* parent = nullptr);
  ~KorvaCheckBox() override;

  bool Enabled() const;
  CheckBoxType Type();
  // Stores the type and re-applies the look, also when unchanged.
  void SetType(CheckBoxType type);

 public slots:
  // Stores the state and re-applies the look, also when unchanged.
  void SetEnabled(bool enable);

 protected:
  // The sheet of the type in the current state, with its cursor and click
  // filter.
  void LoadStyle();

 private:
  bool enabled_ = true;
  MouseClickEventFilter click_filter_;
  CheckBoxType checkbox_type_ = Standard;
};
