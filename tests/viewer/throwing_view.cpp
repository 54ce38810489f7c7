// The viewer as its main() makes it (its endings, its window, its event loop),
// with one exception thrown once the window has shown two live frames, so the
// line is held: throwing_view PORT KIND, KIND one of
//   std     a std::exception, from the event loop
//   other   an exception of another type, from the event loop
//   thread  a std::exception on a thread of its own, which nothing catches
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "viewer/port_list.h"
#include "viewer/quit_signals.h"
#include "viewer/viewer_window.h"

using namespace quorlen1::viewer;

namespace {
struct NotAStdException {};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: throwing_view PORT std|other|thread\n");
    return 2;
  }
  const std::string kind = argv[2];
  QApplication app(argc, argv);
  QuitOnStopSignals(&app);
  GiveLinesBackOnEveryEnding();
  QCoreApplication::setOrganizationName("Quorlen1");
  QCoreApplication::setApplicationName("quorlen1-view");
  ViewerWindow window(MakeSystemLines(), MakeSystemPortSource(), QString::fromLocal8Bit(argv[1]),
                      std::chrono::milliseconds(0));
  window.show();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (window.FramesShown() < 2) return;
    poll.stop();
    if (kind == "std") throw std::runtime_error("thrown on purpose");
    if (kind == "other") throw NotAStdException{};
    std::thread([] { throw std::runtime_error("thrown on purpose"); }).detach();
  });
  poll.start(20);
  const int status = RunAndClose(app, window);
  EndByStopSignal();
  return status;
}
