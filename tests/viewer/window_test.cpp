// The window on the offscreen platform, against emulated boards on pseudo-terminals:
// the picture, save and copy give exactly what quorlen1-grab gives for the same
// reply, the stale mark, and the settings kept between runs.
#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/viewer/demo_board.h"
#include "tools/board/board.h"
#include "tools/board/demo.h"
#include "viewer/port_list.h"
#include "viewer/viewer_window.h"

using namespace quorlen1;
using namespace quorlen1::viewer;

namespace {

using testing::StartDemoBoard;

// What quorlen1-grab writes to stdout with these arguments.
QByteArray GrabOut(const QStringList& args) {
  QProcess grab;
  grab.start(Q1_GRAB_EXE, args);
  grab.waitForFinished(20000);
  return grab.readAllStandardOutput();
}

std::unique_ptr<PortSource> NoPorts(QTemporaryDir& dir) {
  return std::make_unique<FolderPortSource>(dir.path());
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
  void init() { QSettings().clear(); }

  // At each zoom: the window shows the command's picture pixel for pixel, Ctrl+S
  // writes the bytes of `quorlen1-grab -o - --scale ZOOM`, Ctrl+C puts them on the
  // clipboard, and Ctrl+Shift+C the text of --text.
  void pictureSaveAndCopyAreTheCommands_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("zoom");
    QTest::newRow("vga16 at 1x") << "vga16" << 1;
    QTest::newRow("xga32 at 3x") << "xga32" << 3;
    QTest::newRow("vga32 fitted: saved at 1x") << "vga32" << 0;
  }
  void pictureSaveAndCopyAreTheCommands() {
    QFETCH(QString, screen);
    QFETCH(int, zoom);
    auto b = StartDemoBoard(screen.toUtf8().constData());
    const QString port = QString::fromStdString(b->Path());
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), {}, std::chrono::milliseconds(0));
    w.SetZoom(zoom);
    w.resize(900, 700);
    w.show();
    w.ChoosePort(port);
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, 10000);
    w.Worker().Stop();  // the line is free for the command; the frame stays
    QVERIFY2(!w.StatusText().startsWith("Error"), qPrintable(w.StatusText()));

    const int scale = zoom == 0 ? 1 : zoom;
    const QByteArray expected = GrabOut({port, "-o", "-", "--scale", QString::number(scale)});
    QVERIFY(expected.startsWith("\x89PNG"));
    const QString saved = dir.filePath("saved.png");
    QVERIFY(w.SavePng(saved));
    QTRY_VERIFY_WITH_TIMEOUT(!w.Encoding(), 10000);  // made off the window's thread
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);

    QApplication::clipboard()->clear();
    w.CopyPicture();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Encoding(), 10000);
    QCOMPARE(QApplication::clipboard()->mimeData()->data("image/png"), expected);
    w.CopyText();
    QCOMPARE(QApplication::clipboard()->text().toUtf8(), GrabOut({port, "--text"}));

    // On screen: every picture pixel a zoom x zoom block of the command's picture.
    if (zoom > 0) {
      const QImage command = QImage::fromData(expected, "PNG").convertToFormat(QImage::Format_RGB32);
      QImage shown = w.View().grab().toImage().convertToFormat(QImage::Format_RGB32);
      shown.setDevicePixelRatio(1);  // compared in device pixels, whatever the screen's scale
      QVERIFY(shown.width() >= command.width() && shown.height() >= command.height());
      QCOMPARE(shown.copy(0, 0, command.width(), command.height()), command);
    }
  }

  // A board that goes away: "Error" and the reason below the last good picture,
  // which stays and is marked stale; the next good frame clears the mark.
  void anErrorKeepsTheLastPictureMarkedStale() {
    auto b = StartDemoBoard("vga16");
    QTemporaryDir dir;
    // Watched through a link, as a by-id name: unplugged, the name goes with the
    // board, so the live retries never reach the next pseudo-terminal of that number.
    const QString link = dir.filePath("usb-board");
    QVERIFY(QFile::link(QString::fromStdString(b->Path()), link));
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), link,
                   std::chrono::milliseconds(0));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, 10000);
    QVERIFY(!w.Stale());
    const QImage good = w.View().Picture();
    const auto screen = w.Screen();
    QVERIFY(QFile::remove(link));  // unplugged
    b.reset();
    QTRY_VERIFY2_WITH_TIMEOUT(w.Stale(), qPrintable(w.StatusText()), 10000);
    QVERIFY(w.StatusText().startsWith("Error\n"));
    QVERIFY(w.StatusText().size() > 6);
    QCOMPARE(w.View().Picture(), good);
    QCOMPARE(w.Screen(), screen);

    auto back = StartDemoBoard("xga16");
    w.ChoosePort(QString::fromStdString(back->Path()));
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusText().contains("Type=XGA"), 10000);
    QVERIFY(!w.Stale());
    QVERIFY(w.View().Picture() != good);
    w.Worker().Stop();  // before the board goes
  }

  // The keys, pressed on the window as a user does (the picture has the focus).
  void keysDoWhatTheySay() {
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), "demo:vga16", std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, 10000);
    QVERIFY(w.Worker().Live());
    QTest::keyClick(&w.View(), Qt::Key_Space);
    QVERIFY(!w.Worker().Live());
    QTest::qWait(300);  // the capture in flight lands
    const std::uint64_t paused = w.FramesShown();
    QTest::qWait(300);
    QCOMPARE(w.FramesShown(), paused);
    QTest::keyClick(&w.View(), Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(w.FramesShown(), paused + 1, 5000);
    QTest::keyClick(&w.View(), Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(w.View().Zoom(), 3);
    QTest::keyClick(&w.View(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(w.View().Zoom(), static_cast<int>(PictureView::kFit));
    QApplication::clipboard()->clear();
    QTest::keyClick(&w.View(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text().toUtf8(), GrabOut({"--demo=vga16", "--text"}));
    QTest::keyClick(&w.View(), Qt::Key_Space);
    QVERIFY(w.Worker().Live());
    QTest::keyClick(&w.View(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!w.isVisible());
  }

  // The last port, the zoom, Any board and the geometry come back in the next run.
  void settingsAreKeptBetweenRuns() {
    QTemporaryDir dir;
    {
      ViewerWindow first(MakeSystemLines(), NoPorts(dir), {}, std::chrono::milliseconds(0));
      QVERIFY(!first.AcceptAny());  // replies are judged unless asked otherwise
    }
    {
      ViewerWindow w(MakeSystemLines(), NoPorts(dir), {}, std::chrono::milliseconds(0));
      w.show();
      w.SetAcceptAny(true);
      w.SetZoom(5);
      w.ChoosePort("demo:xga16");
      w.setGeometry(40, 50, 640, 480);
      w.close();
    }
    ViewerWindow again(MakeSystemLines(), NoPorts(dir), {}, std::chrono::milliseconds(0));
    QCOMPARE(again.View().Zoom(), 5);
    QVERIFY(again.AcceptAny());
    QVERIFY(again.Worker().AcceptAny());
    QCOMPARE(again.Worker().Port(), std::string("demo:xga16"));
    QCOMPARE(again.size(), QSize(640, 480));
    // A port given on the command line wins over the remembered one.
    ViewerWindow given(MakeSystemLines(), NoPorts(dir), "demo:vga32", std::chrono::milliseconds(0));
    QCOMPARE(given.Worker().Port(), std::string("demo:vga32"));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
