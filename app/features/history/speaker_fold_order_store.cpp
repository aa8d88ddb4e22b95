/*
 * Builds the preference keys of the notes and deletes them, for one session or for a whole user.
 * The clearing calls are static but report through the shared instance, whose revision moves after
 * a successful removal.
 */
#include "features/history/speaker_fold_order_store.h"

#include "runtime/preferences_store.h"
#include "runtime/logger.h"

#include <QUrl>

#include <stdexcept>

namespace {

// Removes one key: false when it was absent or its removal failed (logged).
bool removeKey(const QString &key) {
    PreferencesStore &prefs = PreferencesStore::instance();
    try {
        // An absent key answers false, so clearing a session without a note leaves observers
        // undisturbed.
        if (!prefs.contains(key)) return false;
        if (!prefs.remove(key)) throw std::runtime_error("Speaker count removal failed");
        return true;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SpeakerCount] Local cleanup failed (%1)").arg(LogError::typeNameOf(e)));
        return false;
    }
}

}  // namespace

SpeakerFoldOrderStore &SpeakerFoldOrderStore::instance() {
    static SpeakerFoldOrderStore store;
    return store;
}

QString SpeakerFoldOrderStore::prefix(const QString &uid) {
    // Encoding turns a colon inside the uid into %3A, so the closing colon ends the uid: the
    // prefix for "a" cannot match a key of "ab".
    return QStringLiteral("speaker_fold_order:") + QString::fromUtf8(QUrl::toPercentEncoding(uid)) + u':';
}

QString SpeakerFoldOrderStore::key(const QString &uid, qint64 localSessionId) { return prefix(uid) + QString::number(localSessionId); }

void SpeakerFoldOrderStore::bump() {
    ++revision_;
    emit revisionChanged();
}

void SpeakerFoldOrderStore::clearSession(const QString &uid, qint64 localSessionId) {
    if (removeKey(key(uid, localSessionId))) instance().bump();
}

void SpeakerFoldOrderStore::clearUser(const QString &uid) {
    try {
        const QString userPrefix = prefix(uid);
        bool removed = false;
        for (const QString &k : PreferencesStore::instance().keys()) {
            if (k.startsWith(userPrefix) && removeKey(k)) removed = true;
        }
        // One bump covers the whole sweep, however many notes went.
        if (removed) instance().bump();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SpeakerCount] Local cleanup failed (%1)").arg(LogError::typeNameOf(e)));
    }
}
