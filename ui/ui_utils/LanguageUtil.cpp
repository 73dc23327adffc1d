#include "LanguageUtil.h"

#include <QCoreApplication>
#include <QTranslator>

#include "log/LogUtils.h"

void LanguageUtil::LoadLanguage(const QString& code, const QString& folder) {
  // One translator for the life of the module; installing it again moves it
  // to the front of the application's translators.
  static QTranslator translator;
  QString path = QStringLiteral(":/%1.qm").arg(code);
  KLOG_INFO("UI Language load file: %s", path.toUtf8().constData());
  if (!folder.isEmpty()) path = QStringLiteral(":/") + folder + path.mid(1);
  if (translator.load(path)) {
    QCoreApplication::installTranslator(&translator);
  } else {
    KLOG_ERROR("trans load failed :%s", path.toUtf8().constData());
  }
}
