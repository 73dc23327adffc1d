#include "WidgetUtil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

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
