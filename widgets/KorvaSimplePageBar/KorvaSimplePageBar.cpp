#include "KorvaSimplePageBar.h"

#include <QEvent>

#include "ui_KorvaSimplePageBar.h"
#include "widgets/base_widgets/PagedKorvaItemModel.h"

KorvaSimplePageBar::KorvaSimplePageBar(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::KorvaSimplePageBar>()) {
  ui_->setupUi(this);
  ui_->comboBox->SetShowTextHandleFunc([this](const QString& text) {
    return QString("%1 / %2").arg(text).arg(page_size_);
  });
  connect(ui_->prePageButton, &QPushButton::clicked, this,
          &KorvaSimplePageBar::OnPrePageBtnClicked);
  connect(ui_->nextPageButton, &QPushButton::clicked, this,
          &KorvaSimplePageBar::OnNextPageBtnClicked);
  connect(ui_->comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &KorvaSimplePageBar::OnPageChanged);
}

KorvaSimplePageBar::~KorvaSimplePageBar() = default;

void KorvaSimplePageBar::ConnectPagedKorvaItemModel(PagedKorvaItemModel* model, bool blocking) {
  connect(this, &KorvaSimplePageBar::PageChanged, model, &PagedKorvaItemModel::ToPage);
  connect(model, &PagedKorvaItemModel::CorrectPageSizeOnRefresh, this,
          [this](int pageCount, int curPageIndex) {
            ui_->comboBox->blockSignals(true);
            SetPageSize(pageCount);
            ui_->comboBox->setCurrentIndex(curPageIndex);
            ui_->comboBox->blockSignals(false);
          });
  connect(model, &PagedKorvaItemModel::HasPrePage, ui_->prePageButton,
          &KorvaPageButton::SetEnabled);
  connect(model, &PagedKorvaItemModel::HasNextPage, ui_->nextPageButton,
          &KorvaPageButton::SetEnabled);
  const Qt::ConnectionType type = blocking ? Qt::BlockingQueuedConnection : Qt::AutoConnection;
  connect(model, &PagedKorvaItemModel::RefreshBegin, this, [this] { blockSignals(true); }, type);
  connect(model, &PagedKorvaItemModel::RefreshEnd, this, [this] { blockSignals(false); }, type);
}

void KorvaSimplePageBar::SetPageSize(int count) {
  page_size_ = count;
  ui_->comboBox->clear();
  for (int i = 1; i <= count; ++i) ui_->comboBox->AddItem(QString("%1").arg(i));
}

void KorvaSimplePageBar::SetTotalNum(int number) {
  total_number_ = number;
  ui_->totalNum->setText(QString("%1").arg(number));
}

void KorvaSimplePageBar::SetTotalText(const QString& text) { ui_->promptLabel->setText(text); }

void KorvaSimplePageBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui_->retranslateUi(this);
    SetTotalNum(total_number_);
  }
  QWidget::changeEvent(event);
}

void KorvaSimplePageBar::OnPrePageBtnClicked() {
  const int index = ui_->comboBox->currentIndex();
  if (index != 0) ui_->comboBox->setCurrentIndex(index - 1);
}

void KorvaSimplePageBar::OnNextPageBtnClicked() {
  const int index = ui_->comboBox->currentIndex();
  if (ui_->comboBox->count() != index + 1) ui_->comboBox->setCurrentIndex(index + 1);
}

void KorvaSimplePageBar::OnPageChanged(int index) { emit PageChanged(index + 1); }
