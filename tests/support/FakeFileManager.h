// The desktop side of "show this file" for ui tests: a session bus of the
// test's own, a fake org.freedesktop.FileManager1 service that records the
// ShowItems calls, and a recorder of the URLs handed to
// QDesktopServices::openUrl.
//
//   PrivateSessionBus bus;                       // before the QApplication
//   ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString());
//   FakeFileManager manager;                     // on a thread with an event loop
//   ASSERT_TRUE(manager.Register(bus.address()));
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// dbus-daemon with a session bus, stopped at the end.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  // Empty when the daemon did not start.
  QString address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

// The file manager's ShowItems call, as a session service. Calls reach it
// through the event loop of the thread it lives on.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  ~FakeFileManager() override;
  // Takes the service's name on the bus at `address`.
  bool Register(const QString& address);

  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString& startup);

 private:
  QString connection_;
};

// Records the local paths of the file URLs handed to
// QDesktopServices::openUrl while it lives.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  OpenedUrls();
  ~OpenedUrls() override;

  QStringList paths;

 public slots:
  void Open(const QUrl& url);
};
