// The real window on an X display (Xvfb), against emulated boards on
// pseudo-terminals, checked on the screen's own pixels: each cell's background
// where the command's layout puts it, the picture the command paints, the status
// line, a second screen replacing the first, and an unplugged board giving
// "Error" and the stale mark. The screenshots stay in the build folder.
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <QTimer>
#include <QEventLoop>

#include <unistd.h>

#include "tests/support/time_margin.h"
#include "tests/viewer/demo_board.h"
#include "emulator/board.h"
#include "emulator/demo.h"
#include "viewer/port_list.h"
#include "viewer/viewer_window.h"

using namespace quorlen1;
using namespace quorlen1::viewer;

namespace {

// A QTRY time-out in milliseconds, scaled for the machine.
int Margin(int baseMs) { return static_cast<int>(quorlen1::testing::MarginMs(baseMs)); }

using quorlen1::viewer::testing::StartDemoBoard;

struct Grab {
  QByteArray out;
  QStringList err;
};
Grab RunGrab(const QStringList& args) {
  QProcess grab;
  grab.start(Q1_GRAB_EXE, args);
  grab.waitForFinished(20000);
  return {grab.readAllStandardOutput(),
          QString::fromUtf8(grab.readAllStandardError()).split('\n', Qt::SkipEmptyParts)};
}

QImage Screenshot(const QString& name) {
  QTest::qWait(300);  // the last frame painted and flushed to the display
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  shot.save(QString(Q1_ARTIFACTS) + "/" + name + ".png");
  return shot;
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
    QDir().mkpath(Q1_ARTIFACTS);
  }

  void theWindowShowsTheBoardLive() {
    auto first = StartDemoBoard("vga16");
    const QString firstPort = QString::fromStdString(first->Path());
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), std::make_unique<FolderPortSource>(dir.path()), firstPort,
                   std::chrono::milliseconds(0));
    w.move(0, 0);
    w.resize(1400, 1100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, Margin(10000));

    // The picture at its place on the screen, pixel for pixel the command's.
    const auto pictureOnScreen = [&](const QString& port, const QString& shotName) {
      w.Worker().SetLive(false);
      // The capture in flight when live ended still comes, and on a loaded
      // machine it may take a while: the screen is looked at once frames stop.
      for (auto shown = w.FramesShown();; shown = w.FramesShown()) {
        QTest::qWait(Margin(600));
        if (w.FramesShown() == shown) break;
      }
      const Grab png = RunGrab({port, "-o", "-"});
      const QImage command = QImage::fromData(png.out, "PNG").convertToFormat(QImage::Format_RGB32);
      const QImage shot = Screenshot(shotName);
      const QPoint at = w.View().mapToGlobal(QPoint(0, 0));
      return std::make_tuple(command, shot.copy(QRect(at, command.size())), shot, at, png.err);
    };

    auto [command, shown, shot, at, err] = pictureOnScreen(firstPort, "e2e-first");
    QVERIFY(!command.isNull());
    QCOMPARE(shown, command);
    // The status line below the picture, as the command writes it.
    QCOMPARE(w.StatusText(), err.value(0));
    QVERIFY(w.StatusText().startsWith("Cols= 40, Rows= 30"));
    auto* status = w.findChild<QLabel*>("status");
    QVERIFY(status->isVisible());
    QVERIFY(status->mapToGlobal(QPoint(0, 0)).y() > at.y() + command.height());

    // Every cell's background where the command's layout puts it: each cell's
    // rectangle on the screen holds its background colour.
    const Grab cells = RunGrab({firstPort, "--cells"});
    const QList<QByteArray> lines = cells.out.split('\n');
    QVERIFY(lines.size() > 1000);
    // The cells' places are the dialog's client coordinates; the picture begins
    // at the top left of the area they cover.
    QPoint origin(INT_MAX, INT_MAX);
    for (int i = 1; i < lines.size(); ++i) {
      const QList<QByteArray> f = lines[i].split('\t');
      if (f.size() < 14) continue;
      origin.setX(std::min(origin.x(), f[10].toInt()));
      origin.setY(std::min(origin.y(), f[11].toInt()));
    }
    int checked = 0;
    for (int i = 1; i < lines.size(); ++i) {
      const QList<QByteArray> f = lines[i].split('\t');
      if (f.size() < 14) continue;
      const QRgb bk = QColor(QString::fromLatin1(f[5])).rgb();
      const QRect cell = QRect(QPoint(f[10].toInt(), f[11].toInt()), QPoint(f[12].toInt() - 1, f[13].toInt() - 1))
                             .translated(-origin);
      bool found = false;
      for (int y = cell.top(); y <= cell.bottom() && !found; ++y) {
        for (int x = cell.left(); x <= cell.right() && !found; ++x) {
          found = shot.pixel(at + QPoint(x, y)) == bk;
        }
      }
      QVERIFY2(found, qPrintable(QString("cell %1 has no %2 on the screen").arg(QString(f[0]), QString(f[5]))));
      ++checked;
    }
    QCOMPARE(checked, 40 * 30);

    // A second board, another screen: it replaces the first.
    auto second = StartDemoBoard("xga16");
    // Through a link, as a by-id name, which goes with the board when unplugged: the
    // live retries never reach the next pseudo-terminal of that number.
    const QString secondPort = dir.filePath("usb-board");
    QVERIFY(QFile::link(QString::fromStdString(second->Path()), secondPort));
    w.ChoosePort(secondPort);
    w.Worker().SetLive(true);
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusText().contains("Type=XGA"), Margin(10000));
    auto [command2, shown2, shot2, at2, err2] = pictureOnScreen(secondPort, "e2e-second");
    QCOMPARE(shown2, command2);
    QVERIFY(command2 != command);
    QCOMPARE(w.StatusText(), err2.value(0));

    // Unplugged: Error and the reason, the picture stays, marked stale.
    w.Worker().SetLive(true);
    QVERIFY(QFile::remove(secondPort));
    second.reset();
    QTRY_VERIFY_WITH_TIMEOUT(w.Stale(), Margin(10000));
    const QImage shot3 = Screenshot("e2e-unplugged");
    QVERIFY(w.StatusText().startsWith("Error\n"));
    QCOMPARE(shot3.copy(QRect(at2, command2.size())), command2);
    auto* stale = w.findChild<QLabel*>("stale");
    QVERIFY(stale->isVisible());
    const QRect mark(stale->mapToGlobal(QPoint(0, 0)), stale->size());
    int red = 0;
    for (int y = mark.top(); y <= mark.bottom(); ++y) {
      for (int x = mark.left(); x <= mark.right(); ++x) red += shot3.pixel(x, y) == qRgb(0xc0, 0, 0);
    }
    QVERIFY2(red > mark.width() * mark.height() / 3, "the stale mark is not on the screen");
  }

  // Left open on a port that is not there, the viewer costs nothing: under 1 % of
  // one core over 5 s (from /proc), and the status says when it tries again.
  void anIdleViewerOnAMissingPortUsesNoCpu() {
    QTemporaryDir dir;
    const QString missing = dir.filePath("ttyUSB-unplugged");
    ViewerWindow w(MakeSystemLines(), std::make_unique<FolderPortSource>(dir.path()), missing,
                   std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusText().contains("next try in"), 10000);
    QTest::qWait(5000);  // the pause has grown to its longest
    const auto cpuTicks = [] {
      QFile stat("/proc/self/stat");
      if (!stat.open(QIODevice::ReadOnly)) return -1LL;
      const QByteArray text = stat.readAll();
      // After the command's name in parentheses: utime and stime are fields 14 and 15.
      const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
      return f.value(11).toLongLong() + f.value(12).toLongLong();
    };
    const long long before = cpuTicks();
    QElapsedTimer wall;
    wall.start();
    {
      // An event loop that sleeps until its timer, as the program's own does:
      // QTest::qWait wakes every few milliseconds, and that would be counted.
      QEventLoop idle;
      QTimer::singleShot(5000, &idle, &QEventLoop::quit);
      idle.exec();
    }
    const double cpuMs = static_cast<double>(cpuTicks() - before) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double share = cpuMs / static_cast<double>(wall.elapsed());
    qInfo("the idle viewer: %.2f %% of a core", share * 100);
    QVERIFY2(share < 0.01, qPrintable(QString("%1 % of a core").arg(share * 100, 0, 'f', 2)));
    QVERIFY(w.StatusText().startsWith("Error\n"));
  }

  // Right after a port change, the screen shows nothing of the old port's
  // picture under the new name, only the window's background where it was.
  void aPortChangeShowsNoOldPicture() {
    auto first = StartDemoBoard("vga16");
    board::BoardConfig slow;
    slow.reply = board::DemoReply(*board::FindDemoScreen("xga16"));
    slow.baud = 9600;  // the new reply takes seconds
    std::string error;
    auto second = board::Board::Open(std::move(slow), &error);
    QVERIFY2(second != nullptr, error.c_str());
    second->Start();
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), std::make_unique<FolderPortSource>(dir.path()),
                   QString::fromStdString(first->Path()), std::chrono::milliseconds(0));
    w.move(0, 0);
    w.resize(1000, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, 10000);
    const QImage before = Screenshot("e2e-before-port-change");
    const QPoint at = w.View().mapToGlobal(QPoint(0, 0));
    const QImage old = QImage::fromData(RunGrab({"--demo=vga16", "-o", "-"}).out, "PNG").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(before.copy(QRect(at, old.size())), old);
    const QString to = QString::fromStdString(second->Path());
    w.ChoosePort(to);
    const QImage shot = Screenshot("e2e-port-change");
    QVERIFY(w.windowTitle().startsWith(to));
    QVERIFY(w.Screen() == nullptr);
    const QRect where(at, old.size());
    const QRgb background = w.View().palette().window().color().rgb();
    int other = 0;
    for (int y = where.top(); y <= where.bottom(); ++y) {
      for (int x = where.left(); x <= where.right(); ++x) other += shot.pixel(x, y) != background;
    }
    QVERIFY2(other == 0, qPrintable(QString("%1 pixels of something where the old picture was").arg(other)));
    w.Worker().Stop();
  }
};

QTEST_MAIN(EndToEndTest)
#include "e2e_test.moc"
