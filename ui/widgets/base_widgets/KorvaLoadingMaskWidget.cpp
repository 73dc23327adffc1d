#include "KorvaLoadingMaskWidget.h"

#include <QMovie>
#include <QPalette>

#include "KorvaStandardItemModel.h"
#include "ui_KorvaLoadingMaskWidget.h"

KorvaLoadingMaskWidget::KorvaLoadingMaskWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::KorvaLoadingMaskWidget>()) {
  ui->setupUi(this);
  movie_ = new QMovie(":/img/gif/loading.gif", QByteArray(), ui->loadingIcon);
  movie_->setSpeed(200);
  ui->loadingIcon->setMovie(movie_);
}

KorvaLoadingMaskWidget::~KorvaLoadingMaskWidget() = default;

void KorvaLoadingMaskWidget::ConnectModel(KorvaStandardItemModel* model) {
  connect(model, &KorvaStandardItemModel::RefreshBegin, this, &KorvaLoadingMaskWidget::Show);
  connect(model, &KorvaStandardItemModel::RefreshEnd, this, &KorvaLoadingMaskWidget::Hide);
}

void KorvaLoadingMaskWidget::Show() {
  if (parentWidget() == nullptr) return;
  resize(parentWidget()->size());
  QPalette translucent = palette();
  translucent.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(255, 255, 255, 100)));
  setPalette(translucent);
  setAutoFillBackground(true);
  ui->loadingIcon->setAutoFillBackground(true);
  movie_->start();
  show();
}

void KorvaLoadingMaskWidget::Hide() {
  movie_->stop();
  hide();
}
