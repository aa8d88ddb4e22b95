/*
 * Loads the root QML screen from the resources; load() returns nothing, so an empty root list
 * means failure.
 */
#include "rozi_app.h"

#include "utils/logger.h"

#include <QQmlApplicationEngine>

bool roziAppStart(QQmlApplicationEngine &engine) {
    engine.addImportPath("qrc:/");
    engine.load(QUrl("qrc:/Rozi/main/Main.qml"));
    if (engine.rootObjects().isEmpty()) {
        logger().e("[Startup] root screen failed to load");
        return false;
    }
    return true;
}
