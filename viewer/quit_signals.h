// The stop signals of the system (POSIX: SIGINT, SIGTERM, SIGHUP) end the viewer
// as closing its window does: the capture in flight ends at once and the line is
// given back; then the process ends by that signal, as the command does.
#pragma once

class QObject;

namespace quorlen1::viewer {

// From now on a stop signal quits the application's event loop. A signal that
// was ignored when the program started (nohup) stays ignored.
void QuitOnStopSignals(QObject* parent);

// Ends the process by the signal that asked to stop, if one did; returns otherwise.
void EndByStopSignal();

}  // namespace quorlen1::viewer
