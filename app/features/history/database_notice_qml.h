/*
 * Holds no notice state of its own: the properties and retry go straight through to the
 * process-wide DatabaseUnavailableNotice, and one changed signal serves all five properties, so a
 * change to one makes QML read the others again too.
 */
#pragma once

// QML face of the database-unavailable notice: the singleton DatabaseNotice.

#include "features/history/database_unavailable_notice.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class DatabaseNotice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)
public:
    explicit DatabaseNotice(QObject *parent = nullptr);
    // The QML engine calls this to build the singleton and takes ownership of the result, which is
    // why the object is made without a parent.
    static DatabaseNotice *create(QQmlEngine *, QJSEngine *);

    bool shown() const { return DatabaseUnavailableNotice::instance().shown(); }
    bool retrying() const { return DatabaseUnavailableNotice::instance().retrying(); }
    QString title() const { return DatabaseUnavailableNotice::instance().title(); }
    QString message() const { return DatabaseUnavailableNotice::instance().message(); }
    QString retryLabel() const { return DatabaseUnavailableNotice::instance().retryLabel(); }
    Q_INVOKABLE void retry() { DatabaseUnavailableNotice::instance().retry(); }

signals:
    void changed();
};
