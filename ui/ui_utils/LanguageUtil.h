// Loading the user interface's translation catalogues.
#pragma once

#include <QString>

class LanguageUtil {
 public:
  // Loads ":/<code>.qm", or ":/<folder>/<code>.qm" when `folder` is not
  // empty, into the module's one translator and installs it, so the last
  // language loaded wins. A catalogue that does not load is logged and not
  // installed. GUI thread only.
  static void LoadLanguage(const QString& code, const QString& folder = QString());
};
