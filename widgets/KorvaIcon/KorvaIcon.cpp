#include "KorvaIcon.h"

#include <QPixmap>

KorvaIcon::KorvaIcon(QWidget* parent) : QLabel(parent), movie_(new QMovie(this)) {
  setStyleSheet("QLabel {background-color: transparent;}");
  setScaledContents(true);
}

KorvaIcon::~KorvaIcon() = default;

QString KorvaIcon::ImgPath() const { return img_path_; }

void KorvaIcon::SetImgPath(const QString& path) {
  img_path_ = path;
  if (path.endsWith("webp") || path.endsWith("gif")) {
    dynamic_image_ = true;
    movie_->setFileName(path);
    movie_->setCacheMode(QMovie::CacheNone);
    setMovie(movie_);
    first_frame_inited_ = false;
  } else {
    dynamic_image_ = false;
    movie_->stop();
    movie_->setFileName(QString());
    setPixmap(QPixmap(path));
  }
  update();
}

void KorvaIcon::Start() {
  if (dynamic_image_) movie_->start();
}

void KorvaIcon::Stop() {
  movie_->stop();
  movie_->jumpToFrame(0);
}

int KorvaIcon::GetFrameIndex() { return movie_->currentFrameNumber(); }

void KorvaIcon::SetFrameIndex(int index) { movie_->jumpToFrame(index); }

void KorvaIcon::paintEvent(QPaintEvent* event) {
  if (dynamic_image_ && !first_frame_inited_) InitDynamicImageFirstFrame();
  QLabel::paintEvent(event);
}

void KorvaIcon::InitDynamicImageFirstFrame() {
  if (first_frame_inited_ || movie_->fileName().isEmpty() ||
      movie_->state() == QMovie::Running) {
    return;
  }
  Start();
  Stop();
  first_frame_inited_ = true;
}
