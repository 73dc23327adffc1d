#include "KorvaProgressBar.h"

#include <QMap>
#include <QResizeEvent>

const QString KorvaProgressBar::NORMAL_BAR_COLOR = "#0067D1";
const QString KorvaProgressBar::SUCCESS_BAR_COLOR = "#2BA768";
const QString KorvaProgressBar::WRONG_BAR_COLOR = "#EE504C";

namespace {

// The chunk colour of each status; an unknown status is added with an
// empty colour.
QMap<KorvaProgressBar::ProgressStatus, QString>& BarColors() {
  static QMap<KorvaProgressBar::ProgressStatus, QString> colors{
      {KorvaProgressBar::Normal, KorvaProgressBar::NORMAL_BAR_COLOR},
      {KorvaProgressBar::Success, KorvaProgressBar::SUCCESS_BAR_COLOR},
      {KorvaProgressBar::Wrong, KorvaProgressBar::WRONG_BAR_COLOR}};
  return colors;
}

}  // namespace

KorvaProgressBar::KorvaProgressBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
}

KorvaProgressBar::~KorvaProgressBar() = default;

KorvaProgressBar::ProgressStatus KorvaProgressBar::Status() const { return status_; }

void KorvaProgressBar::SetStatus(ProgressStatus status) {
  status_ = status;
  setStyleSheet(GetStyleSheet(height()));
  update();
}

void KorvaProgressBar::resizeEvent(QResizeEvent* event) {
  setStyleSheet(GetStyleSheet(event->size().height()));
}

QString KorvaProgressBar::GetStyleSheet(int height) {
  const QString radius = QString::number(height / 2);
  return QString(
             "QProgressBar{\n\tborder-radius: %1px;\n\tbackground: #E8E8E8;\n}\n"
             "QProgressBar::chunk {\n\tborder-radius: %1px;\n\tbackground: %2;\n}")
      .arg(radius, BarColors()[status_]);
}
