#include "UIPlatformUtil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>

#include "base/StringOperation.h"
#include "log/LogUtils.h"

namespace {

// A parent step, or a character a shell would act on.
constexpr char kForbiddenInPath[] = R"(\.\.(/|\\)|[&|]{1,2}|`|;|\$|!|<|>|\n)";

const char kFileManagerService[] = "org.freedesktop.FileManager1";

void OpenFolder(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

// Asks the session's file manager to show the file in its folder; false
// when no file manager is on the bus.
bool ShowItemInFileManager(const QString& file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(kFileManagerService).value()) {
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      kFileManagerService, "/org/freedesktop/FileManager1", kFileManagerService, "ShowItems");
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  return bus.send(call);
}

}  // namespace

void UIPlatformUtil::ExtendFrameIntoClientArea(QWidget*, int) {}

void UIPlatformUtil::RefreshWindowFrame(QWidget*) {}

void UIPlatformUtil::BringWindowToFront(QWidget* window, bool stay_on_top) {
  if (window == nullptr || stay_on_top) return;
  window->raise();
  window->activateWindow();
}

void UIPlatformUtil::RecordDragStart(QMouseEvent* event, QPoint& last_global_pos,
                                     QPoint& last_window_pos, QWidget* window) {
  if (event == nullptr || window == nullptr) return;
  last_global_pos = event->globalPos();
  last_window_pos = window->pos();
}

void UIPlatformUtil::DragMoveWindow(QMouseEvent* event, QPoint& last_global_pos,
                                    QPoint& last_window_pos, QWidget* window) {
  if (event == nullptr || window == nullptr) return;
  const QPoint target = last_window_pos + (event->globalPos() - last_global_pos);
  window->move(target);
  if (window->pos() != target) window->move(target);
  last_global_pos = event->globalPos();
  last_window_pos = target;
}

bool UIPlatformUtil::IsCloseMessage(const QByteArray&, void*) { return false; }

bool UIPlatformUtil::IsNcCalcSizeMessage(const QByteArray&, void*) { return false; }

bool UIPlatformUtil::GetNtVersionNumbers(uint32_t&, uint32_t&, uint32_t&) { return false; }

void UIPlatformUtil::OpenPathInFileManager(const QString& path) {
  const std::string utf8 = path.toUtf8().toStdString();
  KLOG_INFO("UIPlatformUtil::OpenPathInFileManager %s", utf8.c_str());
  if (StringOperation::RegexSearch(utf8, kForbiddenInPath)) {
    KLOG_ERROR("UIPlatformUtil::OpenPathInFileManager path(%s) has invalid character",
               utf8.c_str());
    return;
  }
  const QFileInfo info(path);
  if (info.isDir()) {
    OpenFolder(path);
  } else if (info.exists()) {
    if (!ShowItemInFileManager(info.absoluteFilePath())) OpenFolder(info.absolutePath());
  } else {
    const QString folder = info.path();
    KLOG_INFO("UIPlatformUtil::OpenPathInFileManager file not exists, open path %s",
              folder.toUtf8().constData());
    OpenFolder(folder);
  }
}

bool UIPlatformUtil::UseFontConfiguration(const std::string& file) {
  if (std::getenv("FONTCONFIG_FILE") != nullptr) return false;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    KLOG_WARN("[UIPlatformUtil] no font configuration %s, the system's is used", file.c_str());
    return false;
  }
  FcConfig* config = FcConfigCreate();
  const bool used = config != nullptr &&
                    FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()),
                                         FcTrue) &&
                    FcConfigSetCurrent(config);
  // The current configuration holds a reference of its own.
  if (config != nullptr) FcConfigDestroy(config);
  if (!used) {
    KLOG_WARN("[UIPlatformUtil] font configuration %s refused, the system's is used",
              file.c_str());
    return false;
  }
  KLOG_INFO("[UIPlatformUtil] fonts from %s", file.c_str());
  return true;
}

bool UIPlatformUtil::CheckUiEnvironment() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform == "offscreen" || platform == "minimal") return true;
  if (!platform.isEmpty() && platform != "xcb") return false;
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) return false;
  xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}
