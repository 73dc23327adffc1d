// The Qt Designer plug-in of a widget library, one template for all of
// them: the strings come from KorvaDesignerTraits<W>, which the generated
// plug-in source of each library specialises (DesignerPlugin.cpp.in).
#pragma once

#include <QFile>
#include <QIcon>
#include <QString>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

template <typename W>
struct KorvaDesignerTraits;

template <typename W>
class KorvaDesignerPlugin : public QDesignerCustomWidgetInterface {
  using Traits = KorvaDesignerTraits<W>;

 public:
  QString name() const override { return QString::fromLatin1(Traits::kName); }
  QString group() const override { return QString::fromLatin1(Traits::kGroup); }
  QString toolTip() const override { return QString(""); }
  QString whatsThis() const override { return QString(""); }
  QString includeFile() const override { return name() + ".h"; }
  QIcon icon() const override { return QIcon(); }
  bool isContainer() const override { return Traits::kContainer; }
  QWidget* createWidget(QWidget* parent) override { return new W(parent); }
  // Nothing is remembered between calls, not even `initialize`.
  bool isInitialized() const override { return false; }
  void initialize(QDesignerFormEditorInterface*) override {}
  // The description the library's bundle carries; empty when the bundle
  // is not registered.
  QString domXml() const override {
    QFile file(":/" + name() + ".xml");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString("");
    return QString::fromUtf8(file.readAll());
  }
  QString codeTemplate() const override { return QString(); }
};
