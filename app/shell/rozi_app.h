#pragma once

class QQmlApplicationEngine;

// Entry of the App, called by the host shell once its QApplication exists: reads the display
// preferences the first frame needs and returns; then, on the event loop, reads the package
// information (at most 3 seconds), registers the licence notices, prepares crash reporting, runs
// the window set-up and the device-region lookup side by side, loads the root screen into
// `engine` and starts the application initialisation. A root screen that cannot be loaded ends
// the application with exit code 1; nothing fails before the event loop runs.
void roziAppStart(QQmlApplicationEngine &engine);

// Exit of the App, called by the host shell once its event loop has returned and while its
// QApplication still exists: deletes the registered services (what they save at quit they saved on
// `aboutToQuit`), so that nothing they end, and nothing those ends log, runs during the process's
// static teardown, after Qt's own globals (the default TLS configuration among them) are gone.
void roziAppStop();
