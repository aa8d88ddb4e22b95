#pragma once

#include <QString>
#include <QStringList>

// The cloud deletes of highlights that failed, kept per user in one preference ("uid/cloudId"
// entries, oldest first) until a retry lands, so that no load or listener brings them back.
namespace highlight_pending_deletions {

constexpr const char *kPreferenceKey = "highlight_pending_cloud_deletions";

// The cloud ids kept for `uid`, oldest first; none for an empty uid.
QStringList forUser(const QString &uid);
// Keeps `cloudId` for `uid` once; an empty uid or id keeps nothing.
void note(const QString &uid, const QString &cloudId);
// Forgets `cloudId` for `uid`; the preference goes when nothing is left.
void clear(const QString &uid, const QString &cloudId);

}  // namespace highlight_pending_deletions
