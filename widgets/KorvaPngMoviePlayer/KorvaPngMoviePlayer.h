// Plays an animation of numbered PNG files (<name>_1.png, <name>_2.png, …)
// on a timer, stretched to the label.
#pragma once

#include <QLabel>
#include <QString>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaPngMoviePlayer : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString imgName READ ImgName WRITE SetImgName)
  Q_PROPERTY(int imgCount READ ImgCount WRITE SetImgCount)
  Q_PROPERTY(int refreshInterval READ RefreshInterval WRITE SetRefreshInterval)

 public:
  explicit KorvaPngMoviePlayer(QWidget* parent = nullptr);
  ~KorvaPngMoviePlayer() override;

  // Name, frame count and interval at once; shows the first frame.
  void SetImg(const QString& name, int count, int interval);
  void SetImgName(const QString& name);
  void SetImgCount(int count);
  // Takes effect at the next Start.
  void SetRefreshInterval(int interval);
  QString ImgName() const;
  int ImgCount() const;
  int RefreshInterval() const;
  int CurrentFrame() const;

  // (Re)starts the timer and shows the current frame.
  void Start();
  // Stops and shows the first frame.
  void Stop();
  // Frames from 0 to the count less one; others are refused.
  void JumpToFrame(int frame);

 protected:
  // The next frame, round and round.
  void timerEvent(QTimerEvent* event) override;

 private:
  void UpdateFrame();

  int refresh_interval_ = 50;
  int current_frame_ = 0;
  int timer_id_ = 0;
  QString img_name_;
  int img_count_ = 1;
};
