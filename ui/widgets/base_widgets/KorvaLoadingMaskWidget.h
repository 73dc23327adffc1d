// A translucent white overlay with the animated loading image, shown over
// its parent widget while a model refreshes. `Show` takes the parent's size
// at that moment; the mask sits at the parent's top-left corner.
#pragma once

#include <QWidget>

#include <memory>

class KorvaStandardItemModel;
class QMovie;

namespace Ui {
class KorvaLoadingMaskWidget;
}

class KorvaLoadingMaskWidget : public QWidget {
  Q_OBJECT

 public:
  explicit KorvaLoadingMaskWidget(QWidget* parent = nullptr);
  ~KorvaLoadingMaskWidget() override;

  // The model's refresh shows the mask and its end hides it (queued when
  // the model refreshes on another thread).
  void ConnectModel(KorvaStandardItemModel* model);
  QMovie* Movie() const { return movie_; }

 public slots:
  // Covers the parent and starts the animation; without a parent widget it
  // does nothing.
  void Show();
  void Hide();

 private:
  std::unique_ptr<Ui::KorvaLoadingMaskWidget> ui;
  QMovie* movie_;
};
