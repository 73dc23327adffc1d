// The user interface's languages: the system's language code and the
// loading of the translation catalogues.
//
// Codes are "zh_CN", "en_US" and "es_ES"; "en_US" stands for any language
// the interface does not speak.
#pragma once

#include <QString>

class LanguageUtil {
 public:
  // The supported code of the system's language ("es_MX" gives "es_ES",
  // "zh_TW" "zh_CN", anything else "en_US"). Any thread.
  static QString GetSystemLanguageCode();
  // True for the three supported codes, compared exactly.
  static bool IsSupportedCode(const QString& code);
  // Loads ":/<code>.qm", or ":/<folder>/<code>.qm" when `folder` is not
  // empty, into the module's one translator and installs it, so the last
  // language loaded wins. A catalogue that does not load is logged and not
  // installed. GUI thread only.
  static void LoadLanguage(const QString& code, const QString& folder = QString());
};
