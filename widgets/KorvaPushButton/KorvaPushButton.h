// The system's push button: a framed standard button, a filled main-action
// button, a bare icon button or a text link, with the emulated disabled
// state (its own `enabled` property: Qt's stays on, the look changes and
// mouse presses are refused) and an anti-shake guard for events that come
// too close together.
#pragma once

#include <QIcon>
#include <QPushButton>

#include "KorvaWidgetExport.h"
#include "AntiShakeGuard.h"
#include "ui_utils/MouseClickEventFilter.h"

class KORVA_WIDGET_EXPORT KorvaPushButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool antiShakeEnabled READ AntiShakeEnabled WRITE SetAntiShakeEnabled)
  Q_PROPERTY(int antiShakeIntervalMs READ AntiShakeIntervalMs WRITE SetAntiShakeIntervalMs)
  Q_PROPERTY(ButtonType buttonType READ Type WRITE SetType)
  Q_PROPERTY(QIcon enableIcon READ EnableIcon WRITE SetEnableIcon)
  Q_PROPERTY(QIcon disableIcon READ DisableIcon WRITE SetDisableIcon)

 public:
  enum ButtonType { Standard = 0, Important = 1, Icon = 2, Hyperlink = 3 };
  Q_ENUM(ButtonType)

  explicit KorvaPushButton(QWidget* parent = nullptr);
  ~KorvaPushButton() override;

  bool Enabled() const;
  bool AntiShakeEnabled() const;
  void SetAntiShakeEnabled(bool enabled);
  int AntiShakeIntervalMs() const;
  void SetAntiShakeIntervalMs(int interval_ms);
  ButtonType Type();
  // Re-applies the look, also for the type already set.
  void SetType(ButtonType type);
  QIcon EnableIcon();
  QIcon DisableIcon();
  // The icons an `Icon` button shows enabled and disabled.
  void SetEnableIcon(const QIcon& icon);
  void SetDisableIcon(const QIcon& icon);

 public slots:
  // Switches the emulated state; the same value again changes nothing.
  void SetEnabled(bool enable);

 protected:
  // The sheet (and, for `Icon`, the icon) of the type in that state, with
  // its cursor and click filter.
  void LoadStyle(bool enable);
  // Consumes events of this button that the anti-shake guard refuses. The
  // button does not install itself: whoever wants the guard installs it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool enabled_ = true;
  bool anti_shake_enabled_ = true;
  int anti_shake_interval_ms_ = 1000;
  AntiShakeGuard anti_shake_guard_;
  ButtonType button_type_ = Standard;
  QIcon enable_icon_;
  QIcon disable_icon_;
  MouseClickEventFilter click_filter_;
};
