// The line edit of the widget family: four looks (text or placeholder,
// with or without error) in two border shapes, the full text kept in the
// tool tip while an elided copy shows out of focus, no context menu, and a
// read-only mode of its own that lets only Left, Right, Home and End act.
#pragma once

#include <QLineEdit>
#include <QString>

#include "KorvaWidgetExport.h"
#include "ui_utils/ContextMenuEventFilter.h"

class KORVA_WIDGET_EXPORT KorvaLineEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(Status editStatus READ EditStatus WRITE SetEditStatus)
  Q_PROPERTY(Mode mode READ LineEditMode WRITE SetLineEditMode)
  Q_PROPERTY(bool readOnly READ ReadOnly WRITE SetReadOnly)
  Q_PROPERTY(int textLeftMargin READ TextLeftMargin WRITE SetTextLeftMargin)

 public:
  enum Status { MSG = 0, MSG_ERROR = 1, PLACEHOLDER = 2, PLACEHOLDER_ERROR = 3 };
  Q_ENUM(Status)
  enum Mode { UNDER_LINE = 0, RADIUS_BORDER = 1 };
  Q_ENUM(Mode)

  explicit KorvaLineEdit(QWidget* parent = nullptr);
  ~KorvaLineEdit() override;

  Status EditStatus() const;
  Mode LineEditMode() const;
  bool ReadOnly() const;
  int TextLeftMargin() const;
  // The full text (the tool tip), whatever the field shows.
  QString Text() const;
  // Re-applies the look, also for the current mode.
  void SetLineEditMode(Mode mode);
  // A negative margin is ignored.
  void SetTextLeftMargin(int margin);

 public slots:
  // The same status again changes nothing.
  void SetEditStatus(Status status);
  void SetReadOnly(bool flag);
  // Keeps the full text and shows it elided to the field.
  void SetText(const QString& text);
  // With `keepErrorFlag` the error look survives text changes until
  // `SetError(false)`.
  void SetError(bool errorFlag = true, bool keepErrorFlag = false);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private slots:
  void OnTextChanged(const QString& text);

 private:
  void RefreshStyle();

  Status edit_status_ = PLACEHOLDER;
  Mode mode_ = RADIUS_BORDER;
  bool read_only_ = false;
  bool keep_error_ = false;
  int text_left_margin_ = 10;
  ContextMenuEventFilter context_menu_filter_;
};
