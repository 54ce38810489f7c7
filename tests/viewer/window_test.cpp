// The window on the offscreen platform, against emulated boards on pseudo-terminals:
// the picture, save and copy give exactly what quorlen1-grab gives for the same
// reply, the stale mark, and the settings kept between runs.
#include <QClipboard>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QDataStream>
#include <QRegularExpression>
#include <QDialog>
#include <QMessageBox>
#include <QTextBrowser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QComboBox>
#include <QCompleter>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "emulator/board.h"
#include "emulator/demo.h"
#include "tests/support/fake_port.h"
#include "tests/support/time_margin.h"
#include "tests/viewer/demo_board.h"
#include "tests/viewer/fake_lines.h"
#include "tests/viewer/line_check.h"
#include "viewer/port_list.h"
#include "viewer/viewer_window.h"

using namespace quorlen1;
using namespace quorlen1::viewer;

namespace {

// A QTRY time-out in milliseconds, scaled for the machine.
int Margin(int baseMs) { return static_cast<int>(quorlen1::testing::MarginMs(baseMs)); }

using viewer::testing::StartDemoBoard;

// What quorlen1-grab writes to stdout with these arguments.
QByteArray GrabOut(const QStringList& args) {
  QProcess grab;
  grab.start(Q1_GRAB_EXE, args);
  grab.waitForFinished(20000);
  return grab.readAllStandardOutput();
}

// No serial ports: a folder that is not there, inside dir. The list watches the
// folder's parent too, and a change there rescans it and retries a port that did
// not open: that parent is dir, not the shared /tmp, where any other program's
// files would bring the next try forward.
std::unique_ptr<PortSource> NoPorts(QTemporaryDir& dir) {
  return std::make_unique<FolderPortSource>(dir.filePath("no-ports"));
}

using Clock = std::chrono::steady_clock;

// How long quitting may take: 200 ms, times QUORLEN1_TEST_SLOWDOWN on a slow machine.
std::chrono::milliseconds QuitBound() {
  const double slowdown = qEnvironmentVariableIsSet("QUORLEN1_TEST_SLOWDOWN")
                              ? qEnvironmentVariable("QUORLEN1_TEST_SLOWDOWN").toDouble()
                              : 1.0;
  return std::chrono::milliseconds(static_cast<long long>(200 * std::max(1.0, slowdown)));
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The memory this process holds now, in bytes.
long long ResidentBytes() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// A board of another kind with the largest screen a header can announce, its
// line set as no capture leaves it.
std::unique_ptr<board::Board> StartHugeBoard() {
  board::BoardConfig config;
  config.reply = quorlen1::testing::MakeReply(86, 16, 255, 255);
  std::string error;
  auto b = board::Board::Open(std::move(config), &error);
  if (!b) qFatal("cannot start an emulated board: %s", error.c_str());
  viewer::testing::SetUnusualTermios(b->Path());
  b->Start();
  return b;
}

// Once b has sent its n-th answer, into the worker's paint of it: past the read
// and the look after the reply (50 ms); a Debug build paints the largest screen
// for most of a second, and a line held live is still held meanwhile.
bool WaitIntoAPaint(const board::Board& b, unsigned n) {
  if (!QTest::qWaitFor([&] { return b.Answers() >= n; }, 30000)) return false;
  QTest::qWait(150);
  return true;
}

// After the viewer has ended: the line as it was before, free for the next program.
bool GivenBackAsFound(const std::string& path, const termios& before) {
  return viewer::testing::OpenAsAnotherProgram(path) == OpenFailure::None &&
         viewer::testing::SameTermios(viewer::testing::TermiosOf(path), before);
}

// The viewer's settings file for a run of the program with XDG_CONFIG_HOME=home.
QString ProgramSettings(const QTemporaryDir& home) {
  return home.filePath("Quorlen1/quorlen1-view.conf");
}

// The program on the offscreen platform, its settings under home; started once
// its event loop runs (it has written its settings).
// screen: an offscreen screen's size in device pixels (the platform's own when empty).
bool StartProgram(QProcess& view, const QTemporaryDir& home, const QStringList& args,
                  const QString& scale = "1", const QSize& screen = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  if (!screen.isEmpty()) {
    QFile config(home.filePath("screen.json"));
    if (!config.open(QIODevice::WriteOnly)) return false;
    config.write(QString(R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": %1, "height": %2,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                     .arg(screen.width()).arg(screen.height()).toUtf8());
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
  }
  env.insert("QT_SCALE_FACTOR", scale);
  env.insert("XDG_CONFIG_HOME", home.path());
  view.setProcessEnvironment(env);
  view.start(Q1_VIEW_EXE, args);
  if (!view.waitForStarted()) return false;
  return QTest::qWaitFor([&] {
    return QSettings(ProgramSettings(home), QSettings::IniFormat).contains("port/last");
  }, Margin(10000));
}

// The frame geometry and normal geometry saveGeometry() wrote.
std::pair<QRect, QRect> SavedGeometry(const QByteArray& saved) {
  QDataStream in(saved);
  in.setVersion(QDataStream::Qt_4_0);
  quint32 magic = 0;
  quint16 major = 0, minor = 0;
  QRect frame, normal;
  in >> magic >> major >> minor >> frame >> normal;
  return {frame, normal};
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
  void init() { QSettings().clear(); }

  // Record: each changed screen one frame of an animated PNG, decoded by ffmpeg
  // into the pixels of quorlen1-grab -o of that screen; the same screen again
  // adds none, and the file is whole once the recording stops.
  void recordingKeepsEachChangedPictureAsTheCommandPaintsIt() {
    auto a = StartDemoBoard("vga16");
    auto b = StartDemoBoard("vga32");  // the same picture size, other cells
    const QString portA = QString::fromStdString(a->Path()), portB = QString::fromStdString(b->Path());
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), {}, std::chrono::milliseconds(0));
    w.show();
    const auto shows = [&w](const QString& port) {
      w.ChoosePort(port);
      const std::uint64_t from = w.FramesShown();
      QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() >= from + 3, Margin(10000));
    };
    shows(portA);
    const QString path = dir.filePath("watch.png");
    QVERIFY(w.StartRecording(path));
    QVERIFY(w.Actions().record->isChecked());
    shows(portA);
    shows(portB);
    shows(portA);
    w.StopRecording();
    QVERIFY(!w.Actions().record->isChecked());
    w.Worker().Stop();  // the lines are free for the command

    // Every frame as ffmpeg decodes it, RGB bytes one after another.
    const auto rgb = [&dir](const QString& file) {
      QProcess ffmpeg;
      ffmpeg.start("ffmpeg", {"-v", "error", "-i", file, "-fps_mode", "passthrough", "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"});
      ffmpeg.waitForFinished(30000);
      return ffmpeg.readAllStandardOutput();
    };
    const QByteArray frames = rgb(path);
    const auto commandPicture = [&dir](const QString& port, const char* name) {
      const QString file = dir.filePath(name);
      GrabOut({port, "-o", file});
      return file;
    };
    const QString fileA = commandPicture(portA, "a.png"), fileB = commandPicture(portB, "b.png");
    const QByteArray pictureA = rgb(fileA);
    // B's picture is of another size (wider, less tall): on the first frame's
    // canvas, at the top left, cropped, the rest in the dialog's face colour.
    const QImage a0(fileA), b0(fileB);
    QVERIFY(!a0.isNull() && !b0.isNull() && b0.size() != a0.size());
    QImage canvas(a0.size(), QImage::Format_RGB888);
    canvas.fill(QColor(0xF0, 0xF0, 0xF0));
    {
      QPainter painter(&canvas);
      painter.drawImage(0, 0, b0.convertToFormat(QImage::Format_RGB888));
    }
    QByteArray pictureB;
    for (int y = 0; y < canvas.height(); ++y) {
      pictureB.append(reinterpret_cast<const char*>(canvas.constScanLine(y)), canvas.width() * 3);
    }
    QCOMPARE(pictureA.size(), pictureB.size());
    QCOMPARE(frames.size(), 3 * pictureA.size());
    QVERIFY(frames.mid(0, pictureA.size()) == pictureA);
    QVERIFY(frames.mid(pictureA.size(), pictureA.size()) == pictureB);
    QVERIFY(frames.mid(2 * pictureA.size()) == pictureA);
    // A name that is taken is never recorded over: the warning says so.
    QString warned;
    QTimer::singleShot(0, [&warned] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        warned = box->text();
        box->accept();
      }
    });
    QVERIFY(!w.StartRecording(path));
    QVERIFY2(warned.contains("a file or a link has that name"), qPrintable(warned));
    QVERIFY(!w.Recording() && !w.Actions().record->isChecked());
    QVERIFY(rgb(path) == frames);
    // Closing the window ends a recording whole, as quitting on a signal does.
    const QString closed = dir.filePath("closed.apng");
    ViewerWindow w2(MakeSystemLines(), NoPorts(dir), portB, std::chrono::milliseconds(0));
    w2.show();
    QVERIFY(w2.StartRecording(closed));
    QTRY_VERIFY_WITH_TIMEOUT(w2.FramesShown() >= 3, Margin(10000));
    w2.close();
    QVERIFY(!w2.Recording());
    QVERIFY(rgb(closed) == rgb(fileB));
  }

  // At each zoom: the window shows the command's picture pixel for pixel, Ctrl+S
  // writes the bytes of `quorlen1-grab -o - --scale ZOOM`, Ctrl+C puts them on the
  // clipboard, and Ctrl+Shift+C the text of --text --glyphs=nearest, with --text's
  // own bytes (the device font's code points) as a second format.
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
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, Margin(10000));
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
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    QCOMPARE(copied->text().toUtf8(), GrabOut({port, "--text", "--glyphs=nearest"}));
    QCOMPARE(copied->data(kFontTextMime), GrabOut({port, "--text"}));
    // Nothing of the font's private-use range is left in the plain text.
    for (const QChar ch : copied->text()) QVERIFY(ch.unicode() < 0xF000 || ch.unicode() > 0xF0FF);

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
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, Margin(10000));
    QVERIFY(!w.Stale());
    const QImage good = w.View().Picture();
    const auto screen = w.Screen();
    const QRect viewAt(w.View().mapTo(&w, QPoint(0, 0)), w.View().size());
    QVERIFY(QFile::remove(link));  // unplugged
    b.reset();
    QTRY_VERIFY2_WITH_TIMEOUT(w.Stale(), qPrintable(w.StatusText()), Margin(10000));
    QVERIFY(w.StatusText().startsWith("Error\n"));
    QVERIFY(w.StatusText().size() > 6);
    // The status grew from one line to several: the picture stays where it was.
    QVERIFY(w.StatusText().count('\n') >= 1);
    QCoreApplication::processEvents();
    QCOMPARE(QRect(w.View().mapTo(&w, QPoint(0, 0)), w.View().size()), viewAt);
    QCOMPARE(w.View().Picture(), good);
    QCOMPARE(w.Screen(), screen);

    auto back = StartDemoBoard("xga16");
    w.ChoosePort(QString::fromStdString(back->Path()));
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusText().contains("Type=XGA"), Margin(10000));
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
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, Margin(10000));
    QVERIFY(w.Worker().Live());
    QTest::keyClick(&w.View(), Qt::Key_Space);
    QVERIFY(!w.Worker().Live());
    QTest::qWait(300);  // the capture in flight lands
    const std::uint64_t paused = w.FramesShown();
    QTest::qWait(300);
    QCOMPARE(w.FramesShown(), paused);
    QTest::keyClick(&w.View(), Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(w.FramesShown(), paused + 1, Margin(5000));
    QTest::keyClick(&w.View(), Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(w.View().Zoom(), 3);
    QTest::keyClick(&w.View(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(w.View().Zoom(), static_cast<int>(PictureView::kFit));
    QApplication::clipboard()->clear();
    QTest::keyClick(&w.View(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text().toUtf8(),
             GrabOut({"--demo=vga16", "--text", "--glyphs=nearest"}));
    QTest::keyClick(&w.View(), Qt::Key_Space);
    QVERIFY(w.Worker().Live());
    QTest::keyClick(&w.View(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!w.isVisible());
  }

  // Each key does what the focused control's kind does with it: Space, Return and
  // Enter press a button, Space types in the port box, an arrow steps the zoom
  // box; Space on the picture and Ctrl+Space anywhere pause and resume.
  void everyKeyDoesWhatItsControlDoes_data() {
    QTest::addColumn<QString>("control");  // an object name, or "picture"
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("does");  // capture, live, any (and capture), type, zoom
    QTest::newRow("Space on Capture") << "captureOnce" << int(Qt::Key_Space) << 0 << "capture";
    QTest::newRow("Return on Capture") << "captureOnce" << int(Qt::Key_Return) << 0 << "capture";
    QTest::newRow("keypad Enter on Capture") << "captureOnce" << int(Qt::Key_Enter)
                                             << int(Qt::KeypadModifier) << "capture";
    QTest::newRow("Space on Live") << "live" << int(Qt::Key_Space) << 0 << "live";
    QTest::newRow("Return on Live") << "live" << int(Qt::Key_Return) << 0 << "live";
    QTest::newRow("Return on Any board") << "acceptAny" << int(Qt::Key_Return) << 0 << "any";
    QTest::newRow("Space in the port box") << "port" << int(Qt::Key_Space) << 0 << "type";
    QTest::newRow("Down on the zoom") << "zoom" << int(Qt::Key_Down) << 0 << "zoom";
    QTest::newRow("Space on the picture") << "picture" << int(Qt::Key_Space) << 0 << "live";
    QTest::newRow("Ctrl+Space in the port box") << "port" << int(Qt::Key_Space)
                                                << int(Qt::ControlModifier) << "live";
  }
  void everyKeyDoesWhatItsControlDoes() {
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, does);
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), "demo:vga16", std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, Margin(10000));
    w.SetLive(false);
    QTest::qWait(300);  // the capture in flight lands
    const std::uint64_t frames = w.FramesShown();
    const bool any = w.AcceptAny();
    const int zoom = w.View().Zoom();
    QWidget* target = control == "picture" ? static_cast<QWidget*>(&w.View())
                                           : w.findChild<QWidget*>(control);
    QVERIFY2(target != nullptr, qPrintable(control));
    auto* portBox = w.findChild<QComboBox*>("port");
    const QString text = portBox->currentText();
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key),
                    static_cast<Qt::KeyboardModifiers>(modifiers));
    QTest::qWait(300);  // a capture asked for lands, or nothing came
    QCOMPARE(w.Worker().Live(), does == "live");
    QCOMPARE(w.AcceptAny(), does == "any" ? !any : any);
    QCOMPARE(w.View().Zoom(), does == "zoom" ? zoom + 1 : zoom);
    QCOMPARE(portBox->currentText(), does == "type" ? text + " " : text);
    // Any board captures again at once, paused or not.
    if (does == "capture" || does == "any") {
      QTRY_COMPARE_WITH_TIMEOUT(w.FramesShown(), frames + 1, Margin(5000));
    }
    if (does == "type" || does == "zoom") QCOMPARE(w.FramesShown(), frames);
    w.Worker().Stop();
  }

  // The rest from the keyboard: Any board in a menu, Shift+F10 opening the
  // picture's menu, the picture marked while it has the focus, F11 full screen.
  void theKeyboardReachesEverything() {
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), "demo:vga16", std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, Margin(10000));
    QAction* any = nullptr;
    for (QAction* top : w.menuBar()->actions()) {
      if (top->menu() == nullptr) continue;
      for (QAction* a : top->menu()->actions()) {
        if (a->text().remove('&') == "Any board") any = a;
      }
    }
    QVERIFY2(any != nullptr, "Any board is in no menu");
    QVERIFY(!w.AcceptAny());
    any->trigger();
    QVERIFY(w.AcceptAny());
    QVERIFY(w.findChild<QToolButton*>("acceptAny")->isChecked());
    w.findChild<QToolButton*>("acceptAny")->click();
    QVERIFY(!any->isChecked());

    // The mark: the frame round the picture in the highlight colour while the
    // picture has the focus only (the picture's own pixels are the command's).
    auto* scroll = w.findChild<QScrollArea*>();
    const QColor highlight = scroll->palette().color(QPalette::Highlight);
    w.View().setFocus();
    QTRY_VERIFY(w.View().hasFocus());
    const QImage focused = scroll->grab().toImage();
    w.findChild<QWidget*>("zoom")->setFocus();
    QTRY_VERIFY(!w.View().hasFocus());
    const QImage unfocused = scroll->grab().toImage();
    const QPoint edge(focused.width() / 2, 0);
    QCOMPARE(focused.pixelColor(edge), highlight);
    QVERIFY(unfocused.pixelColor(edge) != highlight);
    // F11 full screen and back.
    w.View().setFocus();
    QTRY_VERIFY(w.View().hasFocus());
    QTest::keyClick(&w.View(), Qt::Key_F11);
    QTRY_VERIFY(w.isFullScreen());
    QTest::keyClick(&w.View(), Qt::Key_F11);
    QTRY_VERIFY(!w.isFullScreen());
    w.View().setFocus();
    QTRY_VERIFY(w.View().hasFocus());
    QTest::keyClick(&w.View(), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(w.PictureMenu()->isVisible(), Margin(2000));
    w.PictureMenu()->close();

    w.Worker().Stop();
  }

  // Save, Save now, Copy picture and Copy text are enabled only with a picture
  // to act on, Zoom in and out only where there is a step to go; from Fit, Zoom
  // in goes to the whole step above the fitted scale and Zoom out to the one
  // below, never the other way.
  void actionsActOnlyWhenTheyCan() {
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), dir.filePath("no-such-port"),
                   std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const ViewerActions& a = w.Actions();
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusText().contains("Error"), Margin(10000));
    for (QAction* act : {a.save, a.quickSave, a.copyPicture, a.copyText, a.zoomIn, a.zoomOut}) {
      QVERIFY2(!act->isEnabled(), qPrintable(act->text()));
    }
    w.ChoosePort("demo:vga16");
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, Margin(10000));
    w.SetZoom(1);
    for (QAction* act : {a.save, a.quickSave, a.copyPicture, a.copyText, a.zoomIn}) {
      QVERIFY2(act->isEnabled(), qPrintable(act->text()));
    }
    QVERIFY(!a.zoomOut->isEnabled());
    w.SetZoom(PictureView::kMaxZoom);
    QVERIFY(!a.zoomIn->isEnabled());
    QVERIFY(a.zoomOut->isEnabled());

    // Fitted at a scale between whole steps (the picture is 400 x 450).
    w.SetZoom(PictureView::kFit);
    w.resize(760, 760);
    QTRY_VERIFY(w.View().ShownScale() > 1.05 && std::fmod(w.View().ShownScale(), 1.0) > 0.05);
    const double fitted = w.View().ShownScale();
    a.zoomIn->trigger();
    QVERIFY2(w.View().Zoom() > fitted && w.View().Zoom() - 1 <= fitted,
             qPrintable(QString("%1x from %2").arg(w.View().Zoom()).arg(fitted)));
    w.SetZoom(PictureView::kFit);
    QTRY_COMPARE(w.View().ShownScale(), fitted);
    a.zoomOut->trigger();
    QVERIFY2(w.View().Zoom() < fitted && w.View().Zoom() + 1 >= fitted,
             qPrintable(QString("%1x from %2").arg(w.View().Zoom()).arg(fitted)));
    w.Worker().Stop();
  }

  // A save under a name the viewer makes up passes over every name that is
  // taken, a link planted there included, and writes a new file of its own:
  // what the links point at is left as it was.
  void aSaveNeverWritesThroughAName() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("pictures");
    QVERIFY(QDir().mkpath(folder));
    QSettings().setValue("save/folder", folder);
    const QString victim = dir.filePath("victim");
    {
      QFile v(victim);
      QVERIFY(v.open(QIODevice::WriteOnly));
      v.write("keep");
    }
    // Every name the next seconds would give, taken by a link to the victim, and
    // the first numbered one by a dangling link.
    const QDateTime now = QDateTime::currentDateTime();
    for (int t = 0; t < 5; ++t) {
      const QString base = now.addSecs(t).toString("'quorlen1-'yyyyMMdd-HHmmss");
      QVERIFY(QFile::link(victim, folder + "/" + base + ".png"));
      QVERIFY(QFile::link(dir.filePath("nowhere"), folder + "/" + base + "-2.png"));
    }
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), "demo:vga16", std::chrono::milliseconds(0));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, Margin(10000));
    w.SetZoom(1);
    QVERIFY(w.QuickSave());
    QTRY_VERIFY_WITH_TIMEOUT(!w.Encoding(), Margin(10000));
    const QString saved = w.LastSaved();
    QVERIFY2(!saved.isEmpty(), "nothing saved");
    const QFileInfo info(saved);
    QVERIFY2(!info.isSymLink() && info.isFile() && info.absolutePath() == QFileInfo(folder).absoluteFilePath(),
             qPrintable(saved));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), GrabOut({"--demo=vga16", "-o", "-"}));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
    w.Worker().Stop();
  }

  // The clipboard offers the image formats Qt makes from an image only where
  // the image can be held: the largest screen at 1x, not at 2x (over Qt's image
  // limit); the PNG bytes always.
  void theClipboardOffersWhatItCanDeliver_data() {
    QTest::addColumn<int>("zoom");
    QTest::addColumn<bool>("image");
    QTest::newRow("255 x 255 at 1x") << 1 << true;
    QTest::newRow("255 x 255 at 2x") << 2 << false;
  }
  void theClipboardOffersWhatItCanDeliver() {
    QFETCH(int, zoom);
    QFETCH(bool, image);
    auto b = StartHugeBoard();
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), QString::fromStdString(b->Path()),
                   std::chrono::milliseconds(0));
    w.SetAcceptAny(true);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, Margin(20000));
    w.SetLive(false);
    w.SetZoom(zoom);
    QApplication::clipboard()->clear();
    w.CopyPicture();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Encoding(), Margin(30000));
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied->data("image/png").startsWith("\x89PNG"));
    QCOMPARE(copied->hasImage(), image);
    if (image) QVERIFY(!qvariant_cast<QImage>(copied->imageData()).isNull());
    w.Worker().Stop();
  }

  // The Help menu: F1 opens the help beside the window, with the keys; About
  // names the version; the window carries its own icon at every size drawn.
  void helpAboutAndItsOwnIcon() {
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), {}, std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    QAction* about = nullptr;
    for (QAction* top : w.menuBar()->actions()) {
      if (top->text().remove('&') != "Help" || top->menu() == nullptr) continue;
      for (QAction* a : top->menu()->actions()) {
        if (a->text().remove('&').startsWith("About")) about = a;
      }
    }
    QVERIFY2(about != nullptr, "no Help > About");
    QTest::keyClick(&w, Qt::Key_F1);
    auto* help = w.findChild<QDialog*>("help");
    QVERIFY(help != nullptr);
    QTRY_VERIFY(help->isVisible());
    QVERIFY(help->findChild<QTextBrowser*>()->toPlainText().contains("Ctrl+Space"));
    help->close();
    QCoreApplication::setApplicationVersion("9.8.7");
    about->trigger();
    auto* box = w.findChild<QMessageBox*>("about");
    QVERIFY(box != nullptr);
    QTRY_VERIFY(box->isVisible());
    QVERIFY(box->text().contains("9.8.7"));
    box->close();
    const QList<QSize> sizes = w.windowIcon().availableSizes();
    for (int size : {16, 32, 48, 256}) QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    QVERIFY(!w.windowIcon().pixmap(48, 48).toImage().isNull());
  }

  // A port that does not open: the time to the next try is counted down in the
  // status, and Retry now tries at once, before it; a board of another kind is
  // refused with the Any board button named, not the command's option.
  void aFailureSaysWhatComesNext() {
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), dir.filePath("no-such-port"),
                   std::chrono::milliseconds(0));
    w.show();
    QAction* retry = w.Actions().retryNow;
    // The third failure in a row plans the next try 2 s on.
    const QRegularExpression next("next try in ([0-9.]+) s");
    const auto left = [&] {
      const QRegularExpressionMatch m = next.match(w.StatusText());
      return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(left() >= 1.5, Margin(15000));
    QVERIFY(retry->isEnabled());
    const double first = left();
    QTRY_VERIFY_WITH_TIMEOUT(left() >= 0 && left() < first, Margin(2500));  // counted down, a second a step
    const std::uint64_t frames = w.FramesShown();
    const auto start = Clock::now();
    const double planned = left();
    retry->trigger();
    QVERIFY(!retry->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > frames, Margin(5000));
    QVERIFY2(static_cast<double>(MsSince(start)) < planned * 1000,
             qPrintable(QString("%1 ms, the next try was %2 s away").arg(MsSince(start)).arg(planned)));

    board::BoardConfig config;
    config.reply = board::DemoReply(board::DefaultDemoScreen());
    config.reply[1] = 7;  // a tile mode no board of ours sends
    std::string error;
    auto b = board::Board::Open(std::move(config), &error);
    QVERIFY2(b != nullptr, error.c_str());
    b->Start();
    w.ChoosePort(QString::fromStdString(b->Path()));
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusText().contains("another kind"), Margin(10000));
    QVERIFY2(w.StatusText().contains("(Any board takes its reply)"), qPrintable(w.StatusText()));
    QVERIFY(!w.StatusText().contains("--accept-any"));
    w.Worker().Stop();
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

  // The ports of good captures are remembered, newest first, across runs, and
  // the port field completes a name typed from them (any part, any case); a port
  // that gave no good capture is not among them.
  void recentPortsAreOfferedAsANameIsTyped() {
    QTemporaryDir dir;
    {
      ViewerWindow w(MakeSystemLines(), NoPorts(dir), {}, std::chrono::milliseconds(0));
      w.show();
      for (const char* port : {"demo:vga16", "demo:xga16"}) {
        const std::uint64_t frames = w.FramesShown();
        w.ChoosePort(port);
        QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > frames && !w.View().Picture().isNull(), Margin(10000));
      }
      const std::uint64_t frames = w.FramesShown();
      w.ChoosePort(dir.filePath("no-such-port"));
      QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > frames, Margin(10000));
      QCOMPARE(w.RecentPorts(), (QStringList{"demo:xga16", "demo:vga16"}));
      w.close();
    }
    ViewerWindow again(MakeSystemLines(), NoPorts(dir), {}, std::chrono::milliseconds(0));
    QCOMPARE(again.RecentPorts(), (QStringList{"demo:xga16", "demo:vga16"}));
    QCompleter* completer = again.findChild<QComboBox*>("port")->completer();
    QVERIFY(completer != nullptr);
    const auto offered = [completer](const QString& typed) {
      completer->setCompletionPrefix(typed);
      QStringList names;
      for (int i = 0; completer->setCurrentRow(i); ++i) names << completer->currentCompletion();
      return names;
    };
    QCOMPARE(offered("XGA"), QStringList{"demo:xga16"});
    QCOMPARE(offered("demo:"), (QStringList{"demo:xga16", "demo:vga16"}));
    QCOMPARE(offered("ttyUSB"), QStringList{});
  }

  // A left drag on a picture larger than its view pans it, the picture following
  // the pointer; on one shown whole, or with Ctrl held, it takes the picture out
  // of the window instead.
  void aDragPansAPictureLargerThanTheView_data() {
    QTest::addColumn<int>("zoom");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("pans");
    QTest::newRow("8x: pans") << 8 << false << true;
    QTest::newRow("8x with Ctrl: dragged out") << 8 << true << false;
    QTest::newRow("1x, shown whole: dragged out") << 1 << false << false;
  }
  void aDragPansAPictureLargerThanTheView() {
    QFETCH(int, zoom);
    QFETCH(bool, ctrl);
    QFETCH(bool, pans);
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), "demo:vga16", std::chrono::milliseconds(0));
    w.resize(900, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY_WITH_TIMEOUT(!w.View().Picture().isNull(), Margin(10000));
    w.SetLive(false);
    w.SetZoom(zoom);
    QScrollArea* area = w.findChild<QScrollArea*>();
    QTRY_COMPARE(area->horizontalScrollBar()->maximum() > 0, zoom == 8);
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum() / 2);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    const QPoint h0(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    QSignalSpy dragged(&w.View(), &PictureView::dragRequested);
    PictureView& view = w.View();
    const QPoint at = view.mapFrom(area->viewport(), area->viewport()->rect().center());
    const Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;
    QTest::mousePress(&view, Qt::LeftButton, mods, at);
    // The pointer to the left and up by steps; the view moves under it, so each
    // step is from where the pointer is on the screen.
    QPoint global = view.mapToGlobal(at);
    for (int step = 0; step < 4; ++step) {
      global -= QPoint(30, 20);
      QMouseEvent move(QEvent::MouseMove, view.mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, mods);
      QApplication::sendEvent(&view, &move);
    }
    QTest::mouseRelease(&view, Qt::LeftButton, mods, view.mapFromGlobal(global));
    const QPoint h1(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    if (pans) {
      QCOMPARE(h1 - h0, QPoint(120, 80));  // the picture went with the pointer
      QCOMPARE(dragged.count(), 0);
    } else {
      QCOMPARE(h1, h0);
      QCOMPARE(dragged.count(), 1);
    }
  }

  // A drag out of the picture offers a file: the one last saved while it holds
  // the picture on show at its scale, else one written for the drag; its bytes
  // and the PNG offered beside it are what a save writes.
  void aDragOutOffersTheSavedFile_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("newerFrame");
    QTest::addColumn<int>("zoomAfter");  // 0: as saved
    QTest::addColumn<bool>("offersSaved");
    QTest::newRow("nothing saved") << false << false << 0 << false;
    QTest::newRow("the picture on show, saved") << true << false << 0 << true;
    QTest::newRow("saved, then a newer frame") << true << true << 0 << false;
    QTest::newRow("saved, then another zoom") << true << false << 2 << false;
  }
  void aDragOutOffersTheSavedFile() {
    QFETCH(bool, save);
    QFETCH(bool, newerFrame);
    QFETCH(int, zoomAfter);
    QFETCH(bool, offersSaved);
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), "demo:vga16", std::chrono::milliseconds(0));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.View().Picture().isNull(), Margin(10000));
    w.SetLive(false);
    const QString saved = dir.filePath("saved.png");
    if (save) {
      QVERIFY(w.SavePng(saved));
      QTRY_VERIFY_WITH_TIMEOUT(!w.Encoding() && w.LastSaved() == saved, 10000);
    }
    if (newerFrame) {
      const std::uint64_t frames = w.FramesShown();
      w.CaptureOnce();
      QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > frames, Margin(10000));
    }
    if (zoomAfter > 0) w.SetZoom(zoomAfter);
    std::unique_ptr<QMimeData> data;
    QVERIFY(w.MakeDragData([&data](QMimeData* d) { data.reset(d); }));
    QTRY_VERIFY_WITH_TIMEOUT(data != nullptr, 10000);
    QCOMPARE(data->urls().size(), 1);
    const QString file = data->urls().front().toLocalFile();
    QCOMPARE(file == saved, offersSaved);
    QFile offered(file);
    QVERIFY(offered.open(QIODevice::ReadOnly));
    const QByteArray bytes = offered.readAll();
    QVERIFY(bytes.startsWith("\x89PNG"));
    QCOMPARE(bytes, data->data("image/png"));
    // The same bytes as a save of the picture on show now.
    const QString again = dir.filePath("again.png");
    QVERIFY(w.SavePng(again));
    QTRY_VERIFY_WITH_TIMEOUT(!w.Encoding() && w.LastSaved() == again, 10000);
    QFile now(again);
    QVERIFY(now.open(QIODevice::ReadOnly));
    QCOMPARE(bytes, now.readAll());
    if (!offersSaved) QVERIFY(!file.startsWith(dir.path()));  // a folder of the window's own
  }

  // 1,000 frames while the window is too busy to take one: when it looks again it
  // finds one, the newest, and memory has not grown with the frames it never saw.
  void aFrameStormLeavesOneFrameAndMemoryFlat() {
    auto board = std::make_shared<viewer::testing::FakeBoard>();
    board->reply = quorlen1::testing::MakeReply(86, 16, 255, 255);  // 130 KB a frame
    board->font = false;  // no paint: the frames come as fast as the line gives them
    QTemporaryDir dir;
    QSettings().setValue("capture/acceptAny", true);
    ViewerWindow w(std::make_unique<viewer::testing::FakeLines>(board), NoPorts(dir), "fake",
                   std::chrono::milliseconds(0));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, 10000);
    QVERIFY2(w.StatusText().startsWith("Cols= 255, Rows= 255"), qPrintable(w.StatusText()));
    // This thread takes no event from here on.
    const auto waitCaptures = [&](int n) {
      const auto start = Clock::now();
      while (board->captures < n && MsSince(start) < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const int from = board->captures;
    waitCaptures(from + 100);
    const long long before = ResidentBytes();
    waitCaptures(from + 1100);
    const long long after = ResidentBytes();
    QVERIFY(board->captures >= from + 1100);
    const std::uint64_t shown = w.FramesShown();
    w.Worker().SetLive(false);
    QTest::qWait(200);
    QVERIFY2(w.FramesShown() <= shown + 2,
             qPrintable(QString("%1 frames waited for the window").arg(w.FramesShown() - shown)));
    QVERIFY2(after - before < 16 * 1024 * 1024,
             qPrintable(QString("memory grew by %1 MB over 1,000 frames").arg((after - before) >> 20)));
  }

  // Ctrl+C on the largest screen at 8x (its PNG takes seconds to make), then Ctrl+Q
  // while it is being made: the keys come back at once and the window is closed
  // within 200 ms, the line held live given back as found.
  void quitWhileACopyIsEncoding() {
    auto b = StartHugeBoard();
    const termios before = viewer::testing::TermiosOf(b->Path());
    QTemporaryDir dir;
    QSettings().setValue("capture/acceptAny", true);
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), QString::fromStdString(b->Path()),
                   std::chrono::milliseconds(0));
    w.SetZoom(8);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, 20000);
    QVERIFY(WaitIntoAPaint(*b, 2));
    const auto start = Clock::now();
    QTest::keyClick(&w.View(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(w.Encoding());
    QTest::keyClick(&w.View(), Qt::Key_Q, Qt::ControlModifier);
    const long long took = MsSince(start);
    QVERIFY(!w.isVisible());
    QVERIFY2(took < QuitBound().count(), qPrintable(QString("quit took %1 ms").arg(took)));
    QVERIFY2(GivenBackAsFound(b->Path(), before), "the line was not given back as found");
  }

  // The program itself, SIGTERM while it paints frames of the largest screen at
  // 8x back to back (in a Debug build, each takes longer than the bound): it ends
  // by the signal within 200 ms, the line held live given back as found.
  void aStopSignalEndsThePaintingProgramAtOnce() {
    auto b = StartHugeBoard();
    const termios before = viewer::testing::TermiosOf(b->Path());
    QTemporaryDir home;
    {
      QSettings settings(ProgramSettings(home), QSettings::IniFormat);
      settings.setValue("view/zoom", 8);
    }
    QProcess view;
    QVERIFY(StartProgram(view, home, {"--accept-any", QString::fromStdString(b->Path())}));
    QVERIFY(WaitIntoAPaint(*b, 3));
    const auto start = Clock::now();
    ::kill(static_cast<pid_t>(view.processId()), SIGTERM);
    QVERIFY(view.waitForFinished(10000));
    const long long took = MsSince(start);
    QCOMPARE(view.exitStatus(), QProcess::CrashExit);  // ended by the signal
    QVERIFY2(took < QuitBound().count(), qPrintable(QString("SIGTERM took %1 ms").arg(took)));
    QVERIFY2(GivenBackAsFound(b->Path(), before), "the line was not given back as found");
  }

  // The program's window comes back where and as large as it was, within the
  // screen it is on now (1920 x 1080; at scale 2, 960 x 540 logical pixels): read
  // back from what it keeps when it ends.
  void theProgramKeepsItsWindowOnTheScreen_data() {
    QTest::addColumn<QRect>("saved");  // empty: a first start
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QRect>("expected");  // empty: anything within the screen
    QTest::newRow("as it was") << QRect(30, 40, 1000, 800) << "1" << QRect(30, 40, 1000, 800);
    QTest::newRow("from a larger screen") << QRect(1500, 900, 2400, 1500) << "1" << QRect();
    QTest::newRow("first start at scale 2") << QRect() << "2" << QRect();
  }
  void theProgramKeepsItsWindowOnTheScreen() {
    QFETCH(QRect, saved);
    QFETCH(QString, scale);
    QFETCH(QRect, expected);
    QTemporaryDir home;
    if (!saved.isEmpty()) {
      // As a window of that size and place on a 1920 x 1080 screen keeps it.
      QByteArray geometry;
      QDataStream out(&geometry, QIODevice::WriteOnly);
      out.setVersion(QDataStream::Qt_4_0);
      out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << saved << saved << qint32(0)
          << quint8(0) << quint8(0) << qint32(1920) << saved;
      QSettings settings(ProgramSettings(home), QSettings::IniFormat);
      settings.setValue("window/geometry", geometry);
    }
    QProcess view;
    QVERIFY(StartProgram(view, home, {"demo:vga16"}, scale, QSize(1920, 1080)));
    ::kill(static_cast<pid_t>(view.processId()), SIGTERM);
    QVERIFY(view.waitForFinished(10000));
    const auto [frame, normal] = SavedGeometry(
        QSettings(ProgramSettings(home), QSettings::IniFormat).value("window/geometry").toByteArray());
    const QRect screen(0, 0, 1920 / scale.toInt(), 1080 / scale.toInt());
    QVERIFY2(screen.contains(frame), qPrintable(QString("%1,%2 %3x%4").arg(frame.x()).arg(frame.y())
                                                    .arg(frame.width()).arg(frame.height())));
    if (!expected.isEmpty()) {
      QVERIFY2(normal == expected, qPrintable(QString("%1,%2 %3x%4").arg(normal.x()).arg(normal.y())
                                                  .arg(normal.width()).arg(normal.height())));
    }
  }

  // A port change shows nothing of the old port under the new name: no picture,
  // no stale mark, "Capturing" and then the new reply's progress until its first
  // frame; the status bar says when the last good frame came.
  void aPortChangeClearsTheOldPicture() {
    auto first = StartDemoBoard("vga16");
    board::BoardConfig slow;
    slow.reply = board::DemoReply(*board::FindDemoScreen("xga16"));
    slow.baud = 38400;  // about 1.7 s for the reply
    std::string error;
    auto second = board::Board::Open(std::move(slow), &error);
    QVERIFY2(second != nullptr, error.c_str());
    second->Start();
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), QString::fromStdString(first->Path()),
                   std::chrono::milliseconds(0));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, 10000);
    QVERIFY(w.LastGoodText().startsWith("Last good frame "));
    const QString to = QString::fromStdString(second->Path());
    w.ChoosePort(to);
    QVERIFY(w.View().Picture().isNull());
    QVERIFY(w.Screen() == nullptr);
    QVERIFY(!w.Stale());
    QCOMPARE(w.StatusText(), "Capturing " + to + " ...");
    QVERIFY(!w.LastGoodText().startsWith("Last good frame "));
    QTRY_VERIFY_WITH_TIMEOUT(w.ProgressText().contains("word block: "), 10000);
    QVERIFY2(w.ProgressText().contains(" of 6144 bytes, gives up in "), qPrintable(w.ProgressText()));
    QVERIFY(w.View().Picture().isNull());
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, 10000);
    QVERIFY(w.StatusText().contains("Type=XGA"));
    QVERIFY(w.ProgressText().isEmpty());
    QVERIFY(w.LastGoodText().startsWith("Last good frame "));
    w.Worker().Stop();
  }

  // The status bar says the line is held while live, and no more once paused,
  // when another program can open it.
  void theStatusBarSaysWhileTheLineIsHeld() {
    auto b = StartDemoBoard("vga16");
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), QString::fromStdString(b->Path()),
                   std::chrono::milliseconds(0));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, 10000);
    QVERIFY2(w.LastGoodText().startsWith("Last good frame ") && w.LastGoodText().endsWith(" · port held"),
             qPrintable(w.LastGoodText()));
    w.SetLive(false);
    QVERIFY2(w.LastGoodText().startsWith("Last good frame ") && !w.LastGoodText().contains("held"),
             qPrintable(w.LastGoodText()));
    // A capture in flight as live ended gives the line back as it ends.
    QTRY_VERIFY_WITH_TIMEOUT(viewer::testing::OpenAsAnotherProgram(b->Path()) == OpenFailure::None,
                             Margin(2000));
    QVERIFY(!w.LastGoodText().contains("held"));
    w.Worker().Stop();
  }

  // Every menu action is the one its key triggers, and the picture's context menu
  // holds the same actions; Ctrl and the wheel zoom.
  void theMenusAreTheKeys_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("copy picture") << "File" << "Copy picture" << QKeySequence(Qt::CTRL | Qt::Key_C);
    QTest::newRow("copy text") << "File" << "Copy text" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
    QTest::newRow("zoom in") << "View" << "Zoom in" << QKeySequence(Qt::CTRL | Qt::Key_Plus);
    QTest::newRow("zoom out") << "View" << "Zoom out" << QKeySequence(Qt::CTRL | Qt::Key_Minus);
    QTest::newRow("zoom 3x") << "View" << "Zoom 3x" << QKeySequence(Qt::CTRL | Qt::Key_3);
    QTest::newRow("fit") << "View" << "Fit to the window" << QKeySequence(Qt::CTRL | Qt::Key_0);
    QTest::newRow("live") << "View" << "Live" << QKeySequence(Qt::CTRL | Qt::Key_Space);
    QTest::newRow("capture once") << "View" << "Capture once" << QKeySequence(Qt::Key_F5);
    QTest::newRow("quit") << "File" << "Quit" << QKeySequence(Qt::CTRL | Qt::Key_Q);
  }
  void theMenusAreTheKeys() {
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(QKeySequence, key);
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), NoPorts(dir), "demo:vga16", std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    QTRY_VERIFY_WITH_TIMEOUT(w.Screen() != nullptr, 10000);
    QAction* found = nullptr;
    for (QAction* top : w.menuBar()->actions()) {
      if (top->text().remove('&') != menu || top->menu() == nullptr) continue;
      for (QAction* a : top->menu()->actions()) {
        if (a->text().remove('&') == item) found = a;
      }
    }
    QVERIFY2(found != nullptr, qPrintable(menu + " > " + item));
    w.SetZoom(2);  // a step either way to zoom to
    QSignalSpy triggered(found, &QAction::triggered);
    QTest::keySequence(&w.View(), key);
    QCOMPARE(triggered.count(), 1);
    for (QAction* a : w.PictureMenu()->actions()) {
      QVERIFY(a->isSeparator() || w.actions().contains(a));
    }
    if (!w.isVisible()) return;  // quit
    w.SetZoom(2);
    QWheelEvent wheel(QPointF(5, 5), w.View().mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w.View(), &wheel);
    QCOMPARE(w.View().Zoom(), 3);
    w.Worker().Stop();
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
