// The box of one alert: frameless, in the bottom-right corner of the
// primary screen's work area, with the icon, the message in the current
// language, the alert's buttons on the right and a count-down that closes
// the box by itself (without an answer). A pressed button reports its
// btnType with the alert's msgType and closes the box; the title bar's
// close and Escape close it without an answer. Deletes itself when closed.
#pragma once

#include <QMap>
#include <QString>
#include <memory>

#include "base_widgets/FramelessDialog.h"
#include "tray_message/TrayMsgModel.h"

class KorvaTitleBar;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

class TrayMessageBox : public FramelessDialog {
  Q_OBJECT

 public:
  explicit TrayMessageBox(QWidget* parent = nullptr);
  ~TrayMessageBox() override;

  // Fills the box from the alert in the language `code` and starts the
  // one-second count-down timer.
  void SetMsgModel(const std::shared_ptr<TrayMsgModel>& model, const QString& code);
  // The language the next language change shows; nothing is redrawn now.
  void SetLanguage(const QString& code) { language = code; }
  // Shows and raises the box at the bottom-right corner of the work area.
  void Show();

 signals:
  void SendResultSignal(int btnType, int msgType);

 private slots:
  void Countdown();
  void OnCloseButtonClick();
  void RefreshAppTitle();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BuildWidgets();
  QString TextOf(const std::string& zh, const std::string& en, const std::string& es) const;
  void SetCountdownButton(QPushButton* button, const QString& text);

  KorvaTitleBar* titleBar = nullptr;
  QLabel* promptIcon = nullptr;
  QLabel* promptMsg = nullptr;
  QHBoxLayout* btnLayout = nullptr;
  QTimer* countdownTimer = nullptr;
  std::shared_ptr<TrayMsgModel> model;
  QPushButton* countdownButton = nullptr;
  QString countdownText;
  QString language;
  QMap<int, QPushButton*> buttonsByType;
};
