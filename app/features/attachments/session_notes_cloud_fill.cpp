#include "features/attachments/session_notes_cloud_fill.h"

#include "features/attachments/session_notes_index.h"
#include "features/attachments/session_notes_index_internal.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/firestore.h>

SessionNotesCloudFill::SessionNotesCloudFill(SessionNotesIndex *index, Cloud &cloud, QObject *parent)
    : QObject(parent), index_(index), cloud_(cloud) {}

std::optional<QDateTime> SessionNotesCloudFill::lastPass(const QString &topicCloudId) const {
    const QString uid = cloud_.currentUid();
    if (uid.isEmpty()) return std::nullopt;
    const auto it = lastPasses_.find({uid, topicCloudId});
    if (it == lastPasses_.end()) return std::nullopt;
    return it->second;
}

bool SessionNotesCloudFill::stillFor(const QString &uid, int generation) const {
    return generation == generation_ && cloud_.currentUid() == uid;
}

std::optional<SessionNoteSource> SessionNotesCloudFill::sourceFrom(const firebase::DocumentSnapshot &doc) {
    const firebase::Value org = doc.get(QStringLiteral("topicOrgId"));
    if (org.isString() && !org.toString().isEmpty()) return std::nullopt;
    const auto notes = [&doc](const char *field) -> std::optional<QString> {
        const firebase::Value value = doc.get(QString::fromLatin1(field));
        if (!value.isString() || !SessionNotesIndex::hasText(value.toString())) return std::nullopt;
        return value.toString();
    };
    const std::optional<QString> recap = notes("recap");
    const std::optional<QString> minutes = notes("meeting_minutes");
    if (!recap && !minutes) return std::nullopt;
    std::optional<QDateTime> date;
    const firebase::Value start = doc.get(QStringLiteral("startTime"));
    if (const auto stamp = start.toTimestamp()) {
        date = stamp->toDateTime();
    } else if (start.isString()) {
        date = session_notes_sql::parseDate(start.toString());
    }
    const firebase::Value title = doc.get(QStringLiteral("title"));
    if (!title.isNull() && !title.isString()) throw std::runtime_error("A session list title is not text");
    return SessionNoteSource{doc.id(), title.isString() ? title.toString() : QString(), date, recap, minutes,
                             SessionNotesIndex::contentHash(recap, minutes)};
}

QCoro::Task<void> SessionNotesCloudFill::fillTopic(QString topic, bool force) {
    const QString uid = cloud_.currentUid();
    if (uid.isEmpty() || topic.isEmpty()) co_return;
    if (!cloud_.cloudSyncOn()) co_return;
    if (!cloud_.firestoreFor(uid)) co_return;
    const Key key{uid, topic};
    if (const auto running = inFlight_.find(key); running != inFlight_.end()) {
        const SharedTask<void> shared = running->second;
        QCoro::Task<void> waiting = shared.get();
        co_await std::move(waiting);
        co_return;
    }
    if (!force)
        if (const auto last = lastPasses_.find(key); last != lastPasses_.end() && last->second.msecsTo(Clock::instance().now()) < std::chrono::milliseconds(kThrottle).count())
            co_return;
    const SharedTask<void> shared(fill(QPointer<SessionNotesCloudFill>(this), uid, topic, generation_));
    inFlight_[key] = shared;
    QPointer<SessionNotesCloudFill> self(this);
    try {
        QCoro::Task<void> waiting = shared.get();
        co_await std::move(waiting);
    } catch (...) {
        // The pass logs its own failures.
    }
    if (!self) co_return;
    if (const auto it = self->inFlight_.find(key); it != self->inFlight_.end() && it->second.isReady()) self->inFlight_.erase(it);
}

QCoro::Task<void> SessionNotesCloudFill::fillTopicForChat(QString topicCloudId) {
    const std::optional<QDateTime> last = lastPass(topicCloudId);
    const bool force = last && last->msecsTo(Clock::instance().now()) > std::chrono::milliseconds(kChatRefresh).count();
    QCoro::Task<void> filling = fillTopic(std::move(topicCloudId), force);
    co_await std::move(filling);
}

QCoro::Task<void> SessionNotesCloudFill::fill(QPointer<SessionNotesCloudFill> self, QString uid, QString topic, int generation) {
    if (!self) co_return;
    const QDateTime started = Clock::instance().now();
    std::vector<SessionNoteSource> sources;
    bool complete = false;
    try {
        firebase::Firestore *database = self->cloud_.firestoreFor(uid);
        if (!database) throw std::runtime_error("The regional database is not ready");
        const firebase::Query query = database->collection(QStringLiteral("users/") + uid + QStringLiteral("/sessionList"))
                                          .where(QStringLiteral("topicId"), firebase::Query::Op::Equal, firebase::Value(topic))
                                          .orderBy(firebase::FieldPath::documentId());
        std::optional<firebase::DocumentSnapshot> cursor;
        for (;;) {
            firebase::Query page = query.limit(kPageSize);
            if (cursor) page = page.startAfterDocument(*cursor);
            QCoro::Task<firebase::QuerySnapshot> reading =
                withTimeout(self->cloud_.readPage(page), std::chrono::duration_cast<Clock::Duration>(kPageLimit));
            const firebase::QuerySnapshot snapshot = co_await std::move(reading);
            if (!self || !self->stillFor(uid, generation)) co_return;
            if (snapshot.metadata().fromCache) throw std::logic_error("cache-sourced page");
            std::vector<SessionNoteSource> read;
            for (const firebase::DocumentSnapshot &doc : snapshot.docs())
                if (auto source = sourceFrom(doc)) read.push_back(std::move(*source));
            for (SessionNoteSource &s : read) sources.push_back(std::move(s));
            if (snapshot.size() < kPageSize) {
                complete = true;
                break;
            }
            cursor = snapshot.docs().back();
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TopicNotes] cloud fill incomplete (") + LogError::typeNameOf(e) + QStringLiteral("); keeping existing notes"));
        complete = false;
    }
    if (!self || !self->stillFor(uid, generation) || !self->index_) co_return;
    try {
        QPointer<SessionNotesIndex> index = self->index_;
        QCoro::Task<bool> writing = index->upsertCloudSources(topic, std::move(sources), complete, uid);
        const bool applied = co_await std::move(writing);
        if (self && self->stillFor(uid, generation) && complete && applied) self->lastPasses_[{uid, topic}] = started;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TopicNotes] cloud fill write failed (") + LogError::typeNameOf(e) + QStringLiteral(")"));
    }
}

QCoro::Task<void> SessionNotesCloudFill::resetUserData() {
    ++generation_;
    lastPasses_.clear();
    inFlight_.clear();
    co_return;
}
