// Application-wide title events and elided label texts. GUI thread only.
#pragma once

#include <QString>

class QLabel;

class WidgetUtil {
 public:
  // The application title ("KORVA_APP_TITLE" on the application object);
  // empty without an application object or a title.
  static QString GetAppTitle();

  // Reads the brand title ("AgentName" of [BrandInfo] in etc/config.ini
  // under the install folder; empty when missing) into the application
  // title, then posts a title-change event to every window and to the
  // application object.
  static void LoadBrandTitle();

  // The application's window icon: core/resource/logo.png under the
  // install folder when it is at most 1 MiB and loads, else the built-in
  // ":/img/logo.png".
  static void LoadBrandLogo();

  // The event type that announces a change of the application title. The
  // first caller in the process registers it and keeps it on the
  // application object, so every library of the process gets the same
  // number. 0 (logged) without an application object or a free type.
  static int GetAppTitleChangeEventID();

  // `text` elided at the right to fit `width` - 1 pixels on at most `lines`
  // lines of the label's font; empty for a null label, a width below 2 or
  // fewer than one line.
  static QString GetElidedText(QLabel* label, const QString& text, int width, int lines);

  // Shows `text` elided to one line of `width` - 1 pixels, with the full
  // text as tool tip when it had to be shortened. Nothing for a null label
  // or a width of 0.
  static void SetElidedText(QLabel* label, const QString& text, int width);
};
