// The endings that close no window: exit() (Qt's own, when the display's
// connection breaks), std::terminate (an exception nobody caught) and a fatal
// message (Qt aborts after it). Each gives every held line back first. And the
// end of the event loop, an exception's included, which closes the window.
#include <QApplication>
#include <QWidget>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "viewer/capture_worker.h"
#include "viewer/quit_signals.h"

namespace quorlen1::viewer {
namespace {

std::terminate_handler gTerminate = nullptr;
QtMessageHandler gMessages = nullptr;

extern "C" void AtExit() { GiveBackEveryLine(); }

void OnTerminate() {
  // Once: a second failure while giving back must not loop.
  static std::atomic<bool> once{false};
  if (!once.exchange(true)) GiveBackEveryLine();
  if (gTerminate != nullptr) gTerminate();
  std::abort();
}

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) GiveBackEveryLine();
  if (gMessages != nullptr) gMessages(type, context, text);
}

}  // namespace

void GiveLinesBackOnEveryEnding() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(AtExit);
  gTerminate = std::set_terminate(OnTerminate);
  gMessages = qInstallMessageHandler(OnMessage);
}

int RunAndClose(QApplication& app, QWidget& window) {
  int status = 1;
  try {
    status = app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorlen1-view: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quorlen1-view: an exception of no known kind\n");
  }
  window.close();
  return status;
}

}  // namespace quorlen1::viewer
