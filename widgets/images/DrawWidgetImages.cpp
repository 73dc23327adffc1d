// Draws the images of the widget libraries and of the user interface's
// bundle into <root>/widgets/<widget>/img/ and <root>/ui/resources/img/, the
// layout of the source tree:
//   korva_draw_widget_images <root>
// Run it on the source tree after changing a drawing, and review the
// pictures.
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QString>
#include <QTransform>
#include <QVector>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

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

// A chevron pointing down or up: the right-pointing one turned a quarter.
QImage VerticalChevron(int size, const QColor& colour, bool down) {
  return Chevron(size, colour, false).transformed(QTransform().rotate(down ? 90 : -90));
}

// A thin vertical grey line in the middle of a header section's icon.
QImage Separator() {
  QImage image = Transparent(22, 41);
  Paint(image, [](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(10, 10, 2, 21), QColor(0xC8, 0xC8, 0xC8));
  });
  return image;
}

// The empty-table prompt: the grey outline of an empty tray with three
// short rays above it.
QImage TablePrompt() {
  QImage image = Transparent(80, 72);
  Paint(image, [](QPainter& p) {
    p.setPen(RoundPen(QColor(0xBB, 0xBB, 0xBB), 2.5));
    p.drawPolyline(QPolygonF({QPointF(8, 44), QPointF(20, 30), QPointF(60, 30), QPointF(72, 44)}));
    p.drawRoundedRect(QRectF(8, 44, 64, 22), 3, 3);
    p.drawPolyline(QPolygonF({QPointF(8, 44), QPointF(28, 44), QPointF(32, 52), QPointF(48, 52),
                              QPointF(52, 44), QPointF(72, 44)}));
    p.drawLine(QPointF(40, 6), QPointF(40, 20));
    p.drawLine(QPointF(22, 11), QPointF(28, 22));
    p.drawLine(QPointF(58, 11), QPointF(52, 22));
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

// The main window's navigation column: a pale blue wash, lighter below.
QImage NavigationBackground() {
  QImage image(140, 600, QImage::Format_RGB32);
  Paint(image, [](QPainter& p) {
    QLinearGradient wash(0, 0, 0, 600);
    wash.setColorAt(0, QColor(0xE4, 0xEE, 0xFB));
    wash.setColorAt(1, QColor(0xF3, 0xF7, 0xFD));
    p.fillRect(QRect(0, 0, 140, 600), wash);
  });
  return image;
}

// The main window's content area: white with a faint blue glow top right.
QImage ContentBackground() {
  QImage image(780, 600, QImage::Format_RGB32);
  Paint(image, [](QPainter& p) {
    p.fillRect(QRect(0, 0, 780, 600), Qt::white);
    QRadialGradient glow(QPointF(780, 0), 420);
    glow.setColorAt(0, QColor(0xEA, 0xF2, 0xFD));
    glow.setColorAt(1, Qt::white);
    p.fillRect(QRect(0, 0, 780, 600), glow);
  });
  return image;
}

// A gear: a toothed ring round a hole.
QImage Gear(int size, const QColor& colour) {
  QImage image = Transparent(size, size);
  Paint(image, [size, &colour](QPainter& p) {
    const QPointF centre(size / 2.0, size / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (int tooth = 0; tooth < 8; ++tooth) {
      p.save();
      p.translate(centre);
      p.rotate(tooth * 45.0);
      p.drawRoundedRect(QRectF(-size * 0.09, -size * 0.46, size * 0.18, size * 0.2), 1.5, 1.5);
      p.restore();
    }
    QPainterPath ring;
    ring.addEllipse(centre, size * 0.33, size * 0.33);
    ring.addEllipse(centre, size * 0.13, size * 0.13);
    p.drawPath(ring);
  });
  return image;
}

// Three horizontal bars.
QImage MenuBars(int size, const QColor& colour) {
  QImage image = Transparent(size, size);
  Paint(image, [size, &colour](QPainter& p) {
    p.setPen(RoundPen(colour, size / 12.0));
    for (double y : {0.25, 0.5, 0.75}) {
      p.drawLine(QPointF(size * 0.14, size * y), QPointF(size * 0.86, size * y));
    }
  });
  return image;
}

// The loading animation: eight dots on a circle, the brightest one moving
// round a step a frame.
QVector<QImage> LoadingFrames() {
  QVector<QImage> frames;
  for (int frame = 0; frame < 8; ++frame) {
    QImage image(72, 72, QImage::Format_ARGB32);
    image.fill(Qt::white);
    Paint(image, [frame](QPainter& p) {
      p.setPen(Qt::NoPen);
      for (int dot = 0; dot < 8; ++dot) {
        const int age = (frame - dot + 8) % 8;
        QColor colour = kAccent;
        colour.setAlpha(255 - age * 28);
        p.setBrush(colour);
        p.save();
        p.translate(36, 36);
        p.rotate(dot * 45.0);
        p.drawEllipse(QPointF(0, -24), 5.5, 5.5);
        p.restore();
      }
    });
    frames << image;
  }
  return frames;
}

// An animated GIF (looping, 100 ms a frame) of opaque frames on white, in
// 16 shades between white (transparent) and the accent blue. The image data
// is written as LZW literals with a clear code every 250, which every
// decoder reads and needs no compression tables here.
QByteArray Gif(const QVector<QImage>& frames) {
  const int width = frames.first().width();
  const int height = frames.first().height();
  QByteArray out("GIF89a");
  auto u16 = [&out](int v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
  };
  u16(width);
  u16(height);
  out.append(static_cast<char>(0xF7));  // global table of 256 entries
  out.append('\0');
  out.append('\0');
  for (int i = 0; i < 256; ++i) {
    const int shade = std::min(i, 15);
    const auto mix = [shade](int accent) { return 255 - (255 - accent) * shade / 15; };
    out.append(static_cast<char>(mix(kAccent.red())));
    out.append(static_cast<char>(mix(kAccent.green())));
    out.append(static_cast<char>(mix(kAccent.blue())));
  }
  out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (const QImage& frame : frames) {
    out.append("\x21\xF9\x04\x09", 4);  // restore to background, transparent index
    u16(10);                               // 100 ms
    out.append('\0');                      // index 0 is transparent
    out.append('\0');
    out.append(',');
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    out.append('\0');
    out.append(static_cast<char>(8));  // LZW minimum code size
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int bit_count = 0;
    auto code = [&](int value) {
      bits |= static_cast<uint32_t>(value) << bit_count;
      bit_count += 9;
      while (bit_count >= 8) {
        bytes.push_back(static_cast<uint8_t>(bits & 0xFF));
        bits >>= 8;
        bit_count -= 8;
      }
    };
    int since_clear = 0;
    code(256);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (since_clear == 250) {
          code(256);
          since_clear = 0;
        }
        // The blue channel runs from 255 (white) down to the accent's.
        const int blue = qBlue(frame.pixel(x, y));
        code((255 - blue) * 15 / (255 - kAccent.blue()));
        ++since_clear;
      }
    }
    code(257);
    if (bit_count > 0) bytes.push_back(static_cast<uint8_t>(bits & 0xFF));
    for (size_t i = 0; i < bytes.size(); i += 255) {
      const size_t n = std::min<size_t>(255, bytes.size() - i);
      out.append(static_cast<char>(n));
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<int>(n));
    }
    out.append('\0');
  }
  out.append(';');
  return out;
}

// The tray's and the dialogs' images: status shields, menu glyphs and the
// round message icons, drawn on a grid of 100 units scaled to the image.
QImage Scaled(int width, int height, const std::function<void(QPainter&)>& draw) {
  QImage image = Transparent(width, height);
  Paint(image, [&](QPainter& p) {
    p.scale(width / 100.0, height / 100.0);
    draw(p);
  });
  return image;
}

// The logo's shield in `colour`, with a tick when `tick` is set and a
// small clock dot otherwise.
QImage StatusShield(int width, int height, const QColor& colour, bool tick) {
  return Scaled(width, height, [&](QPainter& p) {
    QPainterPath shield;
    shield.moveTo(50, 6);
    shield.lineTo(88, 19);
    shield.cubicTo(88, 58, 74, 80, 50, 94);
    shield.cubicTo(26, 80, 12, 58, 12, 19);
    shield.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(shield);
    p.setPen(RoundPen(Qt::white, 8));
    if (tick) {
      p.drawPolyline(QPolygonF({QPointF(33, 50), QPointF(45, 62), QPointF(68, 38)}));
    } else {
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(50, 48), 18, 18);
      p.drawPolyline(QPolygonF({QPointF(50, 38), QPointF(50, 48), QPointF(58, 54)}));
    }
  });
}

// A round badge in `colour` with a white mark.
QImage Badge(int size, const QColor& colour, const std::function<void(QPainter&)>& mark) {
  return Scaled(size, size, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(4, 4, 92, 92));
    p.setPen(RoundPen(Qt::white, 10));
    mark(p);
  });
}

void ExclamationMark(QPainter& p) {
  p.drawLine(QPointF(50, 26), QPointF(50, 56));
  p.drawPoint(QPointF(50, 74));
}

void InfoMark(QPainter& p) {
  p.drawPoint(QPointF(50, 28));
  p.drawLine(QPointF(50, 46), QPointF(50, 74));
}

// The main window menu's item glyphs, in the text colour.
QImage MenuGlyph(int size, const std::function<void(QPainter&)>& draw) {
  return Scaled(size, size, [&](QPainter& p) {
    p.setPen(RoundPen(kText, 7));
    p.setBrush(Qt::NoBrush);
    draw(p);
  });
}

// A flag-like disc: horizontal bands of the given colours, top to bottom.
QImage BandDisc(int size, const std::vector<QColor>& bands) {
  return Scaled(size, size, [&](QPainter& p) {
    QPainterPath disc;
    disc.addEllipse(QRectF(6, 6, 88, 88));
    p.setClipPath(disc);
    p.setPen(Qt::NoPen);
    const double height = 88.0 / static_cast<double>(bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
      p.setBrush(bands[i]);
      p.drawRect(QRectF(6, 6 + height * static_cast<double>(i), 88, height + 1));
    }
  });
}

// A window outline in the text colour: the main-window item.
QImage WindowGlyph(int size) {
  return Scaled(size, size, [](QPainter& p) {
    p.setPen(RoundPen(kText, 6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(14, 20, 72, 60), 8, 8);
    p.drawLine(QPointF(14, 36), QPointF(86, 36));
  });
}

// A small floating panel, with a slash when it is to be hidden.
QImage PanelGlyph(int size, bool slashed) {
  return Scaled(size, size, [&](QPainter& p) {
    p.setPen(RoundPen(kAccent, 6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(18, 28, 64, 44), 10, 10);
    p.drawLine(QPointF(32, 50), QPointF(68, 50));
    if (slashed) p.drawLine(QPointF(16, 16), QPointF(84, 84));
  });
}

void TickMark(QPainter& p) {
  p.drawPolyline(QPolygonF({QPointF(28, 52), QPointF(44, 66), QPointF(72, 36)}));
}

void CrossMark(QPainter& p) {
  p.drawLine(QPointF(34, 34), QPointF(66, 66));
  p.drawLine(QPointF(66, 34), QPointF(34, 66));
}

// The diagnostic tools window's pictures.

// A grey ring: an item not yet diagnosed.
QImage WaitingRing(int size) {
  return Scaled(size, size, [](QPainter& p) {
    p.setPen(RoundPen(QColor(0xAE, 0xAE, 0xAE), 10));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(10, 10, 80, 80));
  });
}

// A wash of pale blue fading to white downwards.
QImage TopBackground() {
  QImage image(1024, 165, QImage::Format_RGB32);
  Paint(image, [](QPainter& p) {
    QLinearGradient wash(0, 0, 0, 165);
    wash.setColorAt(0, QColor(0xE4, 0xEE, 0xFB));
    wash.setColorAt(1, Qt::white);
    p.fillRect(QRect(0, 0, 1024, 165), wash);
  });
  return image;
}

// The white triangle under the selected tab.
QImage WhiteTriangle() {
  QImage image = Transparent(48, 34);
  Paint(image, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(24, 2), QPointF(46, 34), QPointF(2, 34)}));
  });
  return image;
}

// An empty tray: the content area before any list arrived.
QImage NoData() {
  return Scaled(200, 160, [](QPainter& p) {
    p.setPen(RoundPen(QColor(0xD6, 0xE4, 0xF5), 3));
    p.setBrush(QColor(0xF3, 0xF7, 0xFD));
    p.drawRoundedRect(QRectF(22, 40, 56, 34), 4, 4);
    p.drawLine(QPointF(22, 56), QPointF(40, 56));
    p.drawLine(QPointF(60, 56), QPointF(78, 56));
  });
}

// A circular arrow: the form's placeholder of the tab icons.
QImage RestartArrow(int size) {
  return Scaled(size, size, [](QPainter& p) {
    p.setPen(RoundPen(kAccent, 8));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(18, 18, 64, 64), 60 * 16, 300 * 16);
    p.drawPolyline(QPolygonF({QPointF(62, 14), QPointF(68, 24), QPointF(56, 30)}));
  });
}

enum class TabGlyph { Client, Network, Server };

// A tab icon: the glyph white on a disc of `colour` when selected, in
// `colour` inside a ring of it otherwise.
QImage TabIcon(int size, TabGlyph glyph, const QColor& colour, bool selected) {
  return Scaled(size, size, [&](QPainter& p) {
    p.setBrush(selected ? QBrush(colour) : QBrush(Qt::NoBrush));
    p.setPen(selected ? QPen(Qt::NoPen) : RoundPen(colour, 5));
    p.drawEllipse(QRectF(5, 5, 90, 90));
    p.setPen(RoundPen(selected ? QColor(Qt::white) : colour, 6));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
      case TabGlyph::Client:
        p.drawRoundedRect(QRectF(28, 30, 44, 30), 4, 4);
        p.drawLine(QPointF(40, 72), QPointF(60, 72));
        p.drawLine(QPointF(50, 60), QPointF(50, 72));
        break;
      case TabGlyph::Network:
        p.drawEllipse(QRectF(27, 27, 46, 46));
        p.drawEllipse(QRectF(40, 27, 20, 46));
        p.drawLine(QPointF(27, 50), QPointF(73, 50));
        break;
      case TabGlyph::Server:
        p.drawRoundedRect(QRectF(30, 28, 40, 18), 3, 3);
        p.drawRoundedRect(QRectF(30, 54, 40, 18), 3, 3);
        p.drawPoint(QPointF(60, 37));
        p.drawPoint(QPointF(60, 63));
        break;
    }
  });
}

bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
    return false;
  }
  return true;
}

// <root>/<folder>/<name>, where folder is "widgets/<widget>/img" for a
// widget name, or the given path when it holds a "/".
bool Save(const QString& root, const QString& widget, const QString& name, const QImage& image) {
  const QString folder = root + (widget.contains('/') ? "/" + widget : "/widgets/" + widget + "/img");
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
    std::fprintf(stderr, "usage: %s <source root>\n", argv[0]);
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

  ok &= Save(root, "KorvaComboBox", "down_arrow.png", VerticalChevron(24, kText, true));
  ok &= Save(root, "KorvaComboBox", "up_arrow.png", VerticalChevron(24, kText, false));
  ok &= Save(root, "KorvaComboBox", "down_arrow_disable.png", VerticalChevron(48, light_grey, true));
  ok &= Save(root, "KorvaComboBox", "up_arrow_disable.png", VerticalChevron(48, light_grey, false));

  ok &= Save(root, "KorvaTableView", "separator.png", Separator());
  ok &= Save(root, "KorvaTableWidget", "table_prompt.png", TablePrompt());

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

  // The user interface's own bundle.
  ok &= Save(root, "ui/resources/img", "ico.png", Logo());
  ok &= Save(root, "ui/resources/img", "menu.png", NavigationBackground());
  ok &= Save(root, "ui/resources/img", "bg.png", ContentBackground());
  ok &= Save(root, "ui/resources/img", "setting_icon.png", Gear(40, kText));
  ok &= Save(root, "ui/resources/img", "menu_icon.png", MenuBars(36, kText));
  // The main window menu's items and language entries.
  const auto save_glyph = [&](const char* name, const std::function<void(QPainter&)>& draw) {
    return Save(root, "ui/resources/img", name, MenuGlyph(32, draw));
  };
  ok &= save_glyph("menu_icon_asset_registration.png", [](QPainter& p) {
    p.drawRoundedRect(QRectF(18, 22, 64, 44), 6, 6);
    p.drawLine(QPointF(38, 80), QPointF(62, 80));
    p.drawPolyline(QPolygonF({QPointF(38, 44), QPointF(48, 54), QPointF(64, 36)}));
  });
  ok &= save_glyph("menu_icon_log_center.png", [](QPainter& p) {
    p.drawRoundedRect(QRectF(22, 14, 56, 72), 6, 6);
    for (double y : {36.0, 52.0, 68.0}) p.drawLine(QPointF(36, y), QPointF(64, y));
  });
  ok &= save_glyph("menu_icon_diagnostic_tool.png", [](QPainter& p) {
    p.drawEllipse(QRectF(18, 18, 46, 46));
    p.drawLine(QPointF(58, 58), QPointF(82, 82));
    p.drawPolyline(QPolygonF({QPointF(28, 42), QPointF(36, 42), QPointF(41, 32), QPointF(47, 50),
                              QPointF(52, 42), QPointF(56, 42)}));
  });
  ok &= save_glyph("menu_icon_collect_log.png", [](QPainter& p) {
    p.drawLine(QPointF(50, 16), QPointF(50, 60));
    p.drawPolyline(QPolygonF({QPointF(34, 46), QPointF(50, 62), QPointF(66, 46)}));
    p.drawPolyline(QPolygonF({QPointF(18, 62), QPointF(18, 82), QPointF(82, 82), QPointF(82, 62)}));
  });
  ok &= save_glyph("international_icon.png", [](QPainter& p) {
    p.drawEllipse(QRectF(16, 16, 68, 68));
    p.drawEllipse(QRectF(36, 16, 28, 68));
    p.drawLine(QPointF(16, 50), QPointF(84, 50));
  });
  ok &= save_glyph("doc.png", [](QPainter& p) {
    p.drawPolygon(QPolygonF({QPointF(24, 14), QPointF(62, 14), QPointF(76, 28), QPointF(76, 86),
                             QPointF(24, 86)}));
    for (double y : {44.0, 58.0, 72.0}) p.drawLine(QPointF(36, y), QPointF(64, y));
  });
  ok &= save_glyph("menu_icon_contact_admin.png", [](QPainter& p) {
    p.drawEllipse(QRectF(36, 16, 28, 28));
    p.drawArc(QRectF(22, 52, 56, 56), 0, 180 * 16);
  });
  ok &= Save(root, "ui/resources/img", "zh_icon.png",
             BandDisc(32, {QColor(0xDE, 0x29, 0x10), QColor(0xDE, 0x29, 0x10)}));
  ok &= Save(root, "ui/resources/img", "en_icon.png",
             BandDisc(32, {QColor(0x01, 0x21, 0x69), Qt::white, QColor(0xC8, 0x10, 0x2E)}));
  ok &= Save(root, "ui/resources/img", "es_icon.png",
             BandDisc(32, {QColor(0xAA, 0x15, 0x1B), QColor(0xF1, 0xBF, 0x00), QColor(0xF1, 0xBF, 0x00),
                           QColor(0xAA, 0x15, 0x1B)}));
  QDir().mkpath(root + "/ui/resources/img/gif");
  ok &= Write(root + "/ui/resources/img/gif/loading.gif", Gif(LoadingFrames()));
  // The tray's menu and status icons and the dialogs' message icons.
  const QColor grey(0x93, 0x93, 0x93);
  const QColor red(0xE3, 0x4D, 0x59);
  const QColor green(0x1F, 0xA8, 0x5A);
  const QColor orange(0xF5, 0x9A, 0x23);
  ok &= Save(root, "ui/resources/img", "offline.png", StatusShield(130, 120, grey, false));
  ok &= Save(root, "ui/resources/img", "init.png", StatusShield(128, 128, pale_accent, false));
  ok &= Save(root, "ui/resources/img", "online.png", StatusShield(135, 130, kAccent, true));
  ok &= Save(root, "ui/resources/img", "main_window.png", WindowGlyph(96));
  ok &= Save(root, "ui/resources/img", "about.png", Badge(94, kAccent, InfoMark));
  ok &= Save(root, "ui/resources/img", "show_net_panel.png", PanelGlyph(96, false));
  ok &= Save(root, "ui/resources/img", "hide_net_panel.png", PanelGlyph(96, true));
  ok &= Save(root, "ui/resources/img", "error.png", Badge(32, red, CrossMark));
  ok &= Save(root, "ui/resources/img", "success.png", Badge(32, green, TickMark));
  ok &= Save(root, "ui/resources/img", "tips.png", Badge(72, kAccent, ExclamationMark));
  ok &= Save(root, "ui/resources/img", "warning.png", Badge(32, orange, ExclamationMark));
  ok &= Save(root, "ui/resources/img", "info_icon.png", Badge(44, kAccent, InfoMark));
  // The diagnostic tools window: row status pictures, form pictures and
  // the tab icons of the three diagnosis types.
  ok &= Save(root, "ui/resources/img", "dfx_waiting.png", WaitingRing(32));
  ok &= Save(root, "ui/resources/img", "dfx_success.png", Badge(32, green, TickMark));
  ok &= Save(root, "ui/resources/img", "dfx_error.png", Badge(32, red, CrossMark));
  ok &= Save(root, "ui/resources/img", "dfx_warning.png", Badge(32, orange, ExclamationMark));
  ok &= Save(root, "ui/resources/img", "detail_info.png", Badge(36, grey, InfoMark));
  ok &= Save(root, "ui/resources/img", "dfx_top_bg.png", TopBackground());
  ok &= Save(root, "ui/resources/img", "triangle_white.png", WhiteTriangle());
  ok &= Save(root, "ui/resources/img", "dfx_none_data.png", NoData());
  ok &= Save(root, "ui/resources/img", "restart.png", RestartArrow(48));
  const QColor tab_red(0xF4, 0x31, 0x46);
  const QColor tab_grey(0xAE, 0xAE, 0xAE);
  const struct {
    const char* set;
    TabGlyph glyph;
  } kTabSets[] = {{"client", TabGlyph::Client},
                  {"network", TabGlyph::Network},
                  {"server", TabGlyph::Server}};
  for (const auto& set : kTabSets) {
    const QString prefix = QString(set.set) + "_";
    ok &= Save(root, "ui/resources/img", prefix + "diagnosing_selected.png",
               TabIcon(48, set.glyph, kAccent, true));
    ok &= Save(root, "ui/resources/img", prefix + "diagnosing_unselected.png",
               TabIcon(48, set.glyph, kAccent, false));
    ok &= Save(root, "ui/resources/img", prefix + "errored_selected.png",
               TabIcon(48, set.glyph, tab_red, true));
    ok &= Save(root, "ui/resources/img", prefix + "errored_unselected.png",
               TabIcon(48, set.glyph, tab_red, false));
    ok &= Save(root, "ui/resources/img", prefix + "undiagnosed_unselected.png",
               TabIcon(48, set.glyph, tab_grey, false));
  }
  return ok ? 0 : 1;
}
