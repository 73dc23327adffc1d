// The dialog form of FramelessWidget (see there): frameless, dragged by the
// left button, brought forward and centred on request, styled background
// and grey frame, icon and title events, DPI re-fit; deleted when closed.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPoint>

class FramelessDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FramelessDialog(QWidget* parent = nullptr, bool stayOnTop = false);
  ~FramelessDialog() override;

 signals:
  void ActiveWindowSignal(bool moveToScreenCenter = false);
  void AppTitleChanged();

 public slots:
  void OnLogicalDotsPerInchChanged(double dpi);
  void ActiveWindow(bool moveToScreenCenter = false);
  // Closes the dialog through its (virtual) `accept`.
  void Accept();

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

  virtual void InitNativeWindow();
  virtual void RefreshWindowIcon();

 private:
  bool dragging_ = false;
  QPoint drag_start_global_pos_;
  QPoint drag_start_window_pos_;
  bool native_window_ready_ = false;
};
