#include "KorvaPngMoviePlayer.h"

#include <QPixmap>

KorvaPngMoviePlayer::KorvaPngMoviePlayer(QWidget* parent) : QLabel(parent) {
  setStyleSheet("background-color: transparent;");
  setScaledContents(true);
}

KorvaPngMoviePlayer::~KorvaPngMoviePlayer() = default;

void KorvaPngMoviePlayer::SetImg(const QString& name, int count, int interval) {
  img_name_ = name;
  img_count_ = count;
  current_frame_ = 0;
  refresh_interval_ = interval;
  UpdateFrame();
}

void KorvaPngMoviePlayer::SetImgName(const QString& name) {
  img_name_ = name;
  current_frame_ = 0;
  UpdateFrame();
}

void KorvaPngMoviePlayer::SetImgCount(int count) {
  img_count_ = count;
  current_frame_ = 0;
  UpdateFrame();
}

void KorvaPngMoviePlayer::SetRefreshInterval(int interval) { refresh_interval_ = interval; }

QString KorvaPngMoviePlayer::ImgName() const { return img_name_; }
int KorvaPngMoviePlayer::ImgCount() const { return img_count_; }
int KorvaPngMoviePlayer::RefreshInterval() const { return refresh_interval_; }
int KorvaPngMoviePlayer::CurrentFrame() const { return current_frame_; }

void KorvaPngMoviePlayer::Start() {
  if (timer_id_ != 0) killTimer(timer_id_);
  timer_id_ = startTimer(refresh_interval_, Qt::CoarseTimer);
  UpdateFrame();
}

void KorvaPngMoviePlayer::Stop() {
  if (timer_id_ != 0) {
    killTimer(timer_id_);
    timer_id_ = 0;
  }
  current_frame_ = 0;
  UpdateFrame();
}

void KorvaPngMoviePlayer::JumpToFrame(int frame) {
  // A negative frame names no file and would make the timer count from it.
  if (frame < 0 || frame > img_count_ - 1) return;
  current_frame_ = frame;
  UpdateFrame();
}

void KorvaPngMoviePlayer::timerEvent(QTimerEvent*) {
  // Nothing advances without frames (and nothing divides by a count of 0).
  if (img_count_ < 1 || current_frame_ > img_count_ - 1) return;
  current_frame_ = (current_frame_ + 1) % img_count_;
  UpdateFrame();
}

void KorvaPngMoviePlayer::UpdateFrame() {
  setPixmap(QPixmap(QString("%1_%2.png").arg(img_name_).arg(current_frame_ + 1)));
  update();
}
