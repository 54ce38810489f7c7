// The endings that close no window: exit() (Qt's own, when the display's
// connection breaks), std::terminate (an exception nobody caught) and a fatal
// message (Qt aborts after it). Each gives every held line back first.
#include <QtGlobal>

#include <atomic>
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

}  // namespace quorlen1::viewer
