// The user interface's modal message box: frameless, always on top, a
// title bar with a close button, an icon, a text and up to three buttons
// (OK, Cancel, Confirm). Title and text are functions, evaluated again when
// the language changes while the box is open. Run it with `exec`: 1 for OK
// and Confirm, 0 for Cancel, the title bar's close and Escape. The box
// deletes itself when it closes, so the pointer is gone after `exec`.
#pragma once

#include <QMetaObject>
#include <QString>

#include <functional>
#include <map>

#include "widgets/base_widgets/FramelessDialog.h"

class QLabel;
class QPushButton;
class KorvaTitleBar;

class KorvaMessageBox : public FramelessDialog {
  Q_OBJECT

 public:
  // Bits of the factories' `buttons` mask; other bits are ignored.
  enum MessageBoxButton { KnowButton = 0x2, CancelButton = 0x4, ConfirmButton = 0x8 };
  using TextFunction = std::function<QString()>;

  explicit KorvaMessageBox(QWidget* parent = nullptr);
  ~KorvaMessageBox() override;

  // Hidden boxes with the error, success, tips or warning icon. An empty
  // title or text function gives an empty text (with an error line).
  static KorvaMessageBox* CreateError(const TextFunction& title, const TextFunction& text,
                                      QWidget* parent, int buttons);
  static KorvaMessageBox* CreateSuccess(const TextFunction& title, const TextFunction& text,
                                        QWidget* parent, int buttons);
  static KorvaMessageBox* CreateTips(const TextFunction& title, const TextFunction& text,
                                     QWidget* parent, int buttons);
  static KorvaMessageBox* CreateWarning(const TextFunction& title, const TextFunction& text,
                                        QWidget* parent, int buttons);

 private:
  static KorvaMessageBox* Create(const QString& icon, const TextFunction& title,
                                 const TextFunction& text, QWidget* parent, int buttons);
  void BuildWidgets();
  void RetranslateUi();
  void ApplyTexts(const TextFunction& title, const TextFunction& text);

  KorvaTitleBar* title_bar_ = nullptr;
  QLabel* prompt_icon_ = nullptr;
  QLabel* prompt_msg_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPushButton* confirm_btn_ = nullptr;
  QPushButton* know_btn_ = nullptr;
  std::map<int, QPushButton*> buttons_;
  QMetaObject::Connection language_connection_;
};
