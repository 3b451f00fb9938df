#pragma once
// The leak check of a process that runs the web engine, done while the engine is up and idle.
// At exit the engine's own threads (Chromium's thread pool, network and IPC threads, which Qt
// never joins) are still winding down after the application object has gone, and the
// sanitizer's stop-the-world then faults on them ("Tracer caught signal 11"), ending a run that
// passed. Done once here, the check does not run again at exit. Nothing in other builds.

namespace control::host {

// With the application object still alive, after the last page has gone.
void CheckLeaksNow();

}  // namespace control::host
