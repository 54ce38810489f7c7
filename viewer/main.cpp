// quorlen1-view [PORT]: the live viewer.
#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>

#include <cstdio>

#include "quorlen1/version.h"
#include "viewer/port_list.h"
#include "viewer/quit_signals.h"
#include "viewer/viewer_window.h"

namespace {

void NameTheProgram() {
  QCoreApplication::setOrganizationName("Quorlen1");
  QCoreApplication::setApplicationName("quorlen1-view");
  QCoreApplication::setApplicationVersion(QUORLEN1_VERSION);
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments first, without a display: --help and --version work anywhere.
  QString port;
  double seconds = 0;
  bool takeAny = false;
  {
    QCoreApplication plain(argc, argv);
    NameTheProgram();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Shows a board's screen live, captured over a serial line back to back.\n"
        "PORT is a serial device such as /dev/ttyUSB0 or a /dev/serial/by-id/ name, or\n"
        "demo:NAME for a built-in demo screen; without it the last port is used.\n\n"
        "Keys: Ctrl+Space (Space on the picture) pause/resume, F5 one capture, Ctrl+S\n"
        "save PNG, Ctrl+C copy the picture, Ctrl+Shift+C copy the screen text,\n"
        "Ctrl+1..8 zoom, Ctrl+0 fit, Shift+F10 the menu of what has the focus,\n"
        "Ctrl+Q quit. Space, Return and Enter press the focused button.");
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption interval("interval", "Start a capture every SECONDS (default: back to back).",
                                "SECONDS");
    parser.addOption(interval);
    QCommandLineOption acceptAny(
        "accept-any",
        "Accept any reply the board sends whole, as quorlen1-grab --accept-any does: for a "
        "board of another kind (a display type, tile mode or tile map ours never send, such "
        "as 255 x 255). Kept for the next start; the Any board button turns it off.");
    parser.addOption(acceptAny);
    parser.addPositionalArgument("PORT", "The port to watch.", "[PORT]");
    parser.process(plain);
    if (parser.positionalArguments().size() > 1) {
      std::fprintf(stderr, "quorlen1-view: one PORT at most (try --help)\n");
      return 2;
    }
    if (parser.isSet(interval)) {
      bool ok = false;
      seconds = parser.value(interval).toDouble(&ok);
      if (!ok || seconds < 0 || seconds > 86400) {
        std::fprintf(stderr, "quorlen1-view: --interval takes seconds from 0 to 86400\n");
        return 2;
      }
    }
    port = parser.positionalArguments().value(0);
    takeAny = parser.isSet(acceptAny);
  }

  QApplication app(argc, argv);
  // Before the window is made: a stop signal while it starts (its port opened,
  // its settings read) still ends it as closing it does, once the loop runs.
  quorlen1::viewer::QuitOnStopSignals(&app);
  // Qt ends the process by exit() when the display's connection breaks, and
  // aborts after a fatal message: the lines go back on those ways out too.
  quorlen1::viewer::GiveLinesBackOnEveryEnding();
  NameTheProgram();
  QApplication::setDesktopFileName("org.quorlen1.view");
  if (takeAny) QSettings().setValue("capture/acceptAny", true);
  quorlen1::viewer::ViewerWindow window(quorlen1::viewer::MakeSystemLines(),
                                        quorlen1::viewer::MakeSystemPortSource(), port,
                                        std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
  window.show();  // at the size and place it keeps, on a screen there is
  // The worker stopped, the line given back and the settings kept at the end,
  // an exception's too.
  const int status = quorlen1::viewer::RunAndClose(app, window);
  quorlen1::viewer::EndByStopSignal();
  return status;
}
