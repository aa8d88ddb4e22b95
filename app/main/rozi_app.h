#pragma once

class QQmlApplicationEngine;

// Entry of the App, called by the host shell once its QApplication exists: reads the display
// preferences the first frame needs, prepares crash reporting, runs the window set-up and the
// device-region lookup side by side, then loads the root screen into `engine` and starts the
// application initialisation. Returns false when the root screen cannot be loaded.
bool roziAppStart(QQmlApplicationEngine &engine);
