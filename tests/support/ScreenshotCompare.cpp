#include "support/ScreenshotCompare.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace {

QString OutputFolder() {
  const QString chosen = qEnvironmentVariable("KORVA_SCREENSHOT_OUT");
  const QString folder = chosen.isEmpty() ? QDir::tempPath() + "/korva-screenshots" : chosen;
  QDir().mkpath(folder);
  return folder;
}

bool Updating() { return qEnvironmentVariable("KORVA_UPDATE_REFERENCES") == "1"; }

int ChannelDistance(QRgb a, QRgb b) {
  const int dr = std::abs(qRed(a) - qRed(b));
  const int dg = std::abs(qGreen(a) - qGreen(b));
  const int db = std::abs(qBlue(a) - qBlue(b));
  const int da = std::abs(qAlpha(a) - qAlpha(b));
  return std::max(std::max(dr, dg), std::max(db, da));
}

}  // namespace

testing::AssertionResult MatchesReference(QWidget* widget, const QString& reference_path,
                                          int tolerance, double max_differing) {
  if (widget == nullptr) return testing::AssertionFailure() << "no widget";
  return MatchesReference(widget->grab().toImage(), reference_path, tolerance, max_differing);
}

testing::AssertionResult MatchesReference(const QImage& grabbed, const QString& reference_path,
                                          int tolerance, double max_differing) {
  const QImage actual = grabbed.convertToFormat(QImage::Format_ARGB32);
  const QString name = QFileInfo(reference_path).completeBaseName();
  const QString actual_path = OutputFolder() + "/" + name + ".actual.png";

  QImage reference(reference_path);
  if (reference.isNull() && Updating()) {
    actual.save(reference_path);
    return testing::AssertionSuccess();
  }
  if (reference.isNull()) {
    actual.save(actual_path);
    return testing::AssertionFailure() << "no reference " << reference_path.toStdString()
                                       << "; the grab is " << actual_path.toStdString();
  }
  reference = reference.convertToFormat(QImage::Format_ARGB32);
  if (reference.size() != actual.size()) {
    if (Updating()) {
      actual.save(reference_path);
      return testing::AssertionSuccess();
    }
    actual.save(actual_path);
    return testing::AssertionFailure()
           << "size " << actual.width() << "x" << actual.height() << " differs from the reference's "
           << reference.width() << "x" << reference.height() << "; the grab is "
           << actual_path.toStdString();
  }

  QImage diff(actual.size(), QImage::Format_ARGB32);
  long differing = 0;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb a = actual.pixel(x, y);
      if (ChannelDistance(a, reference.pixel(x, y)) > tolerance) {
        ++differing;
        diff.setPixel(x, y, qRgb(255, 0, 0));
      } else {
        const int grey = 192 + qGray(a) / 4;
        diff.setPixel(x, y, qRgb(grey, grey, grey));
      }
    }
  }
  const long allowed = static_cast<long>(max_differing * actual.width() * actual.height());
  if (differing <= allowed) return testing::AssertionSuccess();
  if (Updating()) {
    actual.save(reference_path);
    return testing::AssertionSuccess();
  }
  const QString diff_path = OutputFolder() + "/" + name + ".diff.png";
  actual.save(actual_path);
  diff.save(diff_path);
  return testing::AssertionFailure() << differing << " pixels differ from "
                                     << reference_path.toStdString() << " (at most " << allowed
                                     << " may); the grab is " << actual_path.toStdString()
                                     << ", the difference " << diff_path.toStdString();
}
