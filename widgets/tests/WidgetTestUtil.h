// Small helpers of the widget tests.
#pragma once

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QString>

// The text a sheet resource sets (Latin-1, as the loader reads it).
inline QString ResourceSheet(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "missing " + path;
  return QString::fromLatin1(file.readAll());
}

// True when the icon shows exactly the image at `path` (at the image's size).
inline bool IconShows(const QIcon& icon, const QString& path) {
  const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
  if (icon.isNull() || expected.isNull()) return false;
  return icon.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32) == expected;
}

// The visible pop-up menu, if any.
inline QMenu* OpenMenu() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(top);
    if (menu != nullptr && menu->isVisible()) return menu;
  }
  return nullptr;
}
