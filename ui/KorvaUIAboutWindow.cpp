#include "KorvaUIAboutWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "DialogTitleBar.h"
#include "KorvaTitleBar.h"
#include "config/CloudDeploymentEnv.h"
#include "korva/sdk/KoPayload.h"
#include "ui_utils/WidgetUtil.h"

namespace {

constexpr int kMaxSize = 16777215;
constexpr const char* kGreyText =
    "font-size: 12px;\nfont-family: \"Microsoft YaHei\";\ncolor: #939393;\nline-height: 14px;";

QWidget* FixedHeightWidget(QWidget* parent, const char* name) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(name);
  widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return widget;
}

}  // namespace

KorvaUIAboutWindow::KorvaUIAboutWindow(QWidget* parent) : FramelessWidget(parent, false, false) {
  BuildWidgets();
  connect(title_bar_, &KorvaTitleBar::CloseBtnClick, this, &QWidget::hide);
  RefreshTitle();
  connect(this, &FramelessWidget::AppTitleChanged, this, &KorvaUIAboutWindow::RefreshTitle);
  if (CloudDeploymentEnv::IsPrivateDeployment() == 1) copyright_label_->hide();
  icon_title_label_->installEventFilter(this);
}

KorvaUIAboutWindow::~KorvaUIAboutWindow() = default;

void KorvaUIAboutWindow::BuildWidgets() {
  setObjectName("KorvaUIAboutWindow");
  resize(610, 386);
  setStyleSheet("background-color: white;");

  auto* outer = new QVBoxLayout(this);
  outer->setObjectName("verticalLayout_2");
  outer->setSpacing(0);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSizeConstraint(QLayout::SetFixedSize);

  content_widget_ = new QWidget(this);
  content_widget_->setObjectName("contentWidget");
  content_widget_->setMinimumSize(608, 0);
  content_widget_->setMaximumSize(608, kMaxSize);
  auto* content = new QVBoxLayout(content_widget_);
  content->setObjectName("verticalLayout_3");
  content->setSpacing(24);
  content->setContentsMargins(0, 0, 0, 24);

  title_bar_ = CreateDialogTitleBar(content_widget_);
  content->addWidget(title_bar_);

  QWidget* icon_widget = FixedHeightWidget(content_widget_, "iconWidget");
  auto* icon_layout = new QHBoxLayout(icon_widget);
  icon_layout->setObjectName("iconLayout");
  icon_layout->setSpacing(0);
  icon_layout->setContentsMargins(24, 0, 24, 0);
  icon_ = new QLabel(icon_widget);
  icon_->setObjectName("icon");
  icon_->setFixedSize(50, 50);
  icon_->setPixmap(QPixmap(":/img/logo.png"));
  icon_->setScaledContents(true);
  icon_layout->addWidget(icon_, 0, Qt::AlignCenter);
  content->addWidget(icon_widget);

  QWidget* title_widget = FixedHeightWidget(content_widget_, "iconTitleWidget");
  auto* title_layout = new QHBoxLayout(title_widget);
  title_layout->setObjectName("iconTitleLayout");
  title_layout->setSpacing(0);
  title_layout->setContentsMargins(24, 0, 24, 24);
  icon_title_label_ = new QLabel(title_widget);
  icon_title_label_->setObjectName("iconTitleLabel");
  icon_title_label_->setStyleSheet(
      "font-size: 18px;\nfont-family: \"Microsoft YaHei\";\ncolor: #191919;\nline-height: 14px;");
  icon_title_label_->setAlignment(Qt::AlignCenter);
  icon_title_label_->setWordWrap(true);
  icon_title_label_->setText("Tavix Razerera");
  title_layout->addWidget(icon_title_label_);
  content->addWidget(title_widget);

  data_widget_ = FixedHeightWidget(content_widget_, "dataWidget");
  data_widget_->setMinimumSize(200, 50);
  data_widget_->setLayoutDirection(Qt::LeftToRight);
  data_widget_->setStyleSheet(kGreyText);
  form_layout_ = new QFormLayout(data_widget_);
  form_layout_->setObjectName("formLayout");
  form_layout_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form_layout_->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  form_layout_->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  form_layout_->setHorizontalSpacing(10);
  form_layout_->setVerticalSpacing(6);
  form_layout_->setContentsMargins(0, 0, 0, 0);
  content->addWidget(data_widget_, 0, Qt::AlignRight);

  QWidget* copyright_widget = FixedHeightWidget(content_widget_, "copyrightWidget");
  copyright_widget->setLayoutDirection(Qt::RightToLeft);
  auto* copyright_layout = new QVBoxLayout(copyright_widget);
  copyright_layout->setObjectName("verticalLayout");
  copyright_layout->setContentsMargins(24, 24, 24, 0);
  copyright_label_ = new QLabel(copyright_widget);
  copyright_label_->setObjectName("copyrightLabel");
  copyright_label_->setStyleSheet(kGreyText);
  copyright_label_->setAlignment(Qt::AlignCenter);
  copyright_layout->addWidget(copyright_label_);
  content->addWidget(copyright_widget);

  outer->addWidget(content_widget_);
  RetranslateUi();
}

void KorvaUIAboutWindow::RetranslateUi() {
  setWindowTitle(tr("关于"));
  title_bar_->SetTitle(tr("关于"));
  icon_->setText(QString());
  copyright_label_->setText(tr("CopyRightInfo."));
}

void KorvaUIAboutWindow::SetModuleCallback(
    const korva::KoObjectPtr<korva::IKoModuleCallback>& callback, const std::string& moduleName) {
  callback_ = callback;
  module_name_ = moduleName;
}

void KorvaUIAboutWindow::QueryAboutInfo() {
  korva::KoObjectPtr<korva::KoPayload> payload(korva::KoPayload::Create());
  if (!payload || !callback_) return;
  payload->SetData("KORVA_UI_EVENT_QUERY_MODULE_ABOUT", nullptr, 0);
  callback_->PostEvent(module_name_.c_str(), payload.Get());
}

void KorvaUIAboutWindow::UpdateAboutInfo(const QVector<QString>& idList,
                                         const AboutInfoMap& infoMap) {
  for (const QString& id : idList) {
    const QPair<QString, QString> texts = infoMap.value(id);
    auto row = rows_.find(id);
    if (row != rows_.end()) {
      row->first->setText(texts.first);
      row->second->setText(texts.second);
      continue;
    }
    auto* name = new QLabel(texts.first, data_widget_);
    auto* value = new QLabel(texts.second, data_widget_);
    value->setFixedWidth(content_widget_->width() / 2 - 5);
    form_layout_->addRow(name, value);
    name->setVisible(true);
    value->setVisible(true);
    rows_.insert(id, {name, value});
  }
}

void KorvaUIAboutWindow::RefreshTitle() {
  QString title = WidgetUtil::GetAppTitle();
  if (!title.isEmpty()) {
    const QString elided = WidgetUtil::GetElidedText(icon_title_label_, title,
                                                     icon_title_label_->width() - 1, 2);
    if (!elided.isEmpty() && elided != title) title = elided;
  } else {
    title = "Tavix Razerera";
  }
  icon_title_label_->setText(title);
}

bool KorvaUIAboutWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == icon_title_label_ && event->type() == QEvent::Resize) {
    auto* resize = static_cast<QResizeEvent*>(event);
    if (resize->size().width() != resize->oldSize().width()) RefreshTitle();
  }
  return FramelessWidget::eventFilter(watched, event);
}

void KorvaUIAboutWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    RetranslateUi();
    RefreshTitle();
    QueryAboutInfo();
  }
  FramelessWidget::changeEvent(event);
}

void KorvaUIAboutWindow::RefreshWindowIcon() {
  FramelessWidget::RefreshWindowIcon();
  const QIcon app_icon = QApplication::windowIcon();
  const QList<QSize> sizes = app_icon.availableSizes(QIcon::Normal, QIcon::Off);
  if (!sizes.isEmpty()) icon_->setPixmap(app_icon.pixmap(sizes.last()));
}
