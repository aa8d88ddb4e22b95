#pragma once

// quietQt for targets whose code needs the GUI application (text documents, fonts): one offscreen
// QGuiApplication for the whole run and the silent logger.
#include "support/quiet_qt.h"

#include <QGuiApplication>

namespace rozi_fuzz {

// Call first in every input; only the first call does anything.
inline void quietGuiQt() {
    static const bool done = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "rozi-fuzz";
        static char *argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);  // lives for the whole run
        logger().setSink(std::make_shared<SilentLogSink>());
        logger().setPrinter([](const QString &) {});
        return true;
    }();
    (void)done;
}

}  // namespace rozi_fuzz
