// The title area of the frameless windows: a slim left-style row with three
// small round buttons, and the default row with logo, elided title and
// minimise and close buttons, shown alone or together. The bar only emits
// `MinBtnClick` and `CloseBtnClick`; the window that holds it acts on them.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <memory>

#include "KorvaWidgetExport.h"

namespace Ui {
class KorvaTitleBar;
}

class KORVA_WIDGET_EXPORT KorvaTitleBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(TitleBarType barType READ BarType WRITE SetBarType)
  Q_PROPERTY(QString title READ Title WRITE SetTitle)
  Q_PROPERTY(TitleBarStyle barStyle READ Style WRITE SetStyle)
  Q_PROPERTY(bool titleVisible READ TitleVisible WRITE SetTitleVisible)
  Q_PROPERTY(bool logoVisible READ LogoVisible WRITE SetLogoVisible)

 public:
  enum TitleBarType { CommonMinCloseWindow = 0, CommonCloseWindow = 1, CustomWindow = 2 };
  Q_ENUM(TitleBarType)
  enum TitleBarStyle { DefaultStyle = 0, LeftStyle = 1, AllStyle = 2 };
  Q_ENUM(TitleBarStyle)

  explicit KorvaTitleBar(QWidget* parent = nullptr);
  ~KorvaTitleBar() override;

  TitleBarType BarType() const;
  // Which buttons the bar offers; also picks the left-style minimise icon.
  void SetBarType(TitleBarType type);
  TitleBarStyle Style() const;
  void SetStyle(TitleBarStyle style);
  // The full title, never the elided text on screen.
  QString Title() const;
  // Shows the title elided to the label's width, the full text as tool tip.
  void SetTitle(const QString& text);
  bool TitleVisible() const;
  void SetTitleVisible(bool visible);
  bool LogoVisible() const;
  // Shows or hides the logo at once; the next visibility update combines it
  // with the title's visibility again.
  void SetLogoVisible(bool visible);
  // With the left-style row hidden: hides or shows the right-hand close
  // button. Otherwise: greys out and disconnects, or restores, the
  // left-style close button.
  void SetCloseBtnEnable(bool enable);

 signals:
  void CloseBtnClick(bool checked = false);
  void MinBtnClick(bool checked = false);

 protected:
  // Re-elides the title when the title label's width changes.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  // Shows the icon's largest pixmap as the logo; an icon that is null or
  // lists no sizes keeps the current logo.
  void ReloadLogo(const QIcon& logo);

 private:
  void InitSlotFunc();
  void UpdateVisible();

  std::unique_ptr<Ui::KorvaTitleBar> ui;
  TitleBarType bar_type_ = CommonMinCloseWindow;
  QString title_;
  bool title_visible_ = true;
  bool logo_visible_ = true;
  TitleBarStyle bar_style_ = AllStyle;
  bool close_btn_hidden_ = false;
};
