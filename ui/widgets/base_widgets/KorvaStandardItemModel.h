// The base of every table model of the user interface: a refresh cycle
// (signals around the derived model's loading), a reset cycle, a count of
// checked rows kept from the check state of column 0, select-all, header
// titles elided to their column, and the signals the table views, the table
// widget and the loading mask connect to. The flags are atomic so a derived
// model may load on a worker thread; check states are set from one thread
// at a time.
#pragma once

#include <QList>
#include <QStandardItemModel>

#include <atomic>

class KorvaStandardItemModel : public QStandardItemModel {
  Q_OBJECT

 public:
  explicit KorvaStandardItemModel(QObject* parent = nullptr);
  ~KorvaStandardItemModel() override;

  // Counts check-state changes of column 0 (before, and whatever, the base
  // class answers), then lets the base class set the data.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Marks the model stopped and silences its signals for good.
  virtual void Stop();

 public slots:
  // Checks or unchecks column 0 of every row (rows without an item there are
  // skipped), then `UpdateView`.
  virtual void SelectAll(bool isSelect);

 protected:
  // Fills the model (between `RefreshBegin` and `RefreshEnd`).
  virtual void LoadData() = 0;
  // Sets up the header items after the model was cleared.
  virtual void InitHeader() = 0;
  // Kept for derived models; the base never calls it.
  virtual void ReservedOperation() = 0;
  // Empties the model to its header and reports `DataSize` 0 and
  // `RefreshFailed`. The argument is not used.
  virtual void ResetOnFailure(int reason);
  // Kept for derived models; the base never calls it.
  virtual void ReservedHook();
  // `AllSelected` with whether every row is counted as checked.
  virtual void CheckAllSelected();
  // Keeps the count within 0 and the row count.
  virtual void CorrectCheckedCount();

 public:
  bool IsResetting() const;
  bool IsRefreshing() const;
  bool IsStopped() const;
  int CheckedCount() const;
  // One more (or one less) row counted as checked, kept within 0 and the
  // row count; then `HasSelectedItem` and `AllSelected`.
  void UpdateCheckedCount(bool checked);

 signals:
  void AddLine(int row);
  void InitTitleSignal(QList<int> addSeparatorIconIndexes = QList<int>());
  void RefreshBegin();
  void RefreshEnd();
  void UpdateView();
  void AllSelected(bool isSelect);
  void HasSelectedItem(bool hasSelectedItem);
  void DataSize(qulonglong size);
  void RefreshFailed();

 public slots:
  // `RefreshBegin`, `LoadData`, `RefreshEnd`.
  void Refresh();
  // Sets the column's header text to its tool tip (the full title) elided to
  // the new width less the room of an icon (or 12 pixels without one).
  void OnHeaderResize(int logicalIndex, int oldSize, int newSize);

 protected:
  void BeginRefresh();
  void EndRefresh();
  // Clears the model when it has rows, opens a model reset and rebuilds the
  // header; the derived model fills its rows before `EndReset`.
  void BeginReset();
  void EndReset();
  void MarkResetPending();
  bool IsResetPending() const;

 private slots:
  // Connected first to `RefreshEnd`, so it runs before the views' slots: a
  // refresh ends with nothing counted as checked.
  void OnRefreshEnd();

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<int> checked_count_{0};
  std::atomic<bool> reset_pending_{false};
  std::atomic<bool> resetting_{false};
  std::atomic<bool> refreshing_{false};
};
