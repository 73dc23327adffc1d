// The pager under a paged table: the total on the left; a previous-page
// button, a page selector showing "page / count" and a next-page button on
// the right. It turns the user's choices into 1-based page numbers for a
// PagedKorvaItemModel and follows the model's page count and page back.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "KorvaWidgetExport.h"

class PagedKorvaItemModel;

namespace Ui {
class KorvaSimplePageBar;
}

class KORVA_WIDGET_EXPORT KorvaSimplePageBar : public QWidget {
  Q_OBJECT

 public:
  explicit KorvaSimplePageBar(QWidget* parent = nullptr);
  ~KorvaSimplePageBar() override;

  // Page requests go to the model; its page count, page and arrow states
  // come back; the bar is silent while the model refreshes (with
  // `blocking`, a model on another thread waits for that).
  void ConnectPagedKorvaItemModel(PagedKorvaItemModel* model, bool blocking);
  // Refills the selector with the pages 1 to `count`.
  void SetPageSize(int count);
  void SetTotalNum(int number);
  void SetTotalText(const QString& text);

 signals:
  void PageChanged(int index);

 protected:
  // On a language change: the texts again, and the stored total.
  void changeEvent(QEvent* event) override;

 private slots:
  void OnPrePageBtnClicked();
  void OnNextPageBtnClicked();
  void OnPageChanged(int index);

 private:
  std::unique_ptr<Ui::KorvaSimplePageBar> ui_;
  int page_size_ = 1;
  int total_number_ = 0;
};
