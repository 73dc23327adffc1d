#include "support/QtTestApp.h"

#include <QApplication>
#include <QByteArray>

QApplication* EnsureQtApp() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("FONTCONFIG_FILE", KORVA_UI_FONTCONFIG);
    static int argc = 1;
    static char name[] = "korva_ui_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}
