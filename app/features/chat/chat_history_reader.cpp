// The display and prompt reads of a session's chat: the live chat list while the session runs on
// this device, else the stored forms, and the text and structured forms of either.
#include "features/chat/chat_history_repository.h"
#include "features/chat/chat_history_fields.h"

#include "features/history/ports.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

using chat_history_fields::fieldOf;
using chat_history_fields::textOf;

using Json = nlohmann::ordered_json;

// An integer, or a text that reads as one.
std::optional<qint64> integerOf(const Json &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    // Unsigned values beyond the signed range are refused, not wrapped into a negative id. Numbers
    // stored as floating point are not accepted either.
    if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        // Surrounding blanks are allowed, so " 42 " reads as 42, but the rest must be a whole
        // number: "42a" gives none.
        const qint64 value = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

// An id that is stored but empty counts as absent, which keeps cloud reads from being started with
// an empty session id.
bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

QString localIdForLog(const std::optional<qint64> &localId) { return localId ? QString::number(*localId) : QStringLiteral("none"); }

// Whether the map is this session and it ended less than 5 whole seconds ago (or ends in the future).
bool endedRecently(const std::optional<Json> &lastCompleted, const std::optional<QString> &cloudId, const std::optional<qint64> &localId) {
    if (!lastCompleted || !lastCompleted->is_object()) return false;
    const Json &map = *lastCompleted;
    const std::optional<qint64> id = integerOf(map, "id");
    const std::optional<QString> firestoreId = textOf(map, "firestore_id");
    // One matching id is enough, and an id missing on either side cannot match, so two sessions
    // without ids are not taken for the same one.
    const bool same = (id && localId && *id == *localId) || (firestoreId && cloudId && *firestoreId == *cloudId);
    if (!same) return false;
    std::optional<QString> end = textOf(map, "ended_at");
    // The general date stands in when no end time is stored. If neither is a text that parses, the
    // session does not count as recently ended.
    if (!end) end = textOf(map, "date");
    if (!end) return false;
    QDateTime at = QDateTime::fromString(*end, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(*end, Qt::ISODate);
    if (!at.isValid()) return false;
    const qint64 elapsedMs = at.msecsTo(Clock::instance().now());
    // Division drops the fraction: 4999 ms gives 4 and passes, 5000 ms gives 5 and does not. An
    // end in the future gives a negative number and passes.
    return elapsedMs / 1000 < 5;
}

// Leaves out exchanges that are still loading, or that carry a retry or failure state, since they
// hold no settled answer.
bool isPersistable(const QuestionAnswerModel &qa) { return !qa.loading() && !qa.retryState && !qa.failureState; }

}  // namespace

QString chatHistoryLoadPolicyName(ChatHistoryLoadPolicy policy) {
    switch (policy) {
    case ChatHistoryLoadPolicy::automatic:
        return QStringLiteral("ChatHistoryLoadPolicy.auto");
    case ChatHistoryLoadPolicy::inMemoryOnly:
        return QStringLiteral("ChatHistoryLoadPolicy.inMemoryOnly");
    case ChatHistoryLoadPolicy::persistenceOnly:
        return QStringLiteral("ChatHistoryLoadPolicy.persistenceOnly");
    }
    return QString();
}

// Empty text stands for no account, so the uid comparisons in loadHistory need no separate null
// case.
QString ChatHistoryRepository::signedInUid() const { return account_ ? account_->currentUid() : QString(); }

// Finds the session's map and settles both of its ids. None means that the source gave nothing or
// something other than a map.
QCoro::Task<std::optional<ChatHistoryRepository::ResolvedSession>> ChatHistoryRepository::resolveSession(std::optional<QString> sessionId,
                                                                                                         std::optional<qint64> localSessionId) {
    QCoro::Task<std::optional<Json>> reading = sources_->fullSessionData(localSessionId, sessionId);
    std::optional<Json> map = co_await std::move(reading);
    if (!map || !map->is_object()) co_return std::nullopt;
    ResolvedSession resolved;
    // The two ids have opposite precedence: the stored cloud id wins over the caller's, while the
    // caller's local id wins over the stored one.
    resolved.cloudId = textOf(*map, "firestore_id");
    if (!resolved.cloudId) resolved.cloudId = sessionId;
    resolved.localId = localSessionId ? localSessionId : integerOf(*map, "id");
    resolved.map = std::move(*map);
    co_return resolved;
}

// Matches the session against the running one, by cloud id for a session active on this device or
// else by local id through the session controller. Either match is enough.
bool ChatHistoryRepository::isCurrentActiveSession(const ChatHistoryLiveState &live, const std::optional<QString> &cloudId,
                                                   const std::optional<qint64> &localId) const {
    if (live.activeSessionKnown && !live.isRemoteSession && cloudId && live.activeSessionId == cloudId) return true;
    if (!localId) return false;
    if (!live.sessionControllerRegistered || !live.sessionActive) return false;
    // The local id is known to be set here, so a current session whose id is missing or unreadable
    // compares unequal.
    return live.currentSession && integerOf(*live.currentSession, "id") == localId;
}

// Decides whether the live list may stand in for the stored chat. This is a second condition on
// top of isCurrentActiveSession: liveCopyFor needs both, so having ended recently is not enough by
// itself.
bool ChatHistoryRepository::shouldUseInMemoryActiveSession(const ChatHistoryLiveState &live, const std::optional<QString> &cloudId,
                                                           const std::optional<qint64> &localId) {
    const bool remote = live.activeSessionKnown && live.isRemoteSession;
    const bool recently = live.sessionControllerRegistered && endedRecently(live.lastCompletedSession, cloudId, localId);
    if (live.cloudSyncEnabled) {
        // With cloud sync on, a running session qualifies by its cloud id alone. One that matches
        // only by local id has to have ended recently.
        if (live.activeSessionKnown && !live.isRemoteSession && cloudId && live.activeSessionId == cloudId) return true;
        // While a remote session is active the live list is not used, even for a session that has
        // just ended here.
        if (remote) return false;
        return recently;
    }
    // Without cloud sync there may be no cloud id to compare, so the running session is recognised
    // by its local id.
    if (live.sessionControllerRegistered && live.sessionActive && localId && live.currentSession &&
        integerOf(*live.currentSession, "id") == localId)
        return true;
    return recently;
}

// Makes a detached snapshot of the live list. Streaming, order and partly revealed text describe
// the live display and are cleared; loading, retry and failure states stay, so callers that need
// settled exchanges filter them out themselves.
std::vector<QuestionAnswerModel> ChatHistoryRepository::cloneHistory(const std::vector<QuestionAnswerModel> &live, bool includeWelcomeMessages) {
    std::vector<QuestionAnswerModel> out;
    out.reserve(live.size());
    for (const QuestionAnswerModel &qa : live) {
        if (qa.isWelcomeMessage && !includeWelcomeMessages) continue;
        QuestionAnswerModel copy = qa;
        copy.isStreaming = false;
        copy.order.reset();
        copy.revealedText.reset();
        out.push_back(std::move(copy));
    }
    return out;
}

std::optional<std::vector<QuestionAnswerModel>> ChatHistoryRepository::liveCopyFor(const std::optional<QString> &cloudId,
                                                                                   const std::optional<qint64> &localId,
                                                                                   bool includeWelcomeMessages) const {
    const ChatHistoryLiveState live = sources_->liveState();
    if (!live.liveList || !isCurrentActiveSession(live, cloudId, localId) || !shouldUseInMemoryActiveSession(live, cloudId, localId))
        return std::nullopt;
    std::vector<QuestionAnswerModel> copy = cloneHistory(*live.liveList, includeWelcomeMessages);
    // An empty copy counts as no live chat, so the automatic policy goes on to the stored forms.
    // This also covers a list that held nothing but welcome messages which were left out.
    if (copy.empty()) return std::nullopt;
    return copy;
}

// Wraps loadHistory so that a failure is logged and becomes an empty list. Callers therefore
// cannot tell a failed read from an empty chat.
QCoro::Task<std::vector<QuestionAnswerModel>> ChatHistoryRepository::getHistory(std::optional<QString> sessionId, bool includeWelcomeMessages,
                                                                                std::optional<qint64> localSessionId,
                                                                                ChatHistoryLoadPolicy loadPolicy) {
    try {
        QCoro::Task<std::vector<QuestionAnswerModel>> loading = loadHistory(std::move(sessionId), includeWelcomeMessages, localSessionId, loadPolicy);
        co_return co_await std::move(loading);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("ChatHistoryRepository: Failed to load history"), e);
    }
    co_return std::vector<QuestionAnswerModel>{};
}

// Resolves the session, then tries the live list, then the stored forms. Sessions the user owns
// are built from local rows refreshed from the cloud; others go through messages, web list and
// legacy text until one yields something.
QCoro::Task<std::vector<QuestionAnswerModel>> ChatHistoryRepository::loadHistory(std::optional<QString> sessionId, bool includeWelcomeMessages,
                                                                                 std::optional<qint64> localSessionId,
                                                                                 ChatHistoryLoadPolicy loadPolicy) {
    // The reader may go while a read waits: what follows an await uses these copies, and asks the
    // reader itself only while it is still there.
    const QPointer<ChatHistoryRepository> self(this);
    const Held env = held();
    // Taken before the first wait, so that a change of account during any later read can be
    // noticed by comparing with it.
    const QString startUid = signedInUid();
    QCoro::Task<std::optional<ResolvedSession>> resolving = resolveSession(std::move(sessionId), localSessionId);
    const std::optional<ResolvedSession> resolved = co_await std::move(resolving);
    if (!self) co_return std::vector<QuestionAnswerModel>{};
    if (!resolved) {
        logger().w(QStringLiteral("ChatHistoryRepository: Session not found for history load"));
        co_return std::vector<QuestionAnswerModel>{};
    }
    const Json &map = resolved->map;
    const std::optional<QString> cloudId = resolved->cloudId;
    const std::optional<qint64> localId = resolved->localId;

    if (loadPolicy != ChatHistoryLoadPolicy::persistenceOnly) {
        // The live list comes first because it can hold exchanges that are not stored yet. It is
        // passed over when the caller asks for persistence only.
        if (std::optional<std::vector<QuestionAnswerModel>> live = liveCopyFor(cloudId, localId, includeWelcomeMessages)) {
            logger().d(QStringLiteral("ChatHistoryRepository: using in-memory history snapshot"));
            co_return std::move(*live);
        }
    }
    // This policy does not fall back: without a usable live list the answer is empty, even if a
    // stored chat exists.
    if (loadPolicy == ChatHistoryLoadPolicy::inMemoryOnly) co_return std::vector<QuestionAnswerModel>{};

    const std::optional<SessionChatScope> scope = SessionChatScope::capture(map, signedInUid());
    if (!scope) {
        // A session the user does not own: the owner's messages, else the stored fallbacks. Nothing
        // of it reaches an account that signed in (or out) while the read waited.
        const auto accountChanged = [&env, &startUid] { return (env.account ? env.account->currentUid() : QString()) != startUid; };
        if (accountChanged()) co_return std::vector<QuestionAnswerModel>{};
        if (present(cloudId)) {
            // The messages are read under their owner's id, taken from either stored field. The
            // signed-in user is the last guess, for maps that name no owner.
            std::optional<QString> owner = textOf(map, "owner_id");
            if (!owner) owner = textOf(map, "user_id");
            if (!owner) {
                const QString uid = signedInUid();
                if (!uid.isEmpty()) owner = uid;
            }
            if (owner) {
                try {
                    QCoro::Task<std::vector<QuestionAnswerModel>> reading = loadHistoryFromMessages(*owner, *cloudId);
                    std::vector<QuestionAnswerModel> messages = co_await std::move(reading);
                    // Another account signed in meanwhile: nothing of this chat is shown to it.
                    if (!env.account || env.account->currentUid() != startUid) co_return std::vector<QuestionAnswerModel>{};
                    // An empty result is not final: like a failed read, it falls through to the
                    // web list and then to the legacy text.
                    if (!messages.empty()) co_return filterWelcomeMessages(std::move(messages), includeWelcomeMessages);
                } catch (const std::exception &e) {
                    logger().w(QStringLiteral("ChatHistoryRepository: Failed to load messages, using fallback history"), e);
                }
                // Checked again because a read that threw also waited, and the check inside the
                // try block was skipped in that case.
                if (accountChanged()) co_return std::vector<QuestionAnswerModel>{};
            }
            std::vector<QuestionAnswerModel> web = convertWebConversations(fieldOf(map, "webConversations"));
            if (!web.empty()) co_return filterWelcomeMessages(std::move(web), includeWelcomeMessages);
        }
        // Last resort, and the sole source for a session without a cloud id. Missing text gives an
        // empty list.
        co_return filterWelcomeMessages(convertLegacyConversations(textOf(map, "conversations").value_or(QString()), textOf(map, "date")),
                                        includeWelcomeMessages);
    }

    // An owned session: its rows, kept up to date from its cloud messages.
    SessionChatStore &rowsStore = store();
    // A shared pointer of its own keeps the account alive for the checks below, even if the reader
    // is gone by then.
    const std::shared_ptr<SessionHistoryAccount> account = env.account;
    const QString scopeUid = scope->userId;
    const auto stillCurrent = [account, scopeUid] { return account && account->currentUid() == scopeUid; };
    const QString localText = QString::number(scope->sessionLocalId);
    // This list is filled only when storing the cloud messages locally fails, so that they can
    // still be shown. After a successful store the rows read below are expected to hold them.
    std::vector<QuestionAnswerModel> cloudList;
    // The chat as the older or remote forms tell it: cloud messages first, then the web list, then
    // the legacy text, each tried only when the one before gave nothing.
    std::vector<QuestionAnswerModel> priorHistory;
    if (present(cloudId)) {
        try {
            RawChatMessages raw;
            try {
                QCoro::Task<RawChatMessages> cached = loadRawMessages(scopeUid, *cloudId, {}, firebase::Source::Cache);
                raw = co_await std::move(cached);
            } catch (const std::exception &) {
                // A failed cache read is treated like an empty cache, which leads to the default
                // read below. Only a failure of that second read reaches the outer handler.
                raw.documents.clear();
            }
            if (!self) co_return std::vector<QuestionAnswerModel>{};
            if (raw.documents.empty()) {
                QCoro::Task<RawChatMessages> reading = loadRawMessages(scopeUid, *cloudId, {}, firebase::Source::Default);
                raw = co_await std::move(reading);
            }
            std::vector<ChatMessage> messages;
            messages.reserve(raw.documents.size());
            for (const Json &document : raw.documents) messages.push_back(ChatMessage::fromMap(document));
            // Has to happen before the ingest, which takes the raw documents over by move. Sorting
            // first matters too, because convertMessages pairs by position.
            std::vector<QuestionAnswerModel> converted = convertMessages(sortedByOrder(std::move(messages)));
            try {
                QCoro::Task<void> ingesting = rowsStore.ingestCloud(*scope, std::move(raw.documents), false, stillCurrent);
                co_await std::move(ingesting);
                // Moved only after the ingest has succeeded, so the handler below still finds the
                // converted list intact and can use it twice.
                priorHistory = std::move(converted);
            } catch (const std::exception &e) {
                logger().w("Chat history local ingest unavailable session_local_id=" + localText, e);
                priorHistory = converted;
                cloudList = std::move(converted);
            }
        } catch (const std::exception &e) {
            logger().w("Chat history cloud read unavailable session_local_id=" + localText, e);
            // An unreachable cloud does not end the load: both lists are emptied and the local
            // rows, with the stored fallbacks, provide the chat.
            cloudList.clear();
            priorHistory.clear();
        }
    }
    Json row = Json::object();
    try {
        QCoro::Task<Json> reading = env.sources->session(scope->sessionLocalId);
        row = co_await std::move(reading);
    } catch (const std::exception &e) {
        logger().w("Chat history row read unavailable session_local_id=" + localText, e);
        // A failed row read leaves an empty object, so the date lookup below simply finds nothing.
        row = Json::object();
    }
    // The session map, with the row's date when it has none (copied only then).
    std::optional<Json> dated;
    // The date matters for the legacy text, whose exchanges are timed from it. Without one they
    // would be timed from the current moment and get new times on every load.
    if (const std::optional<QString> date = textOf(map, "date"); !date || date->trimmed().isEmpty()) {
        if (row.is_object() && row.contains("date")) {
            dated = map;
            (*dated)["date"] = row["date"];
        }
    }
    const Json &document = dated ? *dated : map;
    if (priorHistory.empty() && present(cloudId)) priorHistory = convertWebConversations(fieldOf(map, "webConversations"));
    if (priorHistory.empty())
        priorHistory = convertLegacyConversations(textOf(map, "conversations").value_or(QString()), textOf(document, "date"));

    // Checked on both sides of the wait: before, so that rows are not listed for an account that
    // has left, and after, so that rows already read are not returned to another one.
    if (!stillCurrent()) co_return std::vector<QuestionAnswerModel>{};
    QCoro::Task<std::vector<SessionChatRow>> listing = rowsStore.list(*scope);
    const std::vector<SessionChatRow> rows = co_await std::move(listing);
    if (!stillCurrent()) co_return std::vector<QuestionAnswerModel>{};
    co_return ownedDisplayHistory(document, rows, cloudList, row, includeWelcomeMessages, priorHistory);
}

// Builds the chat as plain text, or none when nothing remains. Two blank lines separate exchanges:
// "Q: a\nA: b\n\n\nQ: c\nA: d". Welcome messages are already left out by the read.
QCoro::Task<std::optional<QString>> ChatHistoryRepository::getHistoryAsQaString(std::optional<QString> sessionId,
                                                                                std::optional<qint64> localSessionId,
                                                                                bool includeSystemMessages, ChatHistoryLoadPolicy loadPolicy) {
    QCoro::Task<std::vector<QuestionAnswerModel>> reading = getHistory(std::move(sessionId), false, localSessionId, loadPolicy);
    const std::vector<QuestionAnswerModel> history = co_await std::move(reading);
    if (history.empty()) co_return std::nullopt;
    QString out;
    bool first = true;
    for (const QuestionAnswerModel &qa : history) {
        if (qa.loading() || qa.retryState || qa.failureState) continue;
        if (!includeSystemMessages && qa.isSystemMessage) continue;
        const QString question = qa.question.value_or(QString());
        const QString answer = qa.answer.trimmed();
        // A system message has no question, so it is written with an empty "Q: " line, which is
        // what stripSystemMessagesFromQaString looks for.
        if (question.isEmpty() && answer.isEmpty()) continue;
        if (!first) out += u'\n';
        first = false;
        out += QStringLiteral("Q: ") + question + u'\n' + QStringLiteral("A: ") + answer + u'\n' + u'\n';
    }
    // Trimming also shortens a last empty answer from "A: " to "A:".
    out = out.trimmed();
    if (out.isEmpty()) co_return std::nullopt;
    co_return out;
}

// Drops the blocks whose question line is empty: "Q: \nA: Tip\n\n\nQ: Hi\nA: Yes" becomes "Q:
// Hi\nA: Yes". Text before the first question marker is lost, and text without a marker gives
// none.
std::optional<QString> ChatHistoryRepository::stripSystemMessagesFromQaString(const QString &text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    // In multiline mode the caret matches at each line start, so a marker opens a block even
    // without a blank line before it, including inside a multi-line answer.
    static const QRegularExpression start(QStringLiteral("(?:^|\\n\\n)Q:"), QRegularExpression::MultilineOption);
    std::vector<qsizetype> starts;
    QRegularExpressionMatchIterator matches = start.globalMatch(text);
    while (matches.hasNext()) starts.push_back(matches.next().capturedStart());
    if (starts.empty()) return std::nullopt;
    QStringList kept;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // A match may begin at the two line breaks before the marker, so the marker itself is
        // searched from there. The next match's start ends this block.
        const qsizetype from = text.indexOf(QStringLiteral("Q:"), starts[i]);
        const qsizetype to = i + 1 < starts.size() ? starts[i + 1] : text.size();
        if (from < 0 || from >= to) continue;
        const QString block = text.mid(from, to - from).trimmed();
        // Only the first line is examined, so a question whose text starts on the second line
        // counts as empty.
        const QString question = block.section(u'\n', 0, 0).mid(2).trimmed();
        if (question.isEmpty()) continue;
        kept << block;
    }
    const QString out = kept.join(QStringLiteral("\n\n")).trimmed();
    if (out.isEmpty()) return std::nullopt;
    return out;
}

// Reads from storage alone, so exchanges that exist just in the live list do not appear. System
// messages are kept and told apart by their type.
QCoro::Task<std::vector<nlohmann::ordered_json>> ChatHistoryRepository::getStructuredHistory(std::optional<QString> sessionId,
                                                                                             std::optional<qint64> localSessionId) {
    QCoro::Task<std::vector<QuestionAnswerModel>> reading =
        getHistory(std::move(sessionId), false, localSessionId, ChatHistoryLoadPolicy::persistenceOnly);
    const std::vector<QuestionAnswerModel> history = co_await std::move(reading);
    std::vector<Json> out;
    for (const QuestionAnswerModel &qa : history) {
        if (!isPersistable(qa)) continue;
        Json entry = Json::object();
        entry["type"] = qa.isSystemMessage ? "suggestion" : "qa";
        // A missing question or time is written as null, so each entry has the same four keys.
        entry["question"] = qa.question ? Json(qa.question->toStdString()) : Json(nullptr);
        entry["answer"] = qa.answer.toStdString();
        entry["timestamp"] = qa.timestamp ? Json(*qa.timestamp) : Json(nullptr);
        out.push_back(std::move(entry));
    }
    co_return out;
}

// Lists the user's questions in history order, with repeats kept. Welcome and system items are
// passed over, as are exchanges still loading or waiting for a retry.
QCoro::Task<QStringList> ChatHistoryRepository::getCompletedUserQuestions(std::optional<QString> sessionId, std::optional<qint64> localSessionId) {
    QCoro::Task<std::vector<QuestionAnswerModel>> reading = getHistory(std::move(sessionId), false, localSessionId);
    const std::vector<QuestionAnswerModel> history = co_await std::move(reading);
    QStringList out;
    for (const QuestionAnswerModel &qa : history) {
        if (qa.isWelcomeMessage || qa.isSystemMessage || qa.loading() || qa.retryState) continue;
        const QString question = qa.question.value_or(QString()).trimmed();
        if (!question.isEmpty()) out << question;
    }
    co_return out;
}
