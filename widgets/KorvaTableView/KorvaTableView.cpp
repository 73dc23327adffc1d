#include "KorvaTableView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMetaType>
#include <QScrollBar>
#include <QStandardItemModel>

#include "CheckBoxHeaderView.h"
#include "widgets/base_widgets/KorvaMenu.h"
#include "widgets/base_widgets/KorvaStandardItemModel.h"
#include "widgets/base_widgets/TableHoverLineDelegate.h"
#include "ui_utils/StyleUtils.h"

namespace {

constexpr int kRowHeight = 40;

Qt::ConnectionType BlockingType(bool blocking) {
  return blocking ? Qt::BlockingQueuedConnection : Qt::AutoConnection;
}

}  // namespace

KorvaTableView::LogFunc KorvaTableView::logger_ = nullptr;

KorvaTableView::KorvaTableView(QWidget* parent)
    : QTableView(parent), hover_delegate_(new TableHoverLineDelegate(this)) {
  // Lets InitTitleSignal's list cross threads.
  qRegisterMetaType<QList<int>>("QList<int>");
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  SetUpHeader();
  setWordWrap(false);
  LoadStyleSheet(this, ":/qss/table_view.qss", true);
  LoadStyleSheet(verticalScrollBar(), ":/qss/vertical_scroll_bar.qss", false);
  LoadStyleSheet(horizontalScrollBar(), ":/qss/horizontal_scroll_bar.qss", false);
  setSelectionMode(QAbstractItemView::NoSelection);
}

KorvaTableView::~KorvaTableView() = default;

void KorvaTableView::SetUpHeader() {
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setSectionsClickable(false);
}

void KorvaTableView::SetModel(KorvaStandardItemModel* model, bool blocking) {
  setModel(model);
  connect(model, &KorvaStandardItemModel::AddLine, this, &KorvaTableView::SetRowHeight);
  connect(model, &KorvaStandardItemModel::InitTitleSignal, this, &KorvaTableView::InitTitle,
          BlockingType(blocking));
  connect(model, &KorvaStandardItemModel::RefreshBegin, this, &KorvaTableView::OnRefreshBegin,
          BlockingType(blocking));
  connect(model, &KorvaStandardItemModel::RefreshEnd, this, &KorvaTableView::OnRefreshEnd,
          BlockingType(blocking));
  connect(model, &KorvaStandardItemModel::UpdateView, this, &KorvaTableView::UpdateView);
  connect(horizontalHeader(), &QHeaderView::sectionResized, model,
          &KorvaStandardItemModel::OnHeaderResize);
  if (is_check_box_table_ && check_box_header_ != nullptr) {
    connect(model, &KorvaStandardItemModel::AllSelected, check_box_header_,
            &CheckBoxHeaderView::SetCheckBoxState);
    connect(this, &KorvaTableView::SelectAll, model, &KorvaStandardItemModel::SelectAll);
  }
}

void KorvaTableView::SetCheckBoxHeader(bool on) {
  if (on == is_check_box_table_) return;
  is_check_box_table_ = on;
  QHeaderView* header;
  if (on) {
    check_box_header_ = new CheckBoxHeaderView(this);
    connect(check_box_header_, &CheckBoxHeaderView::SelectAll, this, &KorvaTableView::SelectAll);
    connect(this, &KorvaTableView::SetHeaderCheckBoxEnabled, check_box_header_,
            &CheckBoxHeaderView::SetEnabled);
    header = check_box_header_;
  } else {
    header = new QHeaderView(Qt::Horizontal, this);
  }
  // A header put in while the view is shown would stay hidden: it keeps
  // the shown state of the one it replaces.
  const bool hidden = horizontalHeader()->isHidden();
  setHorizontalHeader(header);
  header->setHidden(hidden);
  SetUpHeader();
}

bool KorvaTableView::IsCheckBoxHeader() const { return is_check_box_table_; }

void KorvaTableView::OpenHoverStyle(bool on) {
  if (on == open_hover_style_) return;
  open_hover_style_ = on;
  LoadStyleSheet(this, on ? ":/qss/table_view_hover.qss" : ":/qss/table_view.qss", true);
  if (on) {
    plain_delegate_ = itemDelegate();
    setItemDelegate(hover_delegate_);
  } else {
    setItemDelegate(plain_delegate_);
  }
}

bool KorvaTableView::HoverStyleOpened() const { return open_hover_style_; }

void KorvaTableView::SetColumnWidth(int column, int width) { column_widths_[column] = width; }

void KorvaTableView::SetColumnHidden(int column) { hidden_columns_.insert(column); }

void KorvaTableView::AddContextMenuDisableColumn(int column) {
  menu_disabled_columns_.insert(column);
}

void KorvaTableView::UpdateCopyText(const QString& text) { copy_text_ = text; }

QString KorvaTableView::GetCopyText() const { return copy_text_; }

void KorvaTableView::RegisterLogFunc(LogFunc func) { logger_ = func; }

void KorvaTableView::InitTitle(QList<int> addSeparatorIconIndexes) {
  if (!addSeparatorIconIndexes.isEmpty()) {
    auto* standard_model = dynamic_cast<QStandardItemModel*>(model());
    if (standard_model != nullptr) {
      const QIcon separator(":/img/separator.png");
      for (int column : addSeparatorIconIndexes) {
        // A listed column without a header item has nothing to carry the icon.
        QStandardItem* item = standard_model->horizontalHeaderItem(column);
        if (item != nullptr) item->setIcon(separator);
      }
    } else if (logger_ != nullptr) {
      logger_(ComponentsLogError, "KorvaTableView model cast failed");
    }
  }
  for (auto it = column_widths_.cbegin(); it != column_widths_.cend(); ++it) {
    if (hidden_columns_.contains(it.key())) {
      setColumnHidden(it.key(), true);
    } else {
      setColumnWidth(it.key(), it.value());
    }
  }
}

void KorvaTableView::OnRefreshEnd() {
  verticalScrollBar()->setValue(0);
  setUpdatesEnabled(true);
}

void KorvaTableView::OnRefreshBegin() { setUpdatesEnabled(false); }

void KorvaTableView::UpdateView() { viewport()->update(); }

void KorvaTableView::SetRowHeight(int row) { setRowHeight(row, kRowHeight); }

void KorvaTableView::OnCopyContent() {
  QApplication::clipboard()->setText(menu_index_.data(Qt::DisplayRole).toString(),
                                     QClipboard::Clipboard);
}

void KorvaTableView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid() || menu_disabled_columns_.contains(index.column())) return;
  menu_index_ = index;
  auto* menu = new KorvaMenu(false, nullptr);
  QAction* copy = menu->addAction(copy_text_);
  connect(copy, &QAction::triggered, this, &KorvaTableView::OnCopyContent);
  menu->popup(event->globalPos());
}
