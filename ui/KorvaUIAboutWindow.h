// The About window: the application's logo and title, one row per fact
// that the UI plug-ins report about themselves (name and value), and the
// copyright line, hidden in a private deployment. It asks for the facts
// itself (an event to the UI module, which queries the plug-ins); the rows
// only grow and keep their last texts. Closing it hides it.
#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

#include <string>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObjectPtr.h"
#include "widgets/base_widgets/FramelessWidget.h"

class QFormLayout;
class QLabel;
class KorvaTitleBar;

class KorvaUIAboutWindow : public FramelessWidget {
  Q_OBJECT

 public:
  using AboutInfoMap = QMap<QString, QPair<QString, QString>>;

  explicit KorvaUIAboutWindow(QWidget* parent = nullptr);
  ~KorvaUIAboutWindow() override;

  // The host callback and the UI module's name, the target of the query.
  void SetModuleCallback(const korva::KoObjectPtr<korva::IKoModuleCallback>& callback,
                         const std::string& moduleName);
  // Posts KORVA_UI_EVENT_QUERY_MODULE_ABOUT to the UI module; nothing
  // without a callback.
  void QueryAboutInfo();
  // One row per id, in order: an existing row takes the new texts, a new id
  // gets a new row; an id missing from the map gives two empty texts.
  void UpdateAboutInfo(const QVector<QString>& idList, const AboutInfoMap& infoMap);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void RefreshWindowIcon() override;

 private slots:
  // The application title, elided to two lines, or the product's name.
  void RefreshTitle();

 private:
  void BuildWidgets();
  void RetranslateUi();

  KorvaTitleBar* title_bar_ = nullptr;
  QWidget* content_widget_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* icon_title_label_ = nullptr;
  QWidget* data_widget_ = nullptr;
  QFormLayout* form_layout_ = nullptr;
  QLabel* copyright_label_ = nullptr;
  korva::KoObjectPtr<korva::IKoModuleCallback> callback_;
  std::string module_name_;
  QMap<QString, QPair<QLabel*, QLabel*>> rows_;
};
