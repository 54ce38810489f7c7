// The ways the viewer can end without closing its window, each made to give the
// line back first. The signals of the system that end a process (POSIX: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...) end it as closing its window does: the
// capture in flight ends at once and the line is given back; then the process
// ends by that signal, as the command does. A broken display connection (Qt ends
// the process with exit() or a fatal message), an exception nobody caught and a
// fatal message of Qt's give every line back before the process goes.
#pragma once

class QApplication;
class QObject;
class QWidget;

namespace quorlen1::viewer {

// From now on a signal that would end the process quits the application's event
// loop instead. A signal that was ignored when the program started (nohup) stays
// ignored; a write to a closed pipe or socket fails with an error instead of
// ending the process (the display's connection then ends through its own path).
void QuitOnStopSignals(QObject* parent);

// Ends the process by the signal that asked to stop, if one did; returns otherwise.
void EndByStopSignal();

// From now on exit(), std::terminate and a fatal Qt message give back every line
// a capture worker holds (GiveBackEveryLine) before the process ends.
void GiveLinesBackOnEveryEnding();

// Runs app's event loop to its end, then closes window (its worker stopped, the
// line given back, the settings kept). An exception that reaches the loop ends
// it: said on stderr ("quorlen1-view: WHAT"), and the status is 1.
int RunAndClose(QApplication& app, QWidget& window);

}  // namespace quorlen1::viewer
