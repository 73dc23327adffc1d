// The styled pop-up menu of every menu and context menu: frameless, its
// sheet (checkable or plain), the style sheet's background and a one-pixel
// grey frame. It deletes itself when it closes, so callers create one with
// `new`, pop it up and keep no pointer.
#pragma once

#include <QByteArray>
#include <QMenu>

class KorvaMenu : public QMenu {
  Q_OBJECT

 public:
  explicit KorvaMenu(bool checkable = false, QWidget* parent = nullptr);
  ~KorvaMenu() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

 private:
  bool frame_extended_ = false;
};
