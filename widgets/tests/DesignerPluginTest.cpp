// The widget libraries as Qt Designer plug-ins, loaded the way Designer
// loads them. This program links none of them.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPointer>
#include <QProcess>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <map>
#include <memory>
#include <string>

#include "designer/KorvaDesignerPlugin.h"
#include "support/QtTestApp.h"

namespace {

struct Expected {
  const char* group;
  const char* object;
  const char* size;  // "" when the description gives none
  bool container;
};

const std::map<std::string, Expected>& Table() {
  static const std::map<std::string, Expected> table{
      {"KorvaTableWidget", {"Korva Complex Components", "table", "1000 500", false}},
      {"KorvaTitleBar", {"Korva Complex Components", "korvaTitleBar", "", false}},
      {"KorvaSimplePageBar", {"Korva Complex Components", "korvaSimplePageBar", "96 32", false}},
      {"KorvaTableView", {"Korva Item views", "korvaTableView", "", false}},
      {"KorvaLineEdit", {"Korva Input Widgets", "korvaLineEdit", "450 32", false}},
      {"KorvaComboBox", {"Korva Input Widgets", "korvaComboBox", "96 32", false}},
      {"KorvaScrollArea", {"Korva Display Widgets", "scrollArea", "450 32", false}},
      {"KorvaTextBrowser", {"Korva Display Widgets", "textBrowser", "450 32", false}},
      {"KorvaPushButton", {"Korva Buttons", "korvaPushButton", "96 32", false}},
      {"KorvaPageButton", {"Korva Buttons", "korvaPageButton", "32 32", false}},
      {"KorvaCheckBox", {"Korva Buttons", "korvaCheckBox", "16 16", false}},
      {"KorvaRadioButton", {"Korva Buttons", "korvaRadioButton", "16 16", false}},
      {"KorvaSwitchButton", {"Korva Buttons", "korvaSwitchButton", "37 20", false}},
      {"KorvaDynamicBorderWidget", {"Korva Containers", "widget", "220 114", true}},
      {"KorvaProgressBar", {"Korva Display Widgets", "korvaProgressBar", "200 10", false}},
      {"KorvaProgressRing", {"Korva Display Widgets", "progressRing", "100 100", false}},
      {"KorvaProgressWidget", {"Korva Containers", "widget", "220 114", true}},
      {"KorvaIcon", {"Korva Display Widgets", "icon", "96 96", false}},
      {"KorvaPngMoviePlayer", {"Korva Display Widgets", "pngMoviePlayer", "96 96", false}},
  };
  return table;
}

// The description the table gives, with CR LF line ends.
QString Description(const QString& cls, const Expected& e) {
  QString rect = "    <x>0</x>\r\n    <y>0</y>\r\n";
  const QStringList size = QString(e.size).split(' ', Qt::SkipEmptyParts);
  if (size.size() == 2) {
    rect += "    <width>" + size[0] + "</width>\r\n    <height>" + size[1] + "</height>\r\n";
  }
  return "<ui language=\"c++\">\r\n <widget class=\"" + cls + "\" name=\"" + e.object +
         "\">\r\n  <property name=\"geometry\">\r\n   <rect>\r\n" + rect +
         "   </rect>\r\n  </property>\r\n </widget>\r\n <customwidgets>\r\n  <customwidget>\r\n"
         "   <class>" + cls + "</class>\r\n   <propertyspecifications>\r\n"
         "   </propertyspecifications>\r\n  </customwidget>\r\n </customwidgets>\r\n</ui>\r\n";
}

QString Bundled(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(DesignerPluginTest, EveryLibraryIsItsWidgetsPlugin) {
  EnsureQtApp();
  const QStringList libraries = QString(KORVA_WIDGET_LIBRARIES).split('|');
  ASSERT_EQ(libraries.size(), 19);
  for (const QString& library : libraries) {
    const QString cls = QFileInfo(library).completeBaseName().mid(3);
    SCOPED_TRACE(cls.toStdString());
    ASSERT_EQ(Table().count(cls.toStdString()), 1u);
    const Expected& e = Table().at(cls.toStdString());

    QPluginLoader loader(library);
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "org.qt-project.Qt.QDesignerCustomWidgetInterface");
    EXPECT_EQ(meta.value("className").toString(), cls + "DesignerPlugin");
    EXPECT_FALSE(meta.value("debug").toBool());

    QPointer<QObject> first = loader.instance();
    ASSERT_FALSE(first.isNull()) << loader.errorString().toStdString();
    EXPECT_EQ(loader.instance(), first.data());
    auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(first.data());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->name(), cls);
    EXPECT_EQ(plugin->group(), e.group);
    EXPECT_TRUE(plugin->toolTip().isEmpty() && !plugin->toolTip().isNull());
    EXPECT_TRUE(plugin->whatsThis().isEmpty() && !plugin->whatsThis().isNull());
    EXPECT_EQ(plugin->includeFile(), cls + ".h");
    EXPECT_TRUE(plugin->icon().isNull());
    EXPECT_EQ(plugin->isContainer(), e.container);
    plugin->initialize(nullptr);
    plugin->initialize(nullptr);
    EXPECT_FALSE(plugin->isInitialized());
    EXPECT_TRUE(plugin->codeTemplate().isNull());

    // The description as the bundle holds it (CR LF); domXml reads it in
    // text mode.
    const QString description = Description(cls, e);
    EXPECT_EQ(Bundled(":/" + cls + ".xml"), description);
    EXPECT_EQ(plugin->domXml(), QString(description).remove('\r'));

    QWidget parent;
    QWidget* widget = plugin->createWidget(&parent);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), &parent);
    EXPECT_STREQ(widget->metaObject()->className(), cls.toLatin1().constData());
    delete widget;

    // The libraries that build other widgets carry those descriptions, and
    // only their own plug-in: a process that loads the library alone finds
    // them.
    QStringList carried;
    if (cls == "KorvaTableWidget") carried << "KorvaTableView" << "KorvaSimplePageBar";
    if (cls == "KorvaTableWidget" || cls == "KorvaSimplePageBar") {
      carried << "KorvaPageButton" << "KorvaComboBox";
    }
    QStringList asked{library, ":/" + cls + ".xml"};
    for (const QString& other : carried) asked << ":/" + other + ".xml";
    QProcess probe;
    probe.start(KORVA_WIDGET_BUNDLE_PROBE, asked);
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0);
    const QStringList found =
        QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(found, asked.mid(1));
    for (const QString& other : carried) {
      EXPECT_EQ(Bundled(":/" + other + ".xml"), Description(other, Table().at(other.toStdString())))
          << other.toStdString();
    }

    delete first.data();
    EXPECT_TRUE(first.isNull());
    QObject* second = loader.instance();
    EXPECT_NE(second, nullptr);
    delete second;
  }
}

class NoSuchWidget : public QWidget {
 public:
  using QWidget::QWidget;
};

}  // namespace

template <>
struct KorvaDesignerTraits<NoSuchWidget> {
  static constexpr const char* kName = "NoSuchWidget";
  static constexpr const char* kGroup = "Korva Buttons";
  static constexpr bool kContainer = false;
};

namespace {

TEST(DesignerPluginTest, DomXmlIsEmptyWithoutTheBundle) {
  KorvaDesignerPlugin<NoSuchWidget> plugin;
  EXPECT_TRUE(plugin.domXml().isEmpty());
  EXPECT_FALSE(plugin.domXml().isNull());
}

}  // namespace
