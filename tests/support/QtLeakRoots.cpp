// Part of every ui test program of the sanitizer build: what LeakSanitizer
// must not count against the program in the Qt libraries of the system.
#include <sanitizer/lsan_interface.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace {

// Qt keeps some of what it makes for an application past the application:
// the offscreen platform does not delete its screen, and the thread that
// made the application keeps its Qt thread data. What holds them goes with
// Qt's static data at exit, so they, and all they reach (connections,
// wait conditions), would count as leaked.
void HoldApplicationRemains() {
  for (QScreen* screen : QGuiApplication::screens()) __lsan_ignore_object(screen);
  __lsan_ignore_object(QThread::currentThread());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(HoldApplicationRemains)
