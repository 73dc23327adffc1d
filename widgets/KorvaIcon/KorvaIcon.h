// Shows one image from a path, stretched to the label: a still image as a
// pixmap, or an animated GIF or WebP through a movie that rests on its
// first frame until started.
#pragma once

#include <QLabel>
#include <QMovie>
#include <QString>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaIcon : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString imgPath READ ImgPath WRITE SetImgPath)

 public:
  explicit KorvaIcon(QWidget* parent = nullptr);
  ~KorvaIcon() override;

  QString ImgPath() const;
  // A path ending in "gif" or "webp" (case-sensitive) is animated.
  void SetImgPath(const QString& path);
  // Plays an animated image; a still one stays.
  void Start();
  // Stops and returns to frame 0.
  void Stop();
  int GetFrameIndex();
  void SetFrameIndex(int index);

 protected:
  // An animated image shows its first frame from the first paint on.
  void paintEvent(QPaintEvent* event) override;

 private:
  void InitDynamicImageFirstFrame();

  QString img_path_;
  QMovie* movie_;
  bool first_frame_inited_ = false;
  bool dynamic_image_ = true;
};
