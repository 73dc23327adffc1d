#include "LanguageUtil.h"

#include <QCoreApplication>
#include <QTranslator>

#include <map>
#include <string>

#include "base/SystemInfos.h"
#include "log/LogUtils.h"

namespace {

constexpr const char* kDefaultCode = "en_US";

// Short language name to the full code the interface speaks.
const std::map<std::string, std::string>& CodeTable() {
  static const std::map<std::string, std::string> table = {
      {"zh", "zh_CN"}, {"en", "en_US"}, {"es", "es_ES"}};
  return table;
}

}  // namespace

QString LanguageUtil::GetSystemLanguageCode() {
  const auto found = CodeTable().find(SystemInfos::GetSystemLanguageShortName());
  const std::string code = found != CodeTable().end() ? found->second : kDefaultCode;
  KLOG_INFO("Converted system language code is %s", code.c_str());
  return QString::fromStdString(code);
}

bool LanguageUtil::IsSupportedCode(const QString& code) {
  const std::string wanted = code.toStdString();
  for (const auto& [short_name, full] : CodeTable()) {
    if (full == wanted) return true;
  }
  return false;
}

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
