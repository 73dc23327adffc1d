// The viewer of one policy document: a heading and the document as rich
// text in a scroll area, titled after the application. Frameless, deleted
// when closed.
#pragma once

#include <QString>

#include "widgets/base_widgets/FramelessDialog.h"

class QLabel;
class KorvaTitleBar;

class PrivacyPolicyWindow : public FramelessDialog {
  Q_OBJECT

 public:
  explicit PrivacyPolicyWindow(QWidget* parent = nullptr);

  // Shows `title` as the heading and `text` as the document.
  void SetContent(const QString& title, const QString& text);

 public slots:
  // The title bar's title: "<application title> Policy", or the product's
  // name without an application title.
  void RefreshTitle();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BuildWidgets();

  KorvaTitleBar* title_bar_ = nullptr;
  QLabel* title_label_ = nullptr;
  QLabel* content_label_ = nullptr;
};
