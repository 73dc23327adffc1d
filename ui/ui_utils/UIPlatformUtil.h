// What the frameless windows need of the windowing system: their frame,
// dragging, bringing a window forward and reading native messages. On Linux
// there is no system frame to extend or refresh, and no native message
// means close or frame sizing: Qt delivers a close as a QCloseEvent.
// GUI thread only.
#pragma once

#include <string>

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <cstdint>

class QMouseEvent;
class QWidget;

class UIPlatformUtil {
 public:
  // Does nothing: the window manager draws (or omits) the frame.
  static void ExtendFrameIntoClientArea(QWidget* window, int margin);
  // Does nothing, for the same reason.
  static void RefreshWindowFrame(QWidget* window);
  // Raises and activates the window, unless it stays on top anyway.
  static void BringWindowToFront(QWidget* window, bool stay_on_top);

  // On a press: remembers the mouse's global position and the window's.
  static void RecordDragStart(QMouseEvent* event, QPoint& last_global_pos, QPoint& last_window_pos,
                              QWidget* window);
  // On a move: moves the window by the mouse's travel since the last call
  // (twice when the first move lands elsewhere) and remembers both again.
  static void DragMoveWindow(QMouseEvent* event, QPoint& last_global_pos, QPoint& last_window_pos,
                             QWidget* window);

  // False on Linux: these are Windows messages.
  static bool IsCloseMessage(const QByteArray& event_type, void* message);
  static bool IsNcCalcSizeMessage(const QByteArray& event_type, void* message);

  // False, the outputs untouched: there is no NT kernel version here.
  static bool GetNtVersionNumbers(uint32_t& major, uint32_t& minor, uint32_t& build);

  // Shows `path` in the file manager: a folder opens; an existing file is
  // shown in its folder (the freedesktop FileManager1 ShowItems call, or
  // the folder when no file manager answers); a missing file opens its
  // folder. A path with a parent step or a shell character ("../", "..\",
  // & | ` ; $ ! < > or a line feed) opens nothing. Nothing goes through a
  // shell.
  static void OpenPathInFileManager(const QString& path);

  // Whether Qt can reach its platform: QT_QPA_PLATFORM names one that needs
  // no display (offscreen, minimal), or DISPLAY names an X display that
  // accepts a connection.
  static bool CheckUiEnvironment();

  // Renders with the fontconfig file `file` (the stage's fonts/fonts.conf,
  // which maps the style sheets' "Microsoft YaHei" to WenQuanYi Micro Hei)
  // instead of the machine's configuration: called before the application
  // object exists. FONTCONFIG_FILE set by the caller's environment wins.
  // False when the file is missing or fontconfig refuses it.
  static bool UseFontConfiguration(const std::string& file);

  // The answers the windows consult; they keep the values the windows were
  // designed with.
  static bool UseLeftTitleBarLayout() { return false; }
  static bool IsSpanishSupported() { return true; }
  static bool IsTrayClickHandled() { return true; }
  static bool DelayDialogAccept() { return false; }
  static bool RefreshMaskAfterHide() { return false; }
  static int GetDefaultFontWeight() { return 0; }
};
