#include "core/session/session_speaker_label_availability.h"

#include "runtime/preferences_store.h"
#include "runtime/logger.h"

#include <QUrl>

#include <stdexcept>

SessionSpeakerLabelAvailability &SessionSpeakerLabelAvailability::instance() {
    static SessionSpeakerLabelAvailability notes;
    return notes;
}

QString SessionSpeakerLabelAvailability::prefix(const QString &uid) {
    return QStringLiteral("whisper_labels_unavailable:") + QString::fromUtf8(QUrl::toPercentEncoding(uid)) + u':';
}

QString SessionSpeakerLabelAvailability::key(const QString &uid, qint64 localSessionId) {
    return prefix(uid) + QString::number(localSessionId);
}

void SessionSpeakerLabelAvailability::bump() {
    ++revision_;
    emit revisionChanged();
}

void SessionSpeakerLabelAvailability::setUnavailable(const QString &uid, qint64 localSessionId, bool unavailable) {
    try {
        PreferencesStore &prefs = PreferencesStore::instance();
        const QString k = key(uid, localSessionId);
        const bool written = unavailable ? prefs.setBool(k, true) : prefs.remove(k);
        if (!written) throw std::logic_error("Local note persistence failed");
        instance().bump();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[WhisperOffline] Local note write failed (%1)").arg(LogError::typeNameOf(e)));
    }
}

bool SessionSpeakerLabelAvailability::isUnavailable(const QString &uid, qint64 localSessionId) {
    try {
        return PreferencesStore::instance().getBool(key(uid, localSessionId)).value_or(false);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[WhisperOffline] Local note read failed (%1)").arg(LogError::typeNameOf(e)));
        return false;
    }
}

void SessionSpeakerLabelAvailability::clearUser(const QString &uid) {
    try {
        const QString userPrefix = prefix(uid);
        PreferencesStore &prefs = PreferencesStore::instance();
        for (const QString &k : prefs.keys()) {
            if (!k.startsWith(userPrefix)) continue;
            try {
                if (!prefs.remove(k)) throw std::logic_error("Local note removal failed");
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[WhisperOffline] Local note cleanup failed (%1)").arg(LogError::typeNameOf(e)));
            }
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[WhisperOffline] Local note cleanup failed (%1)").arg(LogError::typeNameOf(e)));
    }
    instance().bump();
}
