// The widget libraries as files. This program links none of them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>

#include "support/TempDir.h"

namespace {

QStringList Libraries() { return QString(KORVA_WIDGET_LIBRARIES).split('|'); }

// Demangled names of the library's defined dynamic symbols.
QStringList ExportedNames(const QString& library) {
  QProcess nm;
  nm.start("nm", {"-DC", "--defined-only", library});
  if (!nm.waitForFinished(60000) || nm.exitCode() != 0) return {"nm failed"};
  QStringList names;
  for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n')) {
    const QStringList fields = line.split(' ');
    if (fields.size() >= 3) names << fields.mid(2).join(' ');
  }
  return names;
}

// The classes a library exports: its own, and those whose sources it
// carries.
QStringList ExportedClasses(const QString& own) {
  const QStringList page_bar{"KorvaSimplePageBar", "KorvaPageButton", "KorvaComboBox"};
  if (own == "KorvaSimplePageBar") return page_bar;
  if (own == "KorvaTableWidget") return QStringList{own, "KorvaTableView"} + page_bar;
  return {own};
}

// True when the two images have one size and no channel of any pixel
// differs by more than one step: Qt's raster engine rounds anti-aliased
// edges one step apart between Qt builds and processors.
bool SamePicture(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int column = 0; column < x.width(); ++column) {
      if (std::abs(qRed(p[column]) - qRed(q[column])) > 1 ||
          std::abs(qGreen(p[column]) - qGreen(q[column])) > 1 ||
          std::abs(qBlue(p[column]) - qBlue(q[column])) > 1 ||
          std::abs(qAlpha(p[column]) - qAlpha(q[column])) > 1) {
        return false;
      }
    }
  }
  return true;
}

TEST(WidgetLibraryTest, EachLibraryExportsOnlyItsWidgetClasses) {
  for (const QString& library : Libraries()) {
    const QString own = QFileInfo(library).completeBaseName().mid(3);  // lib<Class>
    SCOPED_TRACE(library.toStdString());
    const QStringList names = ExportedNames(library);
    const QStringList classes = ExportedClasses(own);
    for (const QString& cls : classes) {
      EXPECT_TRUE(names.contains(cls + "::staticMetaObject")) << cls.toStdString();
    }
    EXPECT_TRUE(names.contains("qt_plugin_instance"));
    EXPECT_TRUE(names.contains("qt_plugin_query_metadata"));
    for (const QString& name : names) {
      bool ours = name == "qt_plugin_instance" || name == "qt_plugin_query_metadata";
      for (const QString& cls : classes) {
        ours = ours || name.startsWith(cls + "::") || name == "typeinfo for " + cls ||
               name == "typeinfo name for " + cls || name == "vtable for " + cls ||
               name.startsWith("non-virtual thunk to " + cls + "::");
      }
      EXPECT_TRUE(ours) << name.toStdString();
    }
  }
}

TEST(WidgetLibraryTest, LoadingALibraryRegistersItsResources) {
  const QString sheet = ":/qss/standard_button.qss";
  ASSERT_FALSE(QFile::exists(sheet));
  void* library = dlopen(KORVA_PUSH_BUTTON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  QFile resource(sheet);
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
  QFile source(KORVA_SOURCE_ROOT "/widgets/KorvaPushButton/qss/standard_button.qss");
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  EXPECT_EQ(resource.readAll(), source.readAll());
  dlclose(library);
}

TEST(WidgetLibraryTest, ImagesAreWhatTheDrawingProgramDraws) {
  TempDir out;
  QProcess draw;
  draw.start(KORVA_DRAW_WIDGET_IMAGES, {QString::fromStdString(out.path())});
  ASSERT_TRUE(draw.waitForFinished(60000));
  ASSERT_EQ(draw.exitCode(), 0) << draw.readAllStandardError().toStdString();

  // The images of the widgets' and the user interface's bundles.
  auto images = [](const QString& root) {
    QStringList found;
    for (const QString& folder : {QString("widgets"), QString("ui/resources")}) {
      QDirIterator it(root + "/" + folder, {"*.png", "*.gif"}, QDir::Files,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains("/img/")) found << QDir(root).relativeFilePath(path);
      }
    }
    found.sort();
    return found;
  };
  const QString drawn_root = QString::fromStdString(out.path());
  const QStringList drawn = images(drawn_root);
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_EQ(images(KORVA_SOURCE_ROOT), drawn);
  for (const QString& name : drawn) {
    const QString fresh_path = drawn_root + "/" + name;
    const QString kept_path = QString(KORVA_SOURCE_ROOT "/") + name;
    if (name.endsWith(".gif")) {
      QFile fresh(fresh_path);
      QFile kept(kept_path);
      ASSERT_TRUE(fresh.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
      EXPECT_TRUE(fresh.readAll() == kept.readAll()) << name.toStdString();
      continue;
    }
    const QImage fresh(fresh_path);
    const QImage kept(kept_path);
    EXPECT_EQ(fresh.size(), kept.size()) << name.toStdString();
    EXPECT_TRUE(SamePicture(fresh, kept))
        << name.toStdString() << ": run korva_draw_widget_images on the source tree and review";
  }
}

}  // namespace
