#include "support/FakeFileManager.h"

#include <QDBusConnection>
#include <QDesktopServices>

PrivateSessionBus::PrivateSessionBus() {
  daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  if (daemon_.waitForReadyRead(30000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
  daemon_.terminate();
  daemon_.waitForFinished(30000);
}

FakeFileManager::~FakeFileManager() {
  if (!connection_.isEmpty()) QDBusConnection::disconnectFromBus(connection_);
}

bool FakeFileManager::Register(const QString& address) {
  connection_ = "fake-file-manager " + address;
  QDBusConnection service = QDBusConnection::connectToBus(address, connection_);
  return service.registerObject("/org/freedesktop/FileManager1", this,
                                QDBusConnection::ExportAllSlots) &&
         service.registerService("org.freedesktop.FileManager1");
}

void FakeFileManager::ShowItems(const QStringList& uris, const QString&) { shown << uris; }

OpenedUrls::OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "Open"); }

OpenedUrls::~OpenedUrls() { QDesktopServices::unsetUrlHandler("file"); }

void OpenedUrls::Open(const QUrl& url) { paths << url.toLocalFile(); }
