// The base of the user interface's top-level windows: no system title bar
// or border, moved by a left-button drag anywhere, brought forward (and
// optionally centred) when activated, painted with the style sheet's
// background and a one-pixel grey frame, its icon reset when the
// application's icon changes, the application-title event turned into
// `AppTitleChanged`, and its size re-fitted when a screen's DPI changes. It
// deletes itself when closed. In the embedded mode (a child inside another
// window) it does none of this and only announces `WindowActive`.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QWidget>

class FramelessWidget : public QWidget {
  Q_OBJECT

 public:
  explicit FramelessWidget(QWidget* parent = nullptr, bool stayOnTop = false, bool embedded = false);
  ~FramelessWidget() override;

 signals:
  // At the start of every `ActiveWindow`.
  void WindowActive();
  // Any thread may emit it to have the window shown on the GUI thread.
  void ActiveWindowSignal(bool moveToScreenCenter = false);
  void AppTitleChanged();

 public slots:
  // Re-fits the window to its size hint.
  void OnLogicalDotsPerInchChanged(double dpi);
  // Restores, shows, activates and raises the window; centred on the
  // primary screen's available area when asked.
  void ActiveWindow(bool moveToScreenCenter = false);

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

  // The one-time set-up of the first paint: icon, frame, front.
  virtual void InitNativeWindow();
  // What a close request of the windowing system does; the base lets Qt
  // handle it.
  virtual bool NativeCloseEvent(const QByteArray& eventType, void* message, long* result);
  // Sets ":/img/ico.png" and re-announces the application's icon.
  virtual void RefreshWindowIcon();

 private:
  bool dragging_ = false;
  QPoint drag_start_global_pos_;
  QPoint drag_start_window_pos_;
  bool native_window_ready_ = false;
  bool embedded_;
};
