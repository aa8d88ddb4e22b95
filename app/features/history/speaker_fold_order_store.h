#pragma once

// The device's own per-session note of the order in which separated voices were folded into fewer
// speakers, kept in the preferences under "speaker_fold_order:" + URI-encoded uid + ":" + local
// session id. This build never writes one (the speaker-count control is not offered here), so the
// store only clears them when sessions or accounts are deleted, so that no stale note survives.
#include <QObject>
#include <QString>

class SpeakerFoldOrderStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
public:
    // The process-wide instance whose revision screens observe.
    static SpeakerFoldOrderStore &instance();

    static QString key(const QString &uid, qint64 localSessionId);
    // The per-user key prefix, up to and including the colon after the uid.
    static QString prefix(const QString &uid);

    // Remove the session's note / every note of the user; the revision moves only when something
    // was removed. Failures are logged, never thrown.
    static void clearSession(const QString &uid, qint64 localSessionId);
    static void clearUser(const QString &uid);

    qint64 revision() const { return revision_; }

signals:
    void revisionChanged();

private:
    void bump();
    qint64 revision_ = 0;
};
