#pragma once

class QQmlApplicationEngine;

// Entry of the App, called by the host shell once its QApplication exists.
// Loads the root screen into `engine`; returns false when the root screen cannot be loaded.
bool roziAppStart(QQmlApplicationEngine &engine);
