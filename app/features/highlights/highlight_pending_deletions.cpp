/*
 * Stores user and highlight id pairs as strings in one preference list. Nothing is cached here:
 * each call reads the list from the store, and note and clear write it back only when it changed.
 */
#include "features/highlights/highlight_pending_deletions.h"

#include "runtime/logger.h"
#include "runtime/preferences_store.h"

namespace highlight_pending_deletions {

namespace {

QString entryOf(const QString &uid, const QString &cloudId) { return uid + QLatin1Char('/') + cloudId; }

}  // namespace

QStringList forUser(const QString &uid) {
    QStringList ids;
    // The slash ends the uid, so user "ab" does not pick up "abc/7". For "ab/7" the prefix is 3
    // characters long and mid(3) gives "7".
    const QString prefix = uid + QLatin1Char('/');
    for (const QString &entry : PreferencesStore::instance().getStringList(QString::fromLatin1(kPreferenceKey)).value_or(QStringList()))
        if (!uid.isEmpty() && entry.startsWith(prefix) && entry.size() > prefix.size()) ids << entry.mid(prefix.size());
    return ids;
}

void note(const QString &uid, const QString &cloudId) {
    if (uid.isEmpty() || cloudId.isEmpty()) return;
    const QString key = QString::fromLatin1(kPreferenceKey);
    QStringList entries = PreferencesStore::instance().getStringList(key).value_or(QStringList());
    // An entry already there keeps its place, which preserves the oldest-first order.
    if (entries.contains(entryOf(uid, cloudId))) return;
    entries << entryOf(uid, cloudId);
    if (!PreferencesStore::instance().setStringList(key, entries))
        logger().w("Could not keep the pending cloud deletion of highlight " + cloudId);
}

void clear(const QString &uid, const QString &cloudId) {
    const QString key = QString::fromLatin1(kPreferenceKey);
    QStringList entries = PreferencesStore::instance().getStringList(key).value_or(QStringList());
    if (entries.removeAll(entryOf(uid, cloudId)) == 0) return;
    if (entries.isEmpty()) PreferencesStore::instance().remove(key);
    else PreferencesStore::instance().setStringList(key, entries);
}

}  // namespace highlight_pending_deletions
