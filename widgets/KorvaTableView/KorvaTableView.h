// The table of the widget family: a QTableView driven by a
// KorvaStandardItemModel (title row, 40-pixel rows, refresh freezing,
// repaints), with an optional hover style, an optional select-all check box
// in the first header section, a one-entry menu that copies the clicked
// cell, and a process-wide logger hook for its one error.
#pragma once

#include <QList>
#include <QMap>
#include <QPersistentModelIndex>
#include <QSet>
#include <QString>
#include <QTableView>

#include "KorvaWidgetExport.h"

class CheckBoxHeaderView;
class KorvaStandardItemModel;
class QAbstractItemDelegate;
class TableHoverLineDelegate;

// Levels the table view passes to its logger hook.
enum ComponentsLogLevel { ComponentsLogDebug = 0, ComponentsLogInfo = 1, ComponentsLogWarn = 2,
                          ComponentsLogError = 3 };

class KORVA_WIDGET_EXPORT KorvaTableView : public QTableView {
  Q_OBJECT
  Q_PROPERTY(bool isCheckBoxTable READ IsCheckBoxHeader WRITE SetCheckBoxHeader)
  Q_PROPERTY(bool openHoverStyle READ HoverStyleOpened WRITE OpenHoverStyle)

 public:
  using LogFunc = void (*)(ComponentsLogLevel level, const char* format, ...);

  explicit KorvaTableView(QWidget* parent = nullptr);
  ~KorvaTableView() override;

  // Binds the view to the model and connects the model's signals; with
  // `blocking` the title and refresh signals of a model on another thread
  // wait for the view. The select-all connections are made only when the
  // check-box header is already on.
  virtual void SetModel(KorvaStandardItemModel* model, bool blocking);

  // Installs a fresh select-all header (on) or a plain one (off).
  void SetCheckBoxHeader(bool on);
  bool IsCheckBoxHeader() const;

  void OpenHoverStyle(bool on);
  bool HoverStyleOpened() const;

  // Stored until the next `InitTitle`.
  void SetColumnWidth(int column, int width);
  void SetColumnHidden(int column);

  // Columns on which no copy menu opens.
  void AddContextMenuDisableColumn(int column);
  void UpdateCopyText(const QString& text);
  QString GetCopyText() const;

  // The hook for the view's error reports; null switches them off. Set it
  // before views report anything.
  static void RegisterLogFunc(LogFunc func);

 signals:
  void SelectAll(bool flag);
  void SetHeaderCheckBoxEnabled(bool enabled);

 public slots:
  // Separator icons on the listed columns' header items, then the stored
  // widths and hidden columns.
  void InitTitle(QList<int> addSeparatorIconIndexes);
  void OnRefreshEnd();
  void OnRefreshBegin();
  void UpdateView();

 protected slots:
  virtual void SetRowHeight(int row);
  void OnCopyContent();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Alignment, stretching last section, sections not clickable.
  void SetUpHeader();

  QMap<int, int> column_widths_;
  bool is_check_box_table_ = false;
  CheckBoxHeaderView* check_box_header_ = nullptr;
  bool open_hover_style_ = false;
  TableHoverLineDelegate* hover_delegate_;
  QAbstractItemDelegate* plain_delegate_ = nullptr;
  // Persistent: rows may be refilled while the menu is open.
  QPersistentModelIndex menu_index_;
  QSet<int> menu_disabled_columns_;
  QSet<int> hidden_columns_;
  QString copy_text_ = "Copy";
  static LogFunc logger_;
};
