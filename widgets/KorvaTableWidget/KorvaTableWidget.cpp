#include "KorvaTableWidget.h"

#include <QHeaderView>

#include "KorvaSimplePageBar.h"
#include "KorvaTableView.h"
#include "ui_KorvaTableWidget.h"
#include "widgets/base_widgets/PagedKorvaItemModel.h"

namespace {

// Room for the 30-pixel header row only.
constexpr int kPromptTableHeight = 40;

}  // namespace

KorvaTableWidget::KorvaTableWidget(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::KorvaTableWidget>()) {
  ui_->setupUi(this);
  SetPaged(true);
  LoadStyle();
}

KorvaTableWidget::~KorvaTableWidget() = default;

void KorvaTableWidget::SetModel(KorvaStandardItemModel* model, bool blocking) {
  ui_->tableView->SetModel(model, blocking);
  connect(model, &KorvaStandardItemModel::DataSize, this, &KorvaTableWidget::OnChangedDataSize);
  connect(model, &KorvaStandardItemModel::RefreshFailed, this, &KorvaTableWidget::OnRefreshFailed);
}

void KorvaTableWidget::SetPagedModel(PagedKorvaItemModel* model, bool blocking) {
  ui_->simplePageBar->ConnectPagedKorvaItemModel(model, blocking);
  ui_->tableView->SetModel(model, blocking);
  connect(model, &PagedKorvaItemModel::DataSize, this, &KorvaTableWidget::OnChangedDataSize);
  connect(model, &PagedKorvaItemModel::PageSizeChanged, this,
          &KorvaTableWidget::OnChangedPageSize);
  connect(model, &PagedKorvaItemModel::RefreshFailed, this, &KorvaTableWidget::OnRefreshFailed);
}

void KorvaTableWidget::SetPaged(bool on) {
  is_paged_table_ = on;
  LoadStyle();
}

bool KorvaTableWidget::IsPagedTable() const { return is_paged_table_; }

void KorvaTableWidget::ShowPrompt(bool on) {
  if (on == is_prompt_shown_) return;
  is_prompt_shown_ = on;
  LoadStyle();
}

bool KorvaTableWidget::IsPromptShown() const { return is_prompt_shown_; }

void KorvaTableWidget::SetCheckBoxHeader(bool on) {
  is_check_box_header_ = on;
  ui_->tableView->SetCheckBoxHeader(on);
}

bool KorvaTableWidget::IsCheckBoxHeader() const { return is_check_box_header_; }

void KorvaTableWidget::SetPromptText(const QString& text) { ui_->promptLabel->setText(text); }

void KorvaTableWidget::SetTotalText(const QString& text) {
  ui_->totalPromptLabel->setText(text);
  ui_->simplePageBar->SetTotalText(text);
}

KorvaTableView* KorvaTableWidget::GetTableView() { return ui_->tableView; }

KorvaSimplePageBar* KorvaTableWidget::GetPageBar() { return ui_->simplePageBar; }

void KorvaTableWidget::OnChangedDataSize(qulonglong size) {
  if (size == 0) {
    ShowPrompt(true);
    return;
  }
  ShowPrompt(false);
  ui_->simplePageBar->SetTotalNum(static_cast<int>(static_cast<quint32>(size)));
  ui_->totalNumLabel->setText(QString("%1").arg(size));
}

void KorvaTableWidget::OnChangedPageSize(int size) { ui_->simplePageBar->SetPageSize(size); }

void KorvaTableWidget::OnRefreshFailed() { ShowPrompt(true); }

void KorvaTableWidget::LoadStyle() {
  KorvaTableView* view = ui_->tableView;
  emit view->SetHeaderCheckBoxEnabled(!is_prompt_shown_);
  view->setMaximumHeight(is_prompt_shown_ ? kPromptTableHeight : QWIDGETSIZE_MAX);
  ui_->promptWidget->setVisible(is_prompt_shown_);
  view->horizontalHeader()->setSectionResizeMode(is_prompt_shown_ ? QHeaderView::Fixed
                                                                   : QHeaderView::Interactive);
  ui_->simplePageBar->setVisible(is_paged_table_ && !is_prompt_shown_);
  ui_->totalNumWidget->setVisible(!is_paged_table_ && !is_prompt_shown_);
}
