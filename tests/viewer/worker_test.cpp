// The capture worker over real pseudo-terminals with the emulated board: what it
// accepts, every failure worded exactly as quorlen1-grab words it, cancelling,
// and that each finished capture is handed over once, in order.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/time_margin.h"
#include "capture/exchange.h"
#include "capture/forwarding_port.h"
#include "capture/judge.h"
#include "tests/support/fake_port.h"
#include "tests/viewer/fake_lines.h"
#include "tests/viewer/line_check.h"
#include "platform/posix/posix_port.h"
#include "emulator/board.h"
#include "emulator/demo.h"
#include "emulator/demo_line.h"
#include "platform/raster/snapshot_image.h"
#include "viewer/capture_worker.h"
#include "viewer/picture.h"

using namespace quorlen1;
using namespace quorlen1::viewer;
using Clock = std::chrono::steady_clock;
using namespace quorlen1::viewer::testing;

// std::string in QCOMPARE's messages.
namespace std {
inline char* toString(const std::string& s) { return QTest::toString(QString::fromStdString(s)); }
}  // namespace std

namespace {

// A QTRY time-out in milliseconds, scaled for the machine.
int Margin(int baseMs) { return static_cast<int>(quorlen1::testing::MarginMs(baseMs)); }

std::unique_ptr<board::Board> StartBoard(board::BoardConfig config) {
  if (config.reply.empty()) config.reply = board::DemoReply(board::DefaultDemoScreen());
  std::string error;
  auto b = board::Board::Open(std::move(config), &error);
  if (!b) qFatal("cannot start an emulated board: %s", error.c_str());
  b->Start();
  return b;
}

// What quorlen1-grab writes on stderr for one capture of port: the status line
// and, after an Error, the reason.
QStringList GrabSays(const std::string& port) {
  QProcess grab;
  grab.start(Q1_GRAB_EXE, {QString::fromStdString(port)});
  grab.waitForFinished(20000);
  return QString::fromUtf8(grab.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
}

// Takes the frames the worker hands over, on this thread, as the window does.
class Frames : public QObject {
 public:
  explicit Frames(CaptureWorker& worker) {
    connect(&worker, &CaptureWorker::frameWaiting, this, [this, &worker] {
      while (std::optional<Frame> f = worker.TakeFrame()) got.push_back(*f);
    }, Qt::QueuedConnection);
  }
  int count() const { return static_cast<int>(got.size()); }
  // The index-th frame taken, waiting up to 10 s for it; an empty frame when none came.
  Frame Wait(int index) {
    if (!QTest::qWaitFor([&] { return count() > index; }, 10000)) return Frame{};
    return got[static_cast<std::size_t>(index)];
  }
  std::vector<Frame> got;
};

Frame WaitFrame(Frames& frames, int index) { return frames.Wait(index); }

std::string StatusOf(const std::vector<std::uint8_t>& r) {
  // The header: display type, tile mode, columns, rows; BytesRead counts the rest.
  return ComposeStatusLine(r[2], r[3], static_cast<std::uint32_t>(r.size()) - kHeaderBytes, r[0], r[1]);
}

std::string StatusOf(const board::DemoScreen& screen) { return StatusOf(board::DemoReply(screen)); }

}  // namespace

// One log of what happened, in the order it happened, told from every thread.
class EventLog {
 public:
  void Add(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  // Waits (a bounded while) until event is in the log.
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(Margin(3000)), [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  // Where event is in the log; -1 when it is not.
  int At(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(events_.begin(), events_.end(), event);
    return it == events_.end() ? -1 : static_cast<int>(it - events_.begin());
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& e : events_) text += e + "; ";
    return text;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Which of a test's screens a snapshot is: each starts its words at id * 0x100.
int ScreenId(const ScreenSnapshot& s) { return s.words.empty() ? -1 : s.words[0] / 0x100; }

// A line whose board answers its k-th request with replies[k], on a held line
// as on a fresh one, and tells the log of the judge's look after each reply
// ("look N", "looked N", N the screen's id). The look lasts until the screen's
// picture is painted ("painted N"), or a bounded while: a picture painted
// after the look is seen after "looked N".
struct ScriptedBoard {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> replies;
  std::size_t requests = 0;
  EventLog log;
};

class ScriptedPorts : public PortSystem {
 public:
  explicit ScriptedPorts(std::shared_ptr<ScriptedBoard> board) : board_(std::move(board)) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    std::unique_ptr<SerialPort> port = inner_.CreateFile(name, error);
    if (!port) return nullptr;
    return std::make_unique<Port>(std::move(port), *this);
  }
  void Sleep(std::uint32_t ms) override {
    // The pause after a whole colour block is the look after the reply.
    if (looking_ >= 0) {
      const int id = looking_;
      looking_ = -1;
      board_->log.Add("look " + std::to_string(id));
      board_->log.WaitFor("painted " + std::to_string(id));
      board_->log.Add("looked " + std::to_string(id));
    }
    inner_.Sleep(ms);
  }

 private:
  class Port : public ForwardingPort {
   public:
    Port(std::unique_ptr<SerialPort> inner, ScriptedPorts& ports)
        : ForwardingPort(std::move(inner)), ports_(ports) {}
    bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
      ScriptedBoard& b = *ports_.board_;
      if (n > 0 && *static_cast<const std::uint8_t*>(data) == 0xF5) {  // a request begins
        std::lock_guard<std::mutex> lock(b.mutex);
        const std::vector<std::uint8_t>& reply = b.replies[std::min(b.requests, b.replies.size() - 1)];
        ++b.requests;
        ports_.inner_.script.reply = reply;
        ports_.inner_.line.replyQueued = false;  // this request's reply joins the queue
        ports_.replyId_ = (reply[4] | reply[5] << 8) / 0x100;
      }
      return inner().WriteFile(data, n, written);
    }
    bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
      std::uint32_t got = 0;
      const bool ok = inner().ReadFile(data, n, &got);
      if (read != nullptr) *read = got;
      if (n == kColorBlockBytes && got == n) ports_.looking_ = ports_.replyId_;
      return ok;
    }

   private:
    ScriptedPorts& ports_;
  };

  std::shared_ptr<ScriptedBoard> board_;
  quorlen1::testing::FakePortSystem inner_;
  int replyId_ = -1;  // the screen the last request was answered with
  int looking_ = -1;  // the screen whose look is next
};

class ScriptedLines : public ViewerLines {
 public:
  explicit ScriptedLines(std::shared_ptr<ScriptedBoard> board) : board_(std::move(board)) {}
  std::unique_ptr<PortSystem> CapturePorts(ReadProgress) override {
    return std::make_unique<ScriptedPorts>(board_);
  }
  void Cancel() override { cancelled_ = true; }
  bool TakeCancel() override { return cancelled_.exchange(false); }
  std::string AccessHint(const std::string&) override { return ""; }
  bool StartDemoBoard(const std::vector<std::uint8_t>&, std::string*, std::string* why) override {
    *why = "no demo board here";
    return false;
  }
  std::string FindFont() override { return FindDeviceFont(); }

 private:
  std::shared_ptr<ScriptedBoard> board_;
  std::atomic<bool> cancelled_{false};
};

// A reply of a demo screen's geometry whose words start at id * 0x100.
std::vector<std::uint8_t> ScreenReply(const char* demo, int id) {
  const board::DemoScreen& d = *board::FindDemoScreen(demo);
  return quorlen1::testing::MakeReply(d.displayType, d.tileMode, d.cols, d.rows,
                                      static_cast<std::uint16_t>(id * 0x100));
}

class WorkerTest : public QObject {
  Q_OBJECT

 private slots:

  // The picture is painted while the judge looks after the reply, and handed
  // over only once the reply stands: a screen the judge reads again (a second
  // capture must agree, and reads it changed) or refuses is painted during its
  // look too, and never handed over; a frame's picture is its own screen's.
  void aPictureIsPaintedDuringTheLookAndShownOnceTheReplyStands_data() {
    QTest::addColumn<std::vector<std::vector<std::uint8_t>>>("replies");
    QTest::addColumn<int>("captures");
    QTest::addColumn<std::vector<int>>("shown");
    QTest::addColumn<std::vector<int>>("neverShown");
    QTest::newRow("a reply that stands") << std::vector<std::vector<std::uint8_t>>{ScreenReply("vga16", 1)}
                                         << 1 << std::vector<int>{1} << std::vector<int>{};
    // A new geometry needs a second capture that agrees; its words changed.
    QTest::newRow("a screen read again, changed")
        << std::vector<std::vector<std::uint8_t>>{ScreenReply("vga16", 1), ScreenReply("xga16", 2),
                                                  ScreenReply("xga16", 3)}
        << 2 << std::vector<int>{1, 3} << std::vector<int>{2};
    std::vector<std::uint8_t> trailing = ScreenReply("vga16", 1);
    trailing.push_back(0x56);
    QTest::newRow("a reply with a byte after it") << std::vector<std::vector<std::uint8_t>>{trailing} << 1
                                                  << std::vector<int>{} << std::vector<int>{1};
  }
  void aPictureIsPaintedDuringTheLookAndShownOnceTheReplyStands() {
    QFETCH(std::vector<std::vector<std::uint8_t>>, replies);
    QFETCH(int, captures);
    QFETCH(std::vector<int>, shown);
    QFETCH(std::vector<int>, neverShown);
    auto board = std::make_shared<ScriptedBoard>();
    board->replies = replies;
    DeviceFont font(FindDeviceFont());
    QVERIFY2(font.Ok(), font.Error().c_str());
    CaptureWorker worker(std::make_unique<ScriptedLines>(board));
    worker.OnPainted([&board](const ScreenSnapshot& painted) {
      board->log.Add("painted " + std::to_string(ScreenId(painted)));
    });
    std::vector<Frame> frames;
    QObject context;
    connect(&worker, &CaptureWorker::frameWaiting, &context, [&] {
      while (std::optional<Frame> f = worker.TakeFrame()) {
        if (f->accepted) board->log.Add("shown " + std::to_string(ScreenId(*f->snapshot)));
        frames.push_back(*f);
      }
    });
    worker.SetPort("/dev/ttyQ1");
    for (int i = 0; i < captures; ++i) {
      worker.CaptureOnce();
      QVERIFY(QTest::qWaitFor([&] { return static_cast<int>(frames.size()) > i; }, Margin(10000)));
    }
    worker.Stop();
    const std::string log = board->log.Text();
    std::vector<int> accepted;
    for (const Frame& f : frames) {
      if (!f.accepted) {
        QVERIFY(!f.picture);
        continue;
      }
      const int id = ScreenId(*f.snapshot);
      accepted.push_back(id);
      // The picture of the screen that stood, pixel for pixel.
      RgbImage expected;
      std::string why;
      QVERIFY(PaintSnapshot(*f.snapshot, *font.Font(), 1, &expected, &why));
      QVERIFY(f.picture);
      QVERIFY(f.picture->pixels == expected.pixels);
      const std::string n = std::to_string(id);
      QVERIFY2(board->log.At("painted " + n) < board->log.At("looked " + n), log.c_str());
      QVERIFY2(board->log.At("looked " + n) < board->log.At("shown " + n), log.c_str());
      QVERIFY(f.replyWhole != Clock::time_point{});
    }
    QCOMPARE(accepted, shown);
    for (int id : neverShown) {
      const std::string n = std::to_string(id);
      QVERIFY2(board->log.At("painted " + n) >= 0 && board->log.At("painted " + n) < board->log.At("looked " + n),
               log.c_str());
      QVERIFY2(board->log.At("shown " + n) < 0, log.c_str());
    }
  }
  // Live frames come back to back, each accepted with the command's status line,
  // numbered in order and never repeated; every answer the board sent before the
  // pause is one finished capture, and the newest of them is the last handed over;
  // paused, only F5 captures, once each.
  void liveFramesComeInOrderAndTheNewestIsHandedOver() {
    const board::DemoScreen& screen = *board::FindDemoScreen("xga16");
    board::BoardConfig config;
    config.reply = board::DemoReply(screen);
    auto b = StartBoard(config);
    CaptureWorker worker(MakeSystemLines());
    Frames spy(worker);
    worker.SetPort(b->Path());
    worker.SetLive(true);
    WaitFrame(spy, 4);
    worker.SetLive(false);
    // The capture in flight when live ended still comes (on a loaded machine
    // it may take a while to be read and painted); then nothing.
    for (std::uint64_t finished = worker.Finished();; finished = worker.Finished()) {
      QTest::qWait(Margin(600));
      if (worker.Finished() == finished) break;
    }
    const int live = spy.count();
    QTest::qWait(300);
    QCOMPARE(spy.count(), live);
    QCOMPARE(worker.Finished(), static_cast<std::uint64_t>(b->Answers()));
    QCOMPARE(spy.got.back().serial, worker.Finished());

    worker.CaptureOnce();
    WaitFrame(spy, live);
    QTest::qWait(200);
    QCOMPARE(spy.count(), live + 1);
    QCOMPARE(spy.got.back().serial, worker.Finished());
    worker.Stop();

    for (int i = 0; i < spy.count(); ++i) {
      const Frame f = spy.got[static_cast<std::size_t>(i)];
      if (i > 0) QVERIFY(f.serial > spy.got[static_cast<std::size_t>(i - 1)].serial);
      QVERIFY(f.accepted);
      QVERIFY(f.snapshot != nullptr);
      QVERIFY(f.picture != nullptr);
      QCOMPARE(f.status, StatusOf(screen));
      QCOMPARE(f.snapshot->cols, static_cast<std::int32_t>(config.reply[2]));
      QVERIFY(f.reason.empty());
    }
    // Each frame is its own screen: a later capture never changes one handed over.
    QVERIFY(spy.got[0].snapshot != spy.got[1].snapshot);
  }

  // Every way a capture fails gives "Error" and the reason quorlen1-grab gives for
  // the same line, word for word.
  void failuresAreWordedAsTheCommandWordsThem_data() {
    QTest::addColumn<int>("fault");
    QTest::newRow("no such port") << 0;
    QTest::newRow("a directory") << 1;
    QTest::newRow("busy: held exclusive") << 2;
    QTest::newRow("silent board") << 3;
    QTest::newRow("short header") << 4;
    QTest::newRow("short word block") << 5;
    QTest::newRow("short colour block") << 6;
    QTest::newRow("busy: a live process's lock file") << 7;
    QTest::newRow("refused: bytes after the reply") << 8;
    QTest::newRow("refused: a display type no board sends") << 9;
    QTest::newRow("refused: a tile mode no board sends") << 10;
    QTest::newRow("refused: tiles that do not fit the picture") << 11;
  }
  void failuresAreWordedAsTheCommandWordsThem() {
    QFETCH(int, fault);
    QTemporaryDir dir;
    board::BoardConfig config;
    config.silent = fault == 3;
    config.shortHeader = fault == 4;
    config.shortWords = fault == 5 ? 7 : 0;
    config.shortColors = fault == 6 ? 9 : 0;
    config.trailing = fault == 8 ? 20 : 0;
    if (fault >= 9 && fault <= 11) {
      config.reply = board::DemoReply(board::DefaultDemoScreen());
      if (fault == 9) config.reply[0] = 0x41;  // the display type
      if (fault == 10) config.reply[1] = 7;    // the tile mode
      if (fault == 11) {                       // 40 x 60 words: 40 x 30 at most
        config.reply.insert(config.reply.begin() + 4, config.reply.begin() + 4,
                            config.reply.end() - 256);
        config.reply[3] = 60;
      }
    }
    auto b = StartBoard(config);
    std::string port = b->Path();
    if (fault == 0) port = dir.filePath("ttyNone").toStdString();
    if (fault == 1) port = dir.path().toStdString();
    // A UUCP lock file naming a live process that is not this one (our parent).
    QTemporaryDir locks;
    if (fault == 7) {
      QFile lock(locks.filePath("LCK.." + QFileInfo(QString::fromStdString(port)).fileName()));
      QVERIFY(lock.open(QIODevice::WriteOnly));
      lock.write(QByteArray::number(static_cast<int>(::getppid())).rightJustified(10) + "\n");
    }
    qputenv("QUORLEN1_LOCK_DIRS", fault == 7 ? locks.path().toUtf8() : QByteArray("/nonexistent"));
    PosixPortSystem holder;
    std::unique_ptr<SerialPort> held;
    if (fault == 2) held = holder.CreateFile(port);

    CaptureWorker worker(MakeSystemLines());
    Frames spy(worker);
    worker.SetPort(port);
    worker.CaptureOnce();
    const Frame f = WaitFrame(spy, 0);
    worker.Stop();
    QVERIFY(!f.accepted);
    QVERIFY(f.snapshot == nullptr);
    QVERIFY(!f.reason.empty());
    // The command's lines, word for word: "Error" and the reason; for a reply it
    // refuses, the status line as read comes first.
    const QStringList grab = GrabSays(port);
    QCOMPARE(grab.size(), fault >= 8 ? 3 : 2);
    QCOMPARE(QString::fromStdString(f.status + "\n" + f.reason).split('\n'), grab);
    QVERIFY(f.status.size() >= 5 && f.status.compare(f.status.size() - 5, 5, kErrorStatus) == 0);
    if (held) held->CloseHandle();
    if (fault == 7) QVERIFY(f.reason.find("held by PID") != std::string::npos);
    qunsetenv("QUORLEN1_LOCK_DIRS");
  }

  // A board of another kind: refused until Any board is on, then taken as the
  // exchange read it, as quorlen1-grab --accept-any takes it.
  void acceptAnyTakesABoardOfAnotherKind() {
    board::BoardConfig config;
    config.reply = board::DemoReply(board::DefaultDemoScreen());
    config.reply[1] = 7;  // a tile mode no board of ours sends
    auto b = StartBoard(config);
    CaptureWorker worker(MakeSystemLines());
    Frames spy(worker);
    worker.SetPort(b->Path());
    worker.CaptureOnce();
    QVERIFY(!WaitFrame(spy, 0).accepted);
    worker.SetAcceptAny(true);
    QVERIFY(worker.AcceptAny());
    worker.CaptureOnce();
    const Frame f = WaitFrame(spy, 1);
    worker.Stop();
    QVERIFY2(f.accepted, f.reason.c_str());
    QVERIFY(f.snapshot != nullptr);
    QCOMPARE(f.snapshot->tileMode, 7);
    QCOMPARE(f.status, StatusOf(config.reply));
  }

  // A switch takes effect at once: after a reply refused for its kind, whose
  // whole line time (255 x 255, over 11 s) the next drain would wait out, Any
  // board and Refresh capture again within half that time: taken with Any
  // board, refused again with Refresh.
  void aSwitchCapturesAgainAtOnce_data() {
    QTest::addColumn<bool>("anyBoard");  // false: Refresh
    QTest::newRow("Any board") << true;
    QTest::newRow("Refresh") << false;
  }
  void aSwitchCapturesAgainAtOnce() {
    QFETCH(bool, anyBoard);
    board::BoardConfig config;
    config.reply = quorlen1::testing::MakeReply(86, 16, 255, 255);
    auto b = StartBoard(config);
    QTemporaryDir state;
    qputenv("QUORLEN1_STATE_DIR", state.path().toUtf8());  // no memory of an earlier run
    CaptureWorker worker(MakeSystemLines());
    Frames spy(worker);
    worker.SetPort(b->Path());
    worker.CaptureOnce();
    const Frame refused = WaitFrame(spy, 0);
    QVERIFY(!refused.accepted);
    const auto owed = std::chrono::milliseconds(LineTimeMs(config.reply.size()));
    QVERIFY(owed > std::chrono::seconds(10));
    const auto start = Clock::now();
    if (anyBoard) {
      worker.SetAcceptAny(true);
    } else {
      worker.CaptureAgain();
    }
    const bool came = QTest::qWaitFor([&] { return spy.count() > 1; }, static_cast<int>(owed.count() / 2));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    worker.Stop();
    QVERIFY2(came, qPrintable(QString("no frame within %1 ms").arg(owed.count() / 2)));
    QCOMPARE(spy.got[1].accepted, anyBoard);
    QVERIFY(took < owed / 2);
    qunsetenv("QUORLEN1_STATE_DIR");
  }

  // Stopping while a slow reply trickles in ends the capture well within 100 ms, sends
  // no frame, and leaves the line as it was found, free for the next program.
  void stopEndsAStalledCaptureAtOnceAndGivesTheLineBack() {
    board::BoardConfig config;
    config.baud = 1200;  // the word block takes seconds, and no byte gap ends it
    auto b = StartBoard(config);
    const termios before = TermiosOf(b->Path());
    CaptureWorker worker(MakeSystemLines());
    Frames spy(worker);
    worker.SetPort(b->Path());
    worker.CaptureOnce();
    QTRY_VERIFY_WITH_TIMEOUT(b->Requests() > 0, Margin(5000));
    QTest::qWait(300);  // well into the word block
    const auto start = Clock::now();
    worker.Stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    QVERIFY2(took.count() < 100, qPrintable(QString("stop took %1 ms").arg(took.count())));
    QTest::qWait(50);
    QCOMPARE(spy.count(), 0);

    const termios after = TermiosOf(b->Path());
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    PosixPortSystem next;
    OpenError error;
    std::unique_ptr<SerialPort> again = next.CreateFile(b->Path(), &error);
    QVERIFY2(again != nullptr, "the line is still held");
    again->CloseHandle();
  }

  // The program itself: SIGTERM during a slow capture ends it at once by that
  // signal, with the line given back as found; an ignored SIGHUP stays ignored.
  void aStopSignalEndsTheProgramAndGivesTheLineBack() {
    board::BoardConfig config;
    config.baud = 1200;
    auto b = StartBoard(config);
    const termios before = TermiosOf(b->Path());
    QTemporaryDir home;
    QProcess view;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    view.setProcessEnvironment(env);
    // nohup's way: SIGHUP ignored before the program starts.
    view.setProgram("/bin/sh");
    view.setArguments({"-c", "trap '' HUP; exec \"$0\" \"$1\"", Q1_VIEW_EXE, QString::fromStdString(b->Path())});
    view.start();
    QVERIFY(view.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(b->Requests() > 0, Margin(10000));
    QTest::qWait(300);
    ::kill(static_cast<pid_t>(view.processId()), SIGHUP);
    QVERIFY(!view.waitForFinished(500));
    const auto start = Clock::now();
    ::kill(static_cast<pid_t>(view.processId()), SIGTERM);
    QVERIFY(view.waitForFinished(5000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    QCOMPARE(view.exitStatus(), QProcess::CrashExit);  // ended by the signal
    QVERIFY2(took.count() < 1000, qPrintable(QString("took %1 ms").arg(took.count())));
    const termios after = TermiosOf(b->Path());
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    PosixPortSystem next;
    std::unique_ptr<SerialPort> again = next.CreateFile(b->Path());
    QVERIFY2(again != nullptr, "the line is still held");
    again->CloseHandle();
  }

  // Live, the line stays held between frames that stand: another program is
  // refused it as busy. Paused, with another port chosen, after a frame that
  // went wrong and after a capture outside live, it is free at once, its
  // settings as found; and after Stop in every case. (Frames start 2 s apart,
  // so the look comes between them.)
  void liveHoldsTheLineBetweenGoodFramesOnly_data() {
    QTest::addColumn<int>("fault");  // 0 none, 1 bytes after the reply, 2 no reply
    QTest::addColumn<bool>("live");
    QTest::addColumn<int>("then");  // after the first frame: 0 nothing, 1 pause, 2 another port
    QTest::addColumn<bool>("held");
    QTest::newRow("live, the frame stands") << 0 << true << 0 << true;
    QTest::newRow("live, then paused") << 0 << true << 1 << false;
    QTest::newRow("live, then another port") << 0 << true << 2 << false;
    QTest::newRow("live, a refused reply") << 1 << true << 0 << false;
    QTest::newRow("live, no reply") << 2 << true << 0 << false;
    QTest::newRow("one capture, not live") << 0 << false << 0 << false;
  }
  void liveHoldsTheLineBetweenGoodFramesOnly() {
    QFETCH(int, fault);
    QFETCH(bool, live);
    QFETCH(int, then);
    QFETCH(bool, held);
    board::BoardConfig config;
    config.trailing = fault == 1 ? 20 : 0;
    config.silent = fault == 2;
    auto b = StartBoard(config);
    SetUnusualTermios(b->Path());
    const termios before = TermiosOf(b->Path());
    CaptureWorker worker(MakeSystemLines());
    Frames spy(worker);
    worker.SetInterval(std::chrono::milliseconds(2000));
    worker.SetPort(b->Path());
    if (live) {
      worker.SetLive(true);
    } else {
      worker.CaptureOnce();
    }
    const Frame f = WaitFrame(spy, 0);
    QCOMPARE(f.accepted, fault == 0);
    QTemporaryDir dir;
    if (then == 1) worker.SetLive(false);
    if (then == 2) worker.SetPort(dir.filePath("ttyNone").toStdString());
    QCOMPARE(static_cast<int>(OpenAsAnotherProgram(b->Path())),
             static_cast<int>(held ? OpenFailure::Busy : OpenFailure::None));
    QCOMPARE(worker.HoldsLine(), held);  // what the status bar tells
    if (!held) QVERIFY(SameTermios(TermiosOf(b->Path()), before));
    worker.Stop();
    QVERIFY(!worker.HoldsLine());
    QCOMPARE(static_cast<int>(OpenAsAnotherProgram(b->Path())), static_cast<int>(OpenFailure::None));
    QVERIFY2(SameTermios(TermiosOf(b->Path()), before), "the line was not given back as found");
  }

  // Choosing another port cancels the capture in flight without an Error frame;
  // the next frame is of the new port.
  void aNewPortCancelsTheOldCaptureSilently() {
    board::BoardConfig stalled;
    stalled.baud = 1200;
    auto slow = StartBoard(stalled);
    auto good = StartBoard({});
    CaptureWorker worker(MakeSystemLines());
    Frames spy(worker);
    worker.SetPort(slow->Path());
    worker.CaptureOnce();
    QTRY_VERIFY_WITH_TIMEOUT(slow->Requests() > 0, Margin(5000));
    worker.SetPort(good->Path());
    worker.CaptureOnce();
    const Frame f = WaitFrame(spy, 0);
    worker.Stop();
    QVERIFY(f.accepted);
    QCOMPARE(f.port, good->Path());
    QCOMPARE(f.serial, std::uint64_t{1});
  }

  // A port that does not open is tried again after 0.5 s, 1 s, 2 s, 4 s, 4 s ...
  // (on a clock the test moves: nothing happens before each time, the try comes at
  // it), with the pause in the frame for the status line; a port that came or went
  // and a new port try at once, the new one from the first pause again. A capture
  // that failed after the open keeps the live pace.
  void failedOpensBackOff_data() {
    QTest::addColumn<int>("failure");
    QTest::newRow("missing") << static_cast<int>(OpenFailure::NotFound);
    QTest::newRow("busy") << static_cast<int>(OpenFailure::Busy);
    QTest::newRow("refused") << static_cast<int>(OpenFailure::Other);
    QTest::newRow("permission denied") << static_cast<int>(OpenFailure::AccessDenied);
    QTest::newRow("opens, the reply ends short") << static_cast<int>(OpenFailure::None);
  }
  void failedOpensBackOff() {
    QFETCH(int, failure);
    auto clock = std::make_shared<viewer::testing::FakeClock>();
    auto board = std::make_shared<viewer::testing::FakeBoard>();
    board->failure = static_cast<OpenFailure>(failure);
    board->reply = {0x56, 0x10, 40};  // three bytes of a header, then nothing
    board->clock = clock;
    CaptureWorker worker(std::make_unique<viewer::testing::FakeLines>(board), clock);
    Frames frames(worker);
    worker.SetPort("/dev/ttyGone");
    worker.SetLive(true);
    QVERIFY(QTest::qWaitFor([&] { return board->Opens() >= 1; }, 5000));
    if (board->failure == OpenFailure::None) {
      // Short replies: tried again at once, with no time passing.
      QVERIFY(QTest::qWaitFor([&] { return board->Opens() >= 5; }, 5000));
      QCOMPARE(frames.Wait(0).retryIn.count(), 0);
      worker.Stop();
      return;
    }
    const auto waitOpens = [&](int n) { return QTest::qWaitFor([&] { return board->Opens() >= n; }, 5000); };
    Clock::time_point t = board->LastOpen();
    int opens = 1;
    for (const int pause : {500, 1000, 2000, 4000, 4000, 4000}) {
      const QString row = QString("pause %1 ms after open %2").arg(pause).arg(opens);
      const Frame f = frames.Wait(opens - 1);
      QVERIFY2(f.status == "Error" && f.retryIn.count() == pause, qPrintable(row));
      clock->Set(t + std::chrono::milliseconds(pause - 1));
      QTest::qWait(40);
      QVERIFY2(board->Opens() == opens, qPrintable(row + ": tried early"));
      clock->Set(t + std::chrono::milliseconds(pause));
      QVERIFY2(waitOpens(opens + 1), qPrintable(row + ": not tried"));
      ++opens;
      QCOMPARE(board->LastOpen(), t + std::chrono::milliseconds(pause));
      t = board->LastOpen();
    }
    QTest::qWait(40);
    QCOMPARE(board->Opens(), opens);
    worker.RetryNow();  // a port came or went
    QVERIFY(waitOpens(opens + 1));
    ++opens;
    worker.SetPort("/dev/ttyOther");
    QVERIFY(waitOpens(opens + 1));
    ++opens;
    t = board->LastOpen();
    clock->Set(t + std::chrono::milliseconds(499));
    QTest::qWait(40);
    QCOMPARE(board->Opens(), opens);
    clock->Set(t + std::chrono::milliseconds(500));
    QVERIFY(waitOpens(opens + 1));
    // Paused, nothing is planned: F5 tries at once, and the frame says no next try.
    worker.SetLive(false);
    const int paused = board->Opens();
    worker.CaptureOnce();
    QVERIFY(waitOpens(paused + 1));
    QTest::qWait(40);
    QCOMPARE(frames.got.back().retryIn.count(), 0);
    worker.Stop();
  }

  // The built-in demo screens answer under their demo names.
  void demoNamesCaptureTheBuiltInScreens() {
    CaptureWorker worker(MakeSystemLines());
    Frames spy(worker);
    worker.SetPort(board::DemoLineName("vga32"));
    worker.CaptureOnce();
    const Frame ok = WaitFrame(spy, 0);
    worker.SetPort(board::DemoLineName("nosuch"));
    worker.CaptureOnce();
    const Frame bad = WaitFrame(spy, 1);
    worker.Stop();
    QVERIFY(ok.accepted);
    QCOMPARE(ok.status, StatusOf(*board::FindDemoScreen("vga32")));
    QVERIFY(!bad.accepted);
    // In the words every program uses for a name that is no demo screen.
    QCOMPARE(bad.reason, board::UnknownDemoScreen("nosuch"));
    QCOMPARE(bad.status, std::string(kErrorStatus));
  }
};

QTEST_GUILESS_MAIN(WorkerTest)
#include "worker_test.moc"
