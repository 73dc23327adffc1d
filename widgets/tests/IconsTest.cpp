// The picture widgets: KorvaIcon (still and animated images) and
// KorvaPngMoviePlayer (numbered PNG frames).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMovie>
#include <QTest>
#include <QTimerEvent>
#include <QtEndian>

#include <string>

#include "KorvaIcon.h"
#include "KorvaPngMoviePlayer.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"

namespace {

const QString kGif = KORVA_SOURCE_ROOT "/ui/resources/img/gif/loading.gif";

TEST(KorvaIconTest, GifRestsOnItsFirstFrameUntilStarted) {
  EnsureQtApp();
  KorvaIcon icon;
  icon.resize(72, 72);
  icon.SetImgPath(kGif);
  ASSERT_NE(icon.movie(), nullptr);
  icon.grab();  // the first paint
  EXPECT_EQ(icon.GetFrameIndex(), 0);
  EXPECT_EQ(icon.movie()->state(), QMovie::NotRunning);
  QTest::qWait(300);
  EXPECT_EQ(icon.GetFrameIndex(), 0);

  icon.Start();
  EXPECT_EQ(icon.movie()->state(), QMovie::Running);
  QTRY_VERIFY_WITH_TIMEOUT(icon.GetFrameIndex() > 0, 10000);
  icon.Stop();
  EXPECT_EQ(icon.GetFrameIndex(), 0);
  EXPECT_EQ(icon.movie()->state(), QMovie::NotRunning);
  icon.SetFrameIndex(1);
  EXPECT_EQ(icon.GetFrameIndex(), 1);
}

TEST(KorvaIconTest, SuffixDecidesStillOrAnimated) {
  EnsureQtApp();
  struct Case {
    const char* path;
    bool animated;
  };
  for (const Case& c : {Case{"/tmp/a.GIF", false}, Case{"/tmp/a.png", false},
                        Case{"/tmp/axgif", true}, Case{"/tmp/a.gif", true},
                        Case{"/tmp/a.webp", true}, Case{"/tmp/a.WEBP", false}}) {
    SCOPED_TRACE(c.path);
    KorvaIcon icon;
    icon.SetImgPath(c.path);
    EXPECT_EQ(icon.ImgPath(), c.path);
    EXPECT_EQ(icon.movie() != nullptr, c.animated);
    icon.Start();  // a still image does not start
    EXPECT_EQ(icon.findChild<QMovie*>()->fileName().isEmpty(), !c.animated);
    if (!c.animated) {
      EXPECT_EQ(icon.findChild<QMovie*>()->state(), QMovie::NotRunning);
    }
    icon.Stop();
  }
}

// A lossless still WebP of one colour, written by Qt's image plug-in.
QByteArray StillWebp(const QColor& colour) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(colour);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "webp");
  writer.setQuality(100);
  return writer.write(image) ? buffer.data() : QByteArray();
}

QByteArray Le(quint32 value, int bytes) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

QByteArray Chunk(const char* tag, const QByteArray& payload) {
  QByteArray out = QByteArray(tag, 4) + Le(payload.size(), 4) + payload;
  if (payload.size() % 2 != 0) out.append('\0');
  return out;
}

// An animated WebP of frames of the given colours (100 ms each), built from
// the bitstream chunks of still WebP files.
QByteArray AnimatedWebp(const QList<QColor>& colours) {
  QByteArray frames;
  for (const QColor& colour : colours) {
    const QByteArray still = StillWebp(colour);
    if (still.size() < 20) return {};
    // The still file: "RIFF" size "WEBP", then its bitstream chunk(s).
    const QByteArray bitstream = still.mid(12);
    frames += Chunk("ANMF", Le(0, 3) + Le(0, 3) + Le(15, 3) + Le(15, 3) + Le(100, 3) +
                                QByteArray(1, '\0') + bitstream);
  }
  const QByteArray vp8x = Chunk("VP8X", QByteArray(1, 0x02) + Le(0, 3) + Le(15, 3) + Le(15, 3));
  const QByteArray anim = Chunk("ANIM", Le(0xFFFFFFFF, 4) + Le(0, 2));
  const QByteArray body = QByteArray("WEBP") + vp8x + anim + frames;
  return QByteArray("RIFF") + Le(body.size(), 4) + body;
}

TEST(KorvaIconTest, AnimatedWebpPlays) {
  EnsureQtApp();
  TempDir dir;
  const QString path = QString::fromStdString(dir.path()) + "/anim.webp";
  {
    QFile file(path);
    const QByteArray bytes = AnimatedWebp({Qt::red, Qt::green, Qt::blue});
    ASSERT_FALSE(bytes.isEmpty()) << "the webp image plug-in cannot write";
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  KorvaIcon icon;
  icon.resize(16, 16);
  icon.SetImgPath(path);
  icon.grab();
  EXPECT_EQ(icon.GetFrameIndex(), 0);
  EXPECT_GE(icon.movie()->frameCount(), 3);
  icon.Start();
  QTRY_VERIFY_WITH_TIMEOUT(icon.GetFrameIndex() == 2, 10000);
  icon.Stop();
}

class PngFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    name_ = QString::fromStdString(dir_.path()) + "/N";
    int i = 1;
    for (const QColor& colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
      QImage frame(8, 8, QImage::Format_RGB32);
      frame.fill(colour);
      ASSERT_TRUE(frame.save(QString("%1_%2.png").arg(name_).arg(i++)));
    }
  }

  // 1 to 3 for the frame shown, 0 for none.
  int Shown(const KorvaPngMoviePlayer& player) const {
    const QPixmap pixmap = player.pixmap(Qt::ReturnByValue);
    if (pixmap.isNull()) return 0;
    const QColor c = pixmap.toImage().pixelColor(0, 0);
    return c == Qt::red ? 1 : c == Qt::green ? 2 : c == Qt::blue ? 3 : -1;
  }

  static void TimerTick(KorvaPngMoviePlayer& player) {
    QTimerEvent event(0);
    QCoreApplication::sendEvent(&player, &event);
  }

  TempDir dir_;
  QString name_;
};

TEST_F(PngFrames, PlaysRoundAndStopShowsTheFirst) {
  KorvaPngMoviePlayer player;
  EXPECT_EQ(Shown(player), 0);
  player.SetImg(name_, 3, 100);
  EXPECT_EQ(player.RefreshInterval(), 100);
  player.Start();
  EXPECT_EQ(Shown(player), 1);
  std::vector<int> shown;
  for (int i = 0; i < 3; ++i) {
    TimerTick(player);
    shown.push_back(Shown(player));
  }
  EXPECT_EQ(shown, std::vector<int>({2, 3, 1}));
  TimerTick(player);
  player.Stop();
  EXPECT_EQ(Shown(player), 1);
  EXPECT_EQ(player.CurrentFrame(), 0);
}

TEST_F(PngFrames, JumpToFrame) {
  KorvaPngMoviePlayer player;
  player.SetImg(name_, 3, 100);
  player.JumpToFrame(2);
  EXPECT_EQ(Shown(player), 3);
  player.JumpToFrame(3);
  EXPECT_EQ(Shown(player), 3);
  player.JumpToFrame(-1);
  EXPECT_EQ(Shown(player), 3);
  EXPECT_EQ(player.CurrentFrame(), 2);
}

TEST_F(PngFrames, NoFramesDoesNotAdvance) {
  KorvaPngMoviePlayer player;
  player.SetImg(name_, 3, 100);
  player.SetImgCount(0);
  player.Start();
  TimerTick(player);
  player.JumpToFrame(-1);
  TimerTick(player);
  EXPECT_EQ(player.CurrentFrame(), 0);
  EXPECT_EQ(Shown(player), 1);
  player.Stop();
}

}  // namespace
