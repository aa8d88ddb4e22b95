/*
 * Forwards the shared notice's change signal as this object's own, so QML bindings are read again.
 */
#include "features/history/database_notice_qml.h"

DatabaseNotice::DatabaseNotice(QObject *parent) : QObject(parent) {
    connect(&DatabaseUnavailableNotice::instance(), &DatabaseUnavailableNotice::changed, this, &DatabaseNotice::changed);
}

DatabaseNotice *DatabaseNotice::create(QQmlEngine *, QJSEngine *) { return new DatabaseNotice(); }
