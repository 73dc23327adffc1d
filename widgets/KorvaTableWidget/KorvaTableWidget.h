// The complete table block: a KorvaTableView, under it a page bar (paged)
// or a total line (unpaged), and an empty-data prompt that takes the rows'
// place when the bound model reports no data or a failed refresh.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "KorvaWidgetExport.h"

class KorvaSimplePageBar;
class KorvaStandardItemModel;
class KorvaTableView;
class PagedKorvaItemModel;

namespace Ui {
class KorvaTableWidget;
}

class KORVA_WIDGET_EXPORT KorvaTableWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool isPromptShown READ IsPromptShown WRITE ShowPrompt)
  Q_PROPERTY(bool isPagedTable READ IsPagedTable WRITE SetPaged)
  Q_PROPERTY(bool isCheckBoxHeader READ IsCheckBoxHeader WRITE SetCheckBoxHeader)

 public:
  explicit KorvaTableWidget(QWidget* parent = nullptr);
  ~KorvaTableWidget() override;

  // Call `SetPaged` and `SetCheckBoxHeader` first: the view makes its
  // select-all connections when it is bound.
  void SetModel(KorvaStandardItemModel* model, bool blocking);
  void SetPagedModel(PagedKorvaItemModel* model, bool blocking);

  // The page bar (on) or the total line (off); re-applies the look always.
  void SetPaged(bool on);
  bool IsPagedTable() const;
  // The same value again changes nothing.
  void ShowPrompt(bool on);
  bool IsPromptShown() const;
  void SetCheckBoxHeader(bool on);
  bool IsCheckBoxHeader() const;

  void SetPromptText(const QString& text);
  // The text before the total, in the total line and in the page bar.
  void SetTotalText(const QString& text);

  KorvaTableView* GetTableView();
  KorvaSimplePageBar* GetPageBar();

 private slots:
  void OnChangedDataSize(qulonglong size);
  void OnChangedPageSize(int size);
  void OnRefreshFailed();

 private:
  void LoadStyle();

  bool is_prompt_shown_ = false;
  bool is_paged_table_ = false;
  bool is_check_box_header_ = false;
  std::unique_ptr<Ui::KorvaTableWidget> ui_;
};
