// The process-wide notice of a language change, for widgets outside the
// main window (which emits it when Qt tells it the language changed).
#pragma once

#include <QObject>

class LanguageChangeSignalSender : public QObject {
  Q_OBJECT

 public:
  // The one instance, made on first use (thread-safe) and destroyed at exit
  // or when the library holding it is unloaded.
  static LanguageChangeSignalSender* GetInstance();

 signals:
  void LanguageChanged();

 private:
  LanguageChangeSignalSender() = default;
};
