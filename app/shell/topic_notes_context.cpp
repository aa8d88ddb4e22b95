/*
 * Builds the text about a topic's sessions that accompanies a question. A personal topic's
 * sessions are merged from the notes index and the loader, sorted newest first and measured. A
 * small topic is rendered whole by the limiter, while a big one gets its newest sessions whole
 * plus excerpts from older ones, found by keyword and by meaning and fitted to a size budget.
 * Shared and organisation topics skip the index. When the index path throws or yields no text, the
 * limiter renders the loaded history instead, and both paths share one loaded list.
 */
#include "shell/topic_notes_context.h"

#include "features/attachments/hybrid_ranker.h"
#include "features/history/ports.h"
#include "features/topics/topic_context_text.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace topic_notes_context {

// Its length is taken off the excerpt budget in twoPart, and it is added only when at least one
// excerpt made it in.
const QString kExcerptsInstruction = QStringLiteral(
    "The excerpts below come from older sessions in this topic, chosen for this question. When you use one, name the Session (title and "
    "date) it comes from.\n\n");

namespace {

using topic_context_text::Level;
using Key = std::pair<QString, qint64>;

// Decides which loaded sessions build merges with the index's sources, and which of them the index
// must cover before the two-part form is used.
bool hasNotes(const SessionMap &entry) {
    const SessionRecord r = session_record::recordOf(entry);
    return SessionNotesIndex::hasText(r.recapText) || SessionNotesIndex::hasText(r.meetingMinutesText);
}

// Tries ISO text with milliseconds first, then without. Missing or unreadable dates give nullopt,
// which build sorts last.
std::optional<QDateTime> dateOf(const SessionMap &entry) {
    const std::optional<QString> text = session_record::recordOf(entry).dateText;
    if (!text || text->isEmpty()) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(*text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// Used both for the size estimate in build and for the final text in twoPart, so the two agree on
// the overview's share.
QString overviewBlock(const QString &overview) {
    return overview.isEmpty() ? QString() : QStringLiteral("=== Topic Insights ===\n") + overview + QStringLiteral("\n\n");
}

// The first `n` units, one fewer when the cut would keep only the first half of a surrogate pair.
QString leftWhole(const QString &text, qsizetype n) {
    if (n <= 0) return {};
    if (n >= text.size()) return text;
    // The early returns above keep n between 1 and size - 1, so both indexes are in range. For "a"
    // plus one emoji (3 units), n = 2 would split the pair, so it becomes 1.
    if (text[n - 1].isHighSurrogate() && text[n].isLowSurrogate()) --n;
    return text.left(n);
}

std::optional<QString> overviewArgument(const QString &overview) {
    return SessionNotesIndex::hasText(overview) ? std::optional<QString>(overview) : std::nullopt;
}

// Shared by pointer between the steps of one build. An unset `sessions` means not loaded yet,
// while an empty list is a finished load.
struct Loaded {
    std::function<QCoro::Task<std::vector<SessionMap>>()> loader;
    std::optional<std::vector<SessionMap>> sessions;
};

// Runs the loader on the first call and answers later calls from the kept list. If the loader
// throws, nothing is kept, so the fallback in build runs it again. Calls must follow one another:
// the list is stored only after the await, so overlapping calls would each load.
QCoro::Task<std::vector<SessionMap>> loadOnce(std::shared_ptr<Loaded> loaded) {
    if (!loaded->sessions) {
        std::vector<SessionMap> sessions;
        if (loaded->loader) {
            QCoro::Task<std::vector<SessionMap>> loading = loaded->loader();
            sessions = co_await std::move(loading);
        }
        loaded->sessions = std::move(sessions);
    }
    std::vector<SessionMap> copy = *loaded->sessions;  // co_return would move out of the kept list
    co_return copy;
}

// The whole history as the limiter renders it, only uploadable sessions when asked.
QCoro::Task<QString> wholeContext(std::shared_ptr<Loaded> loaded, Inputs inputs, Services services, std::optional<QSet<QString>> uploadable,
                                  bool filter) {
    QCoro::Task<std::vector<SessionMap>> loading = loadOnce(loaded);
    std::vector<SessionMap> sessions = co_await std::move(loading);
    if (filter) {
        // A set that build already read is used again. The service is asked here only when build
        // got no further than that step.
        if (!uploadable && services.uploadableKeys) {
            QCoro::Task<QSet<QString>> reading = services.uploadableKeys(sessions);
            uploadable = co_await std::move(reading);
        }
        if (uploadable) std::erase_if(sessions, [&uploadable](const SessionMap &s) { return !uploadable->contains(sessionKey(s)); });
    }
    co_return topic_context_text::limitContext(std::move(sessions), std::nullopt, overviewArgument(inputs.overview));
}

// Takes its arguments by value because the coroutine goes on after its caller's expression has
// ended. `uid` is the account at the time the search was made. The checks after the await also
// cover an index destroyed meanwhile, and a question without a vector gives no hits rather than an
// error.
QCoro::Task<std::vector<ScoredNotePassage>> searchByMeaning(QPointer<SessionNotesIndex> index, TopicRef topic, Services services,
                                                            std::optional<QSet<QString>> allowed, std::optional<QString> uid, QString question,
                                                            QSet<QString> excluded) {
    QCoro::Task<std::optional<QuantizedEmbedding>> embedding = services.queryVector(question, kSearchTimeLimit);
    const std::optional<QuantizedEmbedding> query = co_await std::move(embedding);
    // A question embedded across an account change searches nothing.
    if (!query || !uid || !index || index->currentUid() != uid) co_return std::vector<ScoredNotePassage>{};
    co_return index->vectorSearch(allowed, excluded, *query, topic.cloudId, topic.localId);
}

// Expects `keys` and `entries` to run in parallel, newest first. The result is the overview, then
// the newest sessions whole, then excerpts from the others. It throws when the index is gone,
// which sends build to its fallback.
QCoro::Task<QString> twoPart(Inputs inputs, Services services, std::vector<QString> keys, std::vector<SessionMap> entries,
                             std::optional<QSet<QString>> uploadable) {
    const QString overview = overviewBlock(inputs.overview);
    QString newest;
    QSet<QString> newestKeys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString block = topic_context_text::sessionBlock(entries[i], int(i) + 1, Level::wholeNotes);
        // Stops at the first block that does not fit, so the whole sessions are an unbroken run
        // from the newest. With a limit of 100 and blocks of 60, 30 and 20, the first two are kept
        // (90) and the third would make 110.
        if (newest.size() + block.size() > kNewestLimit) {
            // A newest session too long on its own is cut to the limit. Its key stays out of
            // newestKeys, so the searches can still find passages from the part that was cut.
            if (i == 0) newest = leftWhole(block, kNewestLimit);
            break;
        }
        newest += block;
        newestKeys.insert(keys[i]);
    }
    const QSet<QString> allKeys(keys.begin(), keys.end());
    QPointer<SessionNotesIndex> index = services.index;
    if (!index) throw std::runtime_error("The session notes index is gone");
    // Sessions already present whole are excluded, so excerpts do not repeat them.
    QCoro::Task<std::vector<ScoredNotePassage>> searching =
        index->keywordSearch(uploadable, newestKeys, inputs.question, inputs.topic.cloudId, inputs.topic.localId);
    const std::vector<ScoredNotePassage> keywordHits = co_await std::move(searching);
    std::vector<ScoredNotePassage> vectorHits;
    // A search supplied by the services wins over the default one. The default can be null, and
    // then only keyword hits are used.
    const VectorSearch vectorSearch =
        services.vectorSearch ? services.vectorSearch : defaultVectorSearch(index, inputs.topic, services, uploadable);
    if (vectorSearch && !(inputs.speechBusy && !services.captureTimeEmbedding)) {
        try {
            // An exception in this step costs only the meaning hits; the handler logs it and the
            // keyword hits still produce excerpts.
            QCoro::Task<std::vector<ScoredNotePassage>> vectors =
                withTimeout(vectorSearch(inputs.question, newestKeys), std::chrono::duration_cast<Clock::Duration>(kSearchTimeLimit));
            std::vector<ScoredNotePassage> found = co_await std::move(vectors);
            // A supplied search may return anything, so hits outside this topic's kept keys, or
            // from sessions already shown whole, are dropped here.
            for (ScoredNotePassage &hit : found)
                if (allKeys.contains(hit.first.sessionKey) && !newestKeys.contains(hit.first.sessionKey)) vectorHits.push_back(std::move(hit));
        } catch (const std::exception &e) {
            logger().i(QStringLiteral("[TopicNotes] Smart match skipped (") + LogError::typeNameOf(e) + QStringLiteral("); Keyword match only"));
            vectorHits.clear();
        }
    }
    // Keyed by session and ordinal, so a passage found by both searches is stored once. The scores
    // are dropped from here on, and only the order of each list counts.
    QHash<QPair<QString, qint64>, NotePassage> passages;
    std::vector<Key> keywordIds;
    std::vector<Key> vectorIds;
    for (const auto &[p, score] : keywordHits) {
        passages.insert({p.sessionKey, p.ordinal}, p);
        keywordIds.emplace_back(p.sessionKey, p.ordinal);
    }
    for (const auto &[p, score] : vectorHits) {
        passages.insert({p.sessionKey, p.ordinal}, p);
        vectorIds.emplace_back(p.sessionKey, p.ordinal);
    }
    std::vector<Key> ranked;
    // Fusing is needed only when both searches found something; a single list keeps its own order
    // and may still be longer than kHitLimit, hence the resize.
    if (vectorIds.empty()) ranked = keywordIds;
    else if (keywordIds.empty()) ranked = vectorIds;
    else ranked = HybridRanker::fuse(keywordIds, vectorIds, kHitLimit);
    if (ranked.size() > std::size_t(kHitLimit)) ranked.resize(kHitLimit);
    // The excerpts get kFoundLimit or whatever room is left, whichever is smaller. A long overview
    // can make this zero or negative, which foundSection answers with empty text.
    const qsizetype budget = std::min(kFoundLimit, kTotalLimit - kExcerptsInstruction.size() - overview.size() - newest.size());
    const QString excerpts = foundSection(ranked, passages, budget);
    QString out = overview + newest;
    if (!excerpts.isEmpty()) out += kExcerptsInstruction + excerpts;
    // Excerpts stay within their budget, so this cut takes effect only when the overview and the
    // newest sessions alone exceed the limit.
    if (out.size() > kTotalLimit) out = leftWhole(out, kTotalLimit);
    co_return out;
}

}  // namespace

// Gives the key by which loaded sessions, index sources and uploadable sets are compared, so its
// form must match theirs. A non-empty cloud id wins; otherwise local id 42 gives "local:42".
// Entries with no id at all share "local:null".
QString sessionKey(const SessionMap &entry) {
    const SessionRecord r = session_record::recordOf(entry);
    if (r.firestoreIdIsText && !r.firestoreId->isEmpty()) return *r.firestoreId;
    if (r.localId) return QStringLiteral("local:") + QString::number(*r.localId);
    if (r.idIsText) return QStringLiteral("local:") + *r.idText;
    return QStringLiteral("local:null");
}

// Turns an index source into the same shape as a loaded session, so both can be rendered and
// sorted alike. "local:42" becomes id 42 with a null firestore_id; a local part that is not a
// number gives a null id. Absent values become JSON null.
SessionMap sourceMap(const SessionNoteSource &source) {
    SessionMap m = SessionMap::object();
    if (source.sessionKey.startsWith(QLatin1String("local:"))) {
        bool ok = false;
        const qint64 id = source.sessionKey.mid(6).toLongLong(&ok);
        m["id"] = ok ? SessionMap(id) : SessionMap();
        m["firestore_id"] = nullptr;
    } else {
        m["firestore_id"] = source.sessionKey.toStdString();
    }
    m["title"] = source.title.toStdString();
    // This is the form dateOf tries first when build sorts the entries.
    m["date"] = source.date ? SessionMap(source.date->toString(Qt::ISODateWithMs).toStdString()) : SessionMap();
    m["recap"] = source.recap ? SessionMap(source.recap->toStdString()) : SessionMap();
    m["meeting_minutes"] = source.meetingMinutes ? SessionMap(source.meetingMinutes->toStdString()) : SessionMap();
    return m;
}

// Picks passages in rank order until the budget is used, then prints them by session. Sessions
// appear in the order of their first kept passage.
QString foundSection(const std::vector<std::pair<QString, qint64>> &ranked, const QHash<QPair<QString, qint64>, NotePassage> &passages,
                     qsizetype budget) {
    if (budget < 1) return QString();
    std::vector<QString> order;
    QHash<QString, QString> headers;
    // Points into `passages`, which is not changed here and outlives the call.
    QHash<QString, std::vector<const NotePassage *>> groups;
    qsizetype total = 0;
    for (const auto &id : ranked) {
        const auto found = passages.constFind({id.first, id.second});
        if (found == passages.constEnd()) continue;
        const NotePassage &p = *found;
        // The 2 pays for the blank line after each passage. A session's first passage also pays
        // for the header and 6 more, which covers the newline and the "---" line (5 units). A
        // 3-unit passage under a 20-unit header costs 31 and prints 30.
        qsizetype cost = p.text.size() + 2;
        QString header;
        const bool fresh = !headers.contains(p.sessionKey);
        if (fresh) {
            header = topic_context_text::earlierSessionHeader(
                p.title, p.date ? std::optional<QString>(p.date->toString(Qt::ISODateWithMs)) : std::nullopt);
            cost += header.size() + 6;
        }
        // Skips rather than stops, so a shorter passage of lower rank can still fit: at 80 of 100,
        // one costing 30 is passed over and a later one costing 15 is taken. The header is
        // recorded only after this check, so no session is printed without a passage.
        if (total + cost > budget) continue;
        if (fresh) {
            order.push_back(p.sessionKey);
            headers.insert(p.sessionKey, header);
        }
        groups[p.sessionKey].push_back(&p);
        total += cost;
    }
    QString out;
    for (const QString &key : order) {
        out += headers.value(key) + QLatin1Char('\n');
        auto &group = groups[key];
        // Rank chose the passages; within a session they are put back in ordinal order.
        std::sort(group.begin(), group.end(), [](const NotePassage *a, const NotePassage *b) { return a->ordinal < b->ordinal; });
        for (const NotePassage *p : group) out += p->text + QStringLiteral("\n\n");
        out += QStringLiteral("---\n");
    }
    return out;
}

// Returns null when there is nothing to embed with or no index. The account is read now, not when
// the search runs, so searchByMeaning can notice a change in between.
VectorSearch defaultVectorSearch(QPointer<SessionNotesIndex> index, TopicRef topic, Services services, std::optional<QSet<QString>> allowed) {
    if (!services.queryVector || !index) return nullptr;
    const std::optional<QString> uid = index->currentUid();
    // A plain lambda, not a coroutine: the captures are copied into searchByMeaning's parameters,
    // so the running task does not depend on this closure.
    return [index, topic, services, allowed, uid](QString question, QSet<QString> excluded) {
        return searchByMeaning(index, topic, services, allowed, uid, std::move(question), std::move(excluded));
    };
}

QCoro::Task<QString> build(Inputs inputs, Services services) {
    // The uploadable filter applies to personal topics only.
    const bool filter = inputs.uploadableOnly && !inputs.topic.isShared && !inputs.topic.orgId;
    // An empty cloud id counts as none, and must be reset before the id reaches the cloud fill or
    // the index.
    if (inputs.topic.cloudId && inputs.topic.cloudId->isEmpty()) inputs.topic.cloudId.reset();
    auto loaded = std::make_shared<Loaded>(Loaded{inputs.loadSessions, std::nullopt});
    // The notes index covers personal topics only.
    if (inputs.topic.isShared || inputs.topic.orgId) {
        QCoro::Task<QString> whole = wholeContext(loaded, inputs, services, std::nullopt, filter);
        co_return co_await std::move(whole);
    }
    std::optional<QSet<QString>> uploadable;
    std::optional<QString> built;
    try {
        if (inputs.topic.cloudId && services.startCloudFill) services.startCloudFill(*inputs.topic.cloudId);
        QPointer<SessionNotesIndex> index = services.index;
        if (index) {
            // The sources are read only after reconciling has finished. The index may be destroyed
            // during the await, so the pointer is checked again before its next use.
            QCoro::Task<int> reconciling = index->reconcileLocalTopic(inputs.topic.cloudId, inputs.topic.localId);
            co_await std::move(reconciling);
            if (!index) throw std::runtime_error("The session notes index is gone");
            QCoro::Task<std::vector<SessionNoteSource>> reading = index->sourcesForTopic(inputs.topic.cloudId, inputs.topic.localId);
            const std::vector<SessionNoteSource> sources = co_await std::move(reading);
            QCoro::Task<std::vector<SessionMap>> loading = loadOnce(loaded);
            std::vector<SessionMap> sessions = co_await std::move(loading);

            std::vector<QString> keys;
            QHash<QString, SessionMap> entries;
            // A repeated key keeps its first place in `keys` but takes the later entry. Loaded
            // sessions are put after the index's sources, so their content replaces the index's
            // copy.
            const auto put = [&keys, &entries](const QString &key, SessionMap entry) {
                if (!entries.contains(key)) keys.push_back(key);
                entries.insert(key, std::move(entry));
            };
            QSet<QString> sourceKeys;
            for (const SessionNoteSource &source : sources) {
                sourceKeys.insert(source.sessionKey);
                put(source.sessionKey, sourceMap(source));
            }
            for (const SessionMap &s : sessions)
                if (hasNotes(s)) put(sessionKey(s), s);
            if (filter && services.uploadableKeys) {
                std::vector<SessionMap> all;
                for (const QString &key : keys) all.push_back(entries.value(key));
                QCoro::Task<QSet<QString>> readingKeys = services.uploadableKeys(std::move(all));
                uploadable = co_await std::move(readingKeys);
                // Both lists are filtered, because either may be rendered below and the coverage
                // check compares keys taken from both.
                std::erase_if(keys, [&uploadable](const QString &key) { return !uploadable->contains(key); });
                std::erase_if(sessions, [&uploadable](const SessionMap &s) { return !uploadable->contains(sessionKey(s)); });
            }
            QHash<QString, std::optional<QDateTime>> dates;
            for (const QString &key : keys) dates.insert(key, dateOf(entries.value(key)));
            // Newest first, with undated sessions last and ties left in insertion order. Undated
            // A, 2 May B and 5 May C come out as C, B, A.
            std::stable_sort(keys.begin(), keys.end(), [&dates](const QString &a, const QString &b) {
                const auto da = dates.value(a);
                const auto db = dates.value(b);
                if (da.has_value() != db.has_value()) return da.has_value();
                return da && *da > *db;
            });
            std::vector<SessionMap> ordered;
            for (const QString &key : keys) ordered.push_back(entries.value(key));
            // Measures the text with every session's notes whole, using the same block form as
            // twoPart.
            qsizetype estimate = overviewBlock(inputs.overview).size();
            for (std::size_t i = 0; i < ordered.size(); ++i) estimate += topic_context_text::sessionBlock(ordered[i], int(i) + 1, Level::wholeNotes).size();
            QSet<QString> localKeys;
            for (const SessionMap &s : sessions)
                if (hasNotes(s)) localKeys.insert(sessionKey(s));
            if (estimate > kTwoPartThreshold) {
                if (services.noteBigTopicChat) services.noteBigTopicChat();
                // The excerpts come from the index, so it must hold every loaded session that has
                // notes. With sources {a, b} and local {a, c}, c could not be found; `built` then
                // stays unset and the whole history is used.
                if (sourceKeys.contains(localKeys)) {
                    QCoro::Task<QString> building = twoPart(inputs, services, keys, ordered, filter ? uploadable : std::nullopt);
                    built = co_await std::move(building);
                }
            } else {
                const QSet<QString> orderedKeys(keys.begin(), keys.end());
                // Equal size plus containment means the two key sets are the same. The index then
                // adds no session, and the loader's own list is used, which can also hold sessions
                // without notes. Otherwise the merged list is needed.
                std::vector<SessionMap> list = (localKeys.size() == orderedKeys.size() && orderedKeys.contains(localKeys)) ? sessions : ordered;
                built = topic_context_text::limitContext(std::move(list), std::nullopt, overviewArgument(inputs.overview));
            }
        }
    } catch (const std::exception &e) {
        // Logs the type of the error only, not its message.
        logger().w(QStringLiteral("[TopicNotes] context build failed (") + LogError::typeNameOf(e) + QStringLiteral("); using newest Sessions"));
    }
    // Unset when there was no index, when it did not cover a big topic, or after an exception. The
    // fallback stands outside the handler because C++ does not allow co_await inside a catch
    // block.
    if (built) co_return *built;
    QCoro::Task<QString> whole = wholeContext(loaded, inputs, services, uploadable, filter);
    co_return co_await std::move(whole);
}

}  // namespace topic_notes_context
