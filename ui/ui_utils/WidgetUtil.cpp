#include "WidgetUtil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QWindow>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

#include "common/IniConfigParser.h"
#include "config/InitialConfig.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"

namespace {
constexpr char kTitleChangeEventProperty[] = "KORVA_APP_TITLE_CHANGE_EVENTID";
}  // namespace

int WidgetUtil::GetAppTitleChangeEventID() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    KLOG_ERROR("[WidgetUtil] Register APP_TITLE_CHANGE_EVENT failed, QApplication not init");
    return 0;
  }
  const QVariant stored = app->property(kTitleChangeEventProperty);
  if (stored.isValid()) return stored.toInt();
  const int id = QEvent::registerEventType(-1);
  if (id == -1) {
    KLOG_ERROR("[WidgetUtil] Register APP_TITLE_CHANGE_EVENT failed");
    return 0;
  }
  app->setProperty(kTitleChangeEventProperty, id);
  return id;
}

QString WidgetUtil::GetElidedText(QLabel* label, const QString& text, int width, int lines) {
  if (label == nullptr || width < 2 || lines < 1) return QString();
  int flags = Qt::TextExpandTabs | Qt::TextShowMnemonic;
  if (label->wordWrap()) flags |= Qt::TextWordWrap;
  const int usable = width - 1;
  const QFontMetrics metrics(label->font());
  QString result;
  for (int n = lines; n >= 1; --n) {
    result = metrics.elidedText(text, Qt::ElideRight, n * usable);
    if (metrics.boundingRect(0, 0, usable, 2000, flags, result).width() <= usable) break;
  }
  return result;
}

void WidgetUtil::SetElidedText(QLabel* label, const QString& text, int width) {
  if (label == nullptr || width == 0) return;
  const QString elided = GetElidedText(label, text, width, 1);
  label->setText(elided);
  label->setToolTip(elided == text ? QString() : text);
}

QString WidgetUtil::GetAppTitle() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr ? QString() : app->property("KORVA_APP_TITLE").toString();
}

void WidgetUtil::LoadBrandTitle() {
  const int id = GetAppTitleChangeEventID();
  if (id == 0) return;
  QCoreApplication* app = QCoreApplication::instance();
  const std::string path = InitialConfig::GetInstance()->GetInstallDir() + "/etc/config.ini";
  std::string title;
  std::string error;
  IniConfigParser().GetValue(path, "BrandInfo", "AgentName", title, error);
  app->setProperty("KORVA_APP_TITLE", QString::fromStdString(title));
  for (QWindow* window : QGuiApplication::allWindows()) {
    QCoreApplication::postEvent(window, new QEvent(static_cast<QEvent::Type>(id)));
  }
  QCoreApplication::postEvent(app, new QEvent(static_cast<QEvent::Type>(id)));
}

void WidgetUtil::LoadBrandLogo() {
  constexpr qint64 kMaxLogoBytes = 1024 * 1024;
  const std::string path = FileUtils::NormalizePathSeparators(
      FileUtils::JoinPath({InitialConfig::GetInstance()->GetInstallDir(), "/core/resource",
                           "logo.png"},
                          false, false),
      false);
  const QFileInfo logo(QString::fromStdString(path));
  if (logo.exists() && logo.size() <= kMaxLogoBytes) {
    const QIcon icon(logo.filePath());
    // A file QIcon cannot read still gives a non-null icon; it must show.
    if (!icon.isNull() && !icon.pixmap(16, 16).isNull()) {
      QApplication::setWindowIcon(icon);
      return;
    }
  }
  QApplication::setWindowIcon(QIcon(":/img/logo.png"));
}
