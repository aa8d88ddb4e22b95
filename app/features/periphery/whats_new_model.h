/*
 * Turns two inputs set from QML, the notes map and the running version, into the texts of a
 * dialog. The derived properties store nothing: each read computes them from the parsed notes, and
 * the version text also from the version. They all share one signal, so setting either input makes
 * every binding read again.
 */
#pragma once

// What the what's-new dialog shows, read from one entry of the release notes, and its link action.

#include "features/periphery/release_notes.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class WhatsNewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap versionNotes READ versionNotes WRITE setVersionNotes NOTIFY changed)
    Q_PROPERTY(QString currentAppVersion READ currentAppVersion WRITE setCurrentAppVersion NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
    Q_PROPERTY(QString dateText READ dateText NOTIFY changed)
    Q_PROPERTY(QString markdown READ markdown NOTIFY changed)
    Q_PROPERTY(bool hasAction READ hasAction NOTIFY changed)
    Q_PROPERTY(QString actionText READ actionText NOTIFY changed)
public:
    using QObject::QObject;

    QVariantMap versionNotes() const { return raw_; }
    void setVersionNotes(const QVariantMap &notes);
    QString currentAppVersion() const { return currentVersion_; }
    void setCurrentAppVersion(const QString &version);

    QString title() const { return notes_.titleText(); }
    QString versionText() const { return notes_.versionText(currentVersion_); }
    // A missing date reads as an empty string, because the QML property has no empty optional;
    // actionText() does the same.
    QString dateText() const { return notes_.date.value_or(QString()); }
    QString markdown() const { return notes_.markdown(); }
    bool hasAction() const { return notes_.hasAction(); }
    QString actionText() const { return notes_.actionText.value_or(QString()); }

    // Opens the action address in the default handler; failures are logged, never shown.
    Q_INVOKABLE void openAction() const;

signals:
    void changed();

private:
    // Must change together with notes_, which is parsed from it, before changed() is emitted.
    QVariantMap raw_;
    QString currentVersion_;
    ReleaseNotes notes_;
};
