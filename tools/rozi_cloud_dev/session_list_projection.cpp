#include "session_list_projection.h"

#include <QStringList>

namespace {

// What the App changes on a listed session and reads back: followed both ways, also when removed.
constexpr const char *kFollowed[] = {"title", "topicId", "topicOrgId", "updatedAt"};

// The rest of the list form the App reads from an entry (large bodies such as the transcript, recap
// and notes are read from the session itself when it is opened).
constexpr const char *kListed[] = {"userId", "deviceId", "startTime", "endTime", "duration", "sessionType", "session_type",
                                   "cloudSyncEnabled", "hasModernChat", "cleanedAt", "transcriptSource", "customSessionTypeId", "customSessionTypeName", "customSessionTypeSnapshot",
                                   "calendarContext", "suggested_topic_id"};

// The entry's flags for a body the list leaves out, as the App's list form reads them: a body field
// with content makes the flag true, body fields that are all empty or null make it false, with no body
// field at all the session's own flag stands (the App never writes these flags itself).
struct PresenceFlag {
    const char *flag;
    const char *bodies[2];
};
const PresenceFlag kPresence[] = {{"hasTranscript", {"transcript", "tempTranscript"}},
                                  {"hasCleanedTranscript", {"cleanedTranscript", "cleaned_transcript"}}};

bool hasContent(const firebase::Value &value) {
    if (value.isString()) return !value.toString().isEmpty();
    if (value.isArray()) return !value.array().empty();
    if (value.isMap()) return !value.map().isEmpty();
    return !value.isNull();
}

bool presence(const firebase::Map &session, const PresenceFlag &rule) {
    bool anyBody = false;
    for (const char *key : rule.bodies) {
        const firebase::Value *body = session.find(QString::fromLatin1(key));
        if (!body) continue;
        anyBody = true;
        if (hasContent(*body)) return true;
    }
    if (anyBody) return false;
    const firebase::Value *own = session.find(QString::fromLatin1(rule.flag));
    return own && own->type() == firebase::ValueType::Boolean && own->toBool();
}

}  // namespace

void followSessionWrite(firebase::fake::FakeCloud &cloud, const QString &database, const QString &path,
                        const std::optional<firebase::Map> &after) {
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() != 4 || parts[0] != QLatin1String("users") || parts[2] != QLatin1String("sessions")) return;
    const QString listPath = QStringLiteral("users/") + parts[1] + QStringLiteral("/sessionList/") + parts[3];
    const std::optional<firebase::Map> entry = cloud.document(database, listPath);
    // A session that is gone is no longer listed (a merge's shell removed after a failed write).
    if (!after) {
        if (entry) cloud.removeDocument(database, listPath);
        return;
    }
    firebase::Map next = entry.value_or(firebase::Map());
    const auto present = [&after](const QString &name) -> const firebase::Value * {
        const firebase::Value *value = after->find(name);
        return value && !value->isNull() ? value : nullptr;
    };
    for (const char *key : kFollowed) {
        const QString name = QString::fromLatin1(key);
        if (const firebase::Value *value = present(name)) next.set(name, *value);
        else next.remove(name);
    }
    for (const char *key : kListed) {
        const QString name = QString::fromLatin1(key);
        if (const firebase::Value *value = present(name)) next.set(name, *value);
    }
    for (const PresenceFlag &rule : kPresence) next.set(QString::fromLatin1(rule.flag), firebase::Value(presence(*after, rule)));
    if (!entry || !(firebase::Value(next) == firebase::Value(*entry))) cloud.putDocument(database, listPath, next);
}

void keepSessionListInStep(firebase::fake::FakeCloud &cloud, firebase::fake::FakeCloud::WriteObserver alsoTell) {
    cloud.setWriteObserver([&cloud, alsoTell = std::move(alsoTell)](const QString &database, const QString &path,
                                                                   const std::optional<firebase::Map> &before,
                                                                   const std::optional<firebase::Map> &after) {
        if (alsoTell) alsoTell(database, path, before, after);
        followSessionWrite(cloud, database, path, after);
    });
}
