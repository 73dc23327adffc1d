// Draws the images of the widget libraries into <folder>/<widget>/img/, the
// layout of widgets/ in the source tree:
//   korva_draw_widget_images <folder>
// Run it on widgets/ after changing a drawing, and review the pictures.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QString>

#include <cstdio>
#include <functional>

namespace {

const QColor kAccent(0x00, 0x67, 0xD1);
const QColor kAccentHover(0x00, 0x72, 0xE8);
const QColor kText(0x19, 0x19, 0x19);

QImage Transparent(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

void Paint(QImage& image, const std::function<void(QPainter&)>& draw) {
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter);
}

QPen RoundPen(const QColor& colour, double width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A white tick on a square of `ground`, without alpha.
QImage CheckedBox(int width, int height, const QColor& ground) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(ground);
  Paint(image, [&](QPainter& p) {
    p.setPen(RoundPen(Qt::white, width / 9.0));
    p.drawPolyline(QPolygonF({QPointF(width * 0.24, height * 0.52), QPointF(width * 0.43, height * 0.70),
                              QPointF(width * 0.77, height * 0.32)}));
  });
  return image;
}

// A chevron pointing left or right.
QImage Chevron(int size, const QColor& colour, bool left) {
  QImage image = Transparent(size, size);
  Paint(image, [&](QPainter& p) {
    p.setPen(RoundPen(colour, size / 12.0));
    const double near_x = left ? size * 0.40 : size * 0.60;
    const double far_x = left ? size * 0.60 : size * 0.40;
    p.drawPolyline(QPolygonF({QPointF(far_x, size * 0.28), QPointF(near_x, size * 0.50),
                              QPointF(far_x, size * 0.72)}));
  });
  return image;
}

// A radio indicator: a disc with a ring, and a centre dot when checked.
QImage Radio(const QColor& disc, const QColor& ring, bool dot) {
  QImage image = Transparent(24, 24);
  Paint(image, [&](QPainter& p) {
    p.setPen(QPen(ring, 1.5));
    p.setBrush(disc);
    p.drawEllipse(QRectF(2.75, 2.75, 18.5, 18.5));
    if (dot) {
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(12, 12), 4, 4);
    }
  });
  return image;
}

// A round window button with an optional mark.
QImage RoundButton(const QColor& fill, const std::function<void(QPainter&)>& mark) {
  QImage image = Transparent(24, 24);
  Paint(image, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(1, 1, 22, 22));
    if (mark) mark(p);
  });
  return image;
}

QImage Cross(int size, const QColor& colour, double inset, double width) {
  QImage image = Transparent(size, size);
  Paint(image, [&](QPainter& p) {
    p.setPen(RoundPen(colour, width));
    p.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
    p.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
  });
  return image;
}

QImage Logo() {
  QImage image = Transparent(64, 64);
  Paint(image, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    // A white shield.
    QPainterPath shield;
    shield.moveTo(32, 12);
    shield.lineTo(49, 18);
    shield.cubicTo(49, 36, 43, 46, 32, 53);
    shield.cubicTo(21, 46, 15, 36, 15, 18);
    shield.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(shield);
    p.setPen(RoundPen(kAccent, 4));
    p.drawPolyline(QPolygonF({QPointF(24, 32), QPointF(30, 38), QPointF(41, 26)}));
  });
  return image;
}

bool Save(const QString& root, const QString& widget, const QString& name, const QImage& image) {
  const QString folder = root + "/" + widget + "/img";
  QDir().mkpath(folder);
  const QString path = folder + "/" + name;
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QColor pale_accent(0xB2, 0xD1, 0xF1);
  const QColor light_grey(0xC8, 0xC8, 0xC8);
  bool ok = true;

  ok &= Save(root, "KorvaCheckBox", "checkbox_checked.png", CheckedBox(60, 59, kAccent));
  ok &= Save(root, "KorvaCheckBox", "checkbox_checked_disable.png", CheckedBox(61, 61, pale_accent));

  ok &= Save(root, "KorvaRadioButton", "radio_btn_checked.png", Radio(kAccent, kAccent, true));
  ok &= Save(root, "KorvaRadioButton", "radio_btn_checked_hover.png",
             Radio(kAccentHover, kAccentHover, true));
  ok &= Save(root, "KorvaRadioButton", "radio_btn_unchecked.png", Radio(Qt::white, kText, false));
  ok &= Save(root, "KorvaRadioButton", "radio_btn_unchecked_hover.png",
             Radio(Qt::white, kAccentHover, false));
  QColor half_accent = kAccent;
  half_accent.setAlpha(110);
  ok &= Save(root, "KorvaRadioButton", "radio_btn_checked_disable.png",
             Radio(half_accent, half_accent, true));
  ok &= Save(root, "KorvaRadioButton", "radio_btn_unchecked_disable.png",
             Radio(Qt::white, light_grey, false));

  ok &= Save(root, "KorvaPageButton", "left_arrow.png", Chevron(24, kText, true));
  ok &= Save(root, "KorvaPageButton", "right_arrow.png", Chevron(24, kText, false));
  ok &= Save(root, "KorvaPageButton", "left_arrow_disable.png", Chevron(48, light_grey, true));
  ok &= Save(root, "KorvaPageButton", "right_arrow_disable.png", Chevron(48, light_grey, false));

  ok &= Save(root, "KorvaTitleBar", "logo.png", Logo());
  ok &= Save(root, "KorvaTitleBar", "close.png", Cross(60, kText, 12, 5));
  QImage minimize = Transparent(32, 32);
  Paint(minimize, [](QPainter& p) {
    p.setPen(RoundPen(kText, 3));
    p.drawLine(QPointF(5, 16), QPointF(27, 16));
  });
  ok &= Save(root, "KorvaTitleBar", "minimize.png", minimize);
  ok &= Save(root, "KorvaTitleBar", "macos_close_icon.png",
             RoundButton(QColor(0xFF, 0x5F, 0x57), [](QPainter& p) {
               p.setPen(RoundPen(Qt::white, 2));
               p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
               p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
             }));
  ok &= Save(root, "KorvaTitleBar", "macos_minimize_icon.png",
             RoundButton(QColor(0xFE, 0xBC, 0x2E), [](QPainter& p) {
               p.setPen(RoundPen(QColor(0x5A, 0x3E, 0x00), 2));
               p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
             }));
  ok &= Save(root, "KorvaTitleBar", "macos_disable_icon.png",
             RoundButton(QColor(0xD9, 0xD9, 0xD9), nullptr));
  return ok ? 0 : 1;
}
