// The combo box of the widget family: a white field with its own arrows, a
// plain list popup with tall rows, a wheel that never changes the item, the
// current item's full text as tool tip, an optional function that changes
// the text the closed box shows, and the emulated disabled state (a grey
// look and refused clicks while Qt still sees the box enabled).
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>

#include <functional>

#include "KorvaWidgetExport.h"
#include "ui_utils/ComboBoxWheelEventFilter.h"
#include "ui_utils/MouseClickEventFilter.h"

class KORVA_WIDGET_EXPORT KorvaComboBox : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ Enabled WRITE SetEnabled)

 public:
  using ShowTextHandleFunc = std::function<QString(const QString&)>;

  explicit KorvaComboBox(QWidget* parent = nullptr);
  ~KorvaComboBox() override;

  // Appends an item whose tool tip is its own text.
  void AddItem(const QIcon& icon, const QString& text);
  void AddItem(const QString& text);

  bool Enabled() const;
  // Switches the emulated state; the same value again changes nothing.
  void SetEnabled(bool value);

  // Replaces the function that turns the current text into the text the
  // closed box shows; the items themselves keep their texts.
  void SetShowTextHandleFunc(const ShowTextHandleFunc& func);

 protected:
  // Draws the closed box with the (transformed) current text elided to the
  // width less 45 pixels.
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void ChangeToolTipOnIndexChanged(int index);

 private:
  ShowTextHandleFunc show_text_handle_func_;
  bool enabled_ = true;
  ComboBoxWheelEventFilter wheel_filter_;
  MouseClickEventFilter click_filter_;
};
