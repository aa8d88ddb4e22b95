#pragma once

// The device's note that the offline speaker separation of a Whisper session produced no speaker
// labels, so the stored transcript can say why it shows none. Kept in the preferences as true under
// "whisper_labels_unavailable:" + URI-encoded uid + ":" + local session id; absent when labels are
// available. Never travels to the cloud.
#include <QObject>
#include <QString>

class SessionSpeakerLabelAvailability : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
public:
    // The process-wide instance whose revision screens observe (a reader shows its answer only when
    // the revision did not move during the read).
    static SessionSpeakerLabelAvailability &instance();

    static QString key(const QString &uid, qint64 localSessionId);
    static QString prefix(const QString &uid);

    // Sets (true) or removes (false) the note; the revision moves after each successful write.
    // Failures are logged, never thrown.
    static void setUnavailable(const QString &uid, qint64 localSessionId, bool unavailable);
    // True only when the note holds true; false when absent or on any error.
    static bool isUnavailable(const QString &uid, qint64 localSessionId);
    // Removes every note of the user; the revision moves once, whether or not any was removed.
    static void clearUser(const QString &uid);

    qint64 revision() const { return revision_; }

signals:
    void revisionChanged();

private:
    void bump();
    qint64 revision_ = 0;
};
