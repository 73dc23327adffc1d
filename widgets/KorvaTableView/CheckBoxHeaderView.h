// The horizontal header of a select-all table: a check box over the first
// section. Its disabled state is drawn and filtered (presses and double
// clicks swallowed) while the box stays enabled for Qt, so the keyboard
// still toggles it.
#pragma once

#include <QHeaderView>

class QCheckBox;

class CheckBoxHeaderView : public QHeaderView {
  Q_OBJECT

 public:
  explicit CheckBoxHeaderView(QWidget* parent);
  ~CheckBoxHeaderView() override;

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // The user changed the box.
  void SelectAll(bool isSelect);

 public slots:
  // Sets the box without emitting `SelectAll`.
  void SetCheckBoxState(bool isSelect);
  // Unticks the box and switches its look and click filtering.
  void SetEnabled(bool enabled);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private slots:
  void OnCheckBoxStateChanged(int checkState);

 private:
  QCheckBox* check_box_;
  bool check_box_enabled_ = true;
};
