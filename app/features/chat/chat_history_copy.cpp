// The copy and export reads of a session's chat, and the promotion of an earlier session's chat to
// cloud messages.
#include "features/chat/chat_history_repository.h"
#include "features/chat/chat_history_fields.h"

#include "features/history/ports.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <deque>

namespace {

using chat_history_fields::fieldOf;
using chat_history_fields::textOf;

using Json = nlohmann::ordered_json;

// 1 January 2000, 00:00 UTC: an order value from this on is a time, below it a counter.
constexpr qint64 kYear2000Ms = 946'684'800'000;

// Absent or unreadable text gives an invalid QDateTime rather than an error, so callers test
// isValid() before they use the result.
QDateTime parseDate(const std::optional<QString> &text) {
    if (!text) return {};
    QDateTime at = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(text->trimmed(), Qt::ISODate);
    return at;
}

// CRLF pairs are replaced before lone CRs. In the reverse order "a\r\nb" would become "a\n\nb",
// with an empty line that was not in the text.
QString lineBreaksAsLf(QString text) {
    if (!text.contains(u'\r')) return text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// Being noreturn, this lets callers use a value straight after the check that guards it, as
// rowFromJson does with *id, *role and *order.
[[noreturn]] void unavailable(const QString &cloudId, const char *reason) {
    throw ChatHistoryUnavailableException(cloudId, QString::fromUtf8(reason));
}

// Fills the unknown times of a list from the known ones around each run of them: evenly between two
// known times, counting up after the last or down before the first, else `fallback`.
std::vector<qint64> fillRuns(const std::vector<std::optional<qint64>> &known, const std::function<qint64(std::size_t)> &fallback,
                             bool copyRules) {
    const std::size_t count = known.size();
    std::vector<qint64> out(count, 0);
    std::size_t p = 0;
    while (p < count) {
        if (known[p]) {
            out[p] = *known[p];
            ++p;
            continue;
        }
        // The run covers p0 up to but not including p, so the entries beside it are both known, or
        // absent at an end of the list. With neither one present, the run is the whole list.
        const std::size_t p0 = p;
        while (p < count && !known[p]) ++p;
        const qint64 n = qint64(p - p0);
        const std::optional<qint64> s = p0 > 0 ? known[p0 - 1] : std::nullopt;
        const std::optional<qint64> r = p < count ? known[p] : std::nullopt;
        for (qint64 k = 0; k < n; ++k) {
            const std::size_t at = p0 + std::size_t(k);
            qint64 value;
            // With 100 and 400 around two unknowns, the steps are 100 + 300 * 1 / 3 = 200 and 100
            // + 300 * 2 / 3 = 300. Neighbours that are equal or run backwards leave no room
            // between them, so the next branch counts up from the earlier one instead.
            if (s && r && *s < *r) {
                value = *s + (*r - *s) * (k + 1) / (n + 1);
            } else if (s) {
                value = *s + k + 1;
            } else if (r) {
                // A run of two before 400 gets 398 and 399, so it ends just below the first known
                // time.
                value = *r - n + k;
            } else {
                value = fallback(at);
            }
            if (copyRules) {
                // Counting down from a small time can reach zero or below: two unknowns before 1
                // would get -1 and 0. Under the copy rules such values give way to the fallback.
                if (value < 1) value = fallback(at);
                // Only a list with no known time at all depends on fallbacks throughout, and these
                // may repeat or go back. Fallbacks 50, 50, 20 become 50, 51, 52. The k > 0 test
                // keeps at - 1 inside the list.
                if (!s && !r && k > 0 && value <= out[at - 1]) value = out[at - 1] + 1;
            }
            out[at] = value;
        }
    }
    return out;
}

// A local row map (the store's column names) back as a row; a malformed one cannot be promoted.
SessionChatRow rowFromJson(const Json &map) {
    const auto text = [&](const char *key) -> std::optional<QString> { return textOf(map, key); };
    const auto integer = [&](const char *key) -> std::optional<qint64> {
        const Json &value = fieldOf(map, key);
        // An unsigned value above INT64_MAX would turn negative when read as qint64, so it counts
        // as missing, as do strings and fractions.
        if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            return std::nullopt;
        return value.get<qint64>();
    };
    SessionChatRow row;
    const std::optional<QString> id = text("id");
    const std::optional<QString> role = text("role");
    const std::optional<qint64> order = integer("order_value");
    // Id, role and order are required, and the rest may be absent. One bad row throws and so stops
    // the whole promotion instead of being dropped from it.
    if (!id || !role || !order) unavailable(QString(), "local chat rows could not be mapped to the copy");
    row.id = *id;
    row.role = *role;
    row.text = text("text").value_or(QString());
    row.orderValue = *order;
    row.timestampMs = integer("timestamp_ms");
    row.requestId = text("request_id");
    row.metadataJson = text("metadata_json");
    return row;
}

session_chat::CopiedExchange copiedOf(const QuestionAnswerModel &qa) {
    return {qa.question, qa.answer, qa.timestamp, qa.isSystemMessage};
}

}  // namespace

// Sorts the exchanges and gives each one an order and a time. Known times are kept. Gaps are
// filled by fillRuns, whose fallbacks come from the legacy text, then from an order that is itself
// a time, then from the session date plus the position.
std::vector<QuestionAnswerModel> ChatHistoryRepository::orderedCopyHistory(std::vector<QuestionAnswerModel> history, const QString &text,
                                                                           const QDateTime &date) {
    std::stable_sort(history.begin(), history.end(), [](const QuestionAnswerModel &a, const QuestionAnswerModel &b) {
        return a.order.value_or(a.timestamp.value_or(0)) < b.order.value_or(b.timestamp.value_or(0));
    });
    const qint64 dateMs = date.isValid() ? date.toMSecsSinceEpoch() : 0;
    const std::optional<std::vector<QuestionAnswerModel>> legacy =
        parseLegacyForCopy(lineBreaksAsLf(text), date.toUTC().toString(Qt::ISODateWithMs), true);
    // Each key holds a queue of times, because the same exchange can occur more than once in the
    // legacy text. Repeats then take their times in text order.
    QHash<QString, std::deque<qint64>> legacyTimes;
    if (legacy)
        for (const QuestionAnswerModel &qa : *legacy) legacyTimes[historyEntryKey(qa)].push_back(qa.timestamp.value_or(0));

    std::vector<qint64> fallbacks(history.size(), 0);
    std::vector<std::optional<qint64>> known(history.size());
    for (std::size_t p = 0; p < history.size(); ++p) {
        QuestionAnswerModel &qa = history[p];
        // The order is filled in after the sort, from the same values the sort compared, so the
        // sequence still holds. The fallback below dereferences it and needs it set.
        if (!qa.order) qa.order = qa.timestamp.value_or(0);
        const auto it = legacyTimes.find(historyEntryKey(qa));
        // A legacy time is used up even when the exchange has its own timestamp. Otherwise a later
        // repeat of the same exchange would receive the time that belongs to this one.
        if (it != legacyTimes.end() && !it.value().empty()) {
            fallbacks[p] = it.value().front();
            it.value().pop_front();
        } else {
            // An order of 3 is a counter, so at position 2 the fallback is the session date plus 2
            // ms. An order from kYear2000Ms on is taken as the time itself.
            fallbacks[p] = *qa.order >= kYear2000Ms ? *qa.order : dateMs + qint64(p);
        }
        // Zero and negative timestamps count as unknown and are filled like missing ones.
        if (qa.timestamp && *qa.timestamp >= 1) known[p] = qa.timestamp;
    }
    const std::vector<qint64> times = fillRuns(known, [&](std::size_t p) { return fallbacks[p]; }, true);
    for (std::size_t p = 0; p < history.size(); ++p) history[p].timestamp = times[p];
    return history;
}

// Reads a history strictly: when a part cannot be confirmed complete, it throws instead of
// returning a shorter chat. Cloud messages are first ingested into the local store, and the result
// is then built from the listed rows, the legacy text and the web conversations. With localOnly,
// the passed session also serves as the stored body and the cloud is not read.
QCoro::Task<ChatCopyHistory> ChatHistoryRepository::loadCopyHistoryOrThrow(Json session, bool localOnly) {
    // What follows an await uses these copies; the reader itself is asked only while it is there.
    const QPointer<ChatHistoryRepository> self(this);
    const Held env = held();
    const std::shared_ptr<SessionHistoryAccount> account = env.account;
    const std::optional<SessionChatScope> scope = SessionChatScope::capture(session, signedInUid());
    // Without a scope there are no rows to address. The complete-history read can still supply the
    // exchanges, and out.rows stays empty.
    if (!scope) {
        if (localOnly) unavailable(QString(), "local chat ownership could not be confirmed");
        QCoro::Task<std::vector<QuestionAnswerModel>> complete = loadCompleteHistoryOrThrow(session);
        ChatCopyHistory out;
        out.history = co_await std::move(complete);
        co_return out;
    }
    const QString cloudId = textOf(session, "firestore_id").value_or(QString());
    // The user can sign out or change during any await, so this is asked again after the waits. It
    // captures the account and uid by value and does not touch the reader, and a null account
    // counts as not the owner.
    const auto stillOwner = [account, uid = scope->userId] { return account && account->currentUid() == uid; };
    SessionChatStore &rowsStore = store();

    Json stored;
    if (localOnly) {
        stored = session;
    } else {
        try {
            QCoro::Task<Json> reading = env.sources->session(scope->sessionLocalId);
            stored = co_await std::move(reading);
        } catch (const std::exception &) {
            unavailable(cloudId, "local Session body could not be read completely");
        }
    }

    const LegacyStringInput legacy =
        legacyStringInput(textOf(session, "conversations").value_or(QString()), textOf(stored, "conversations").value_or(QString()));
    // The passed session's date wins, and the stored body's date is used only when the first is
    // missing or unreadable. A valid date is required because orderedCopyHistory derives fallback
    // times from it.
    QDateTime date = parseDate(textOf(session, "date"));
    if (!date.isValid()) date = parseDate(textOf(stored, "date"));
    if (!date.isValid() || legacy.storedResidue || legacy.snapshotResidue)
        unavailable(cloudId, "legacy chat cannot be copied without losing content");

    if (!localOnly) {
        const bool modern = isModernChatSession(session);
        // A modern session without a cloud id is refused. An older one without a cloud id skips
        // the server read and goes on with local rows and legacy text.
        if (cloudId.isEmpty() && modern) unavailable(cloudId, "modern chat store cannot be addressed");
        if (!cloudId.isEmpty()) {
            std::optional<RawChatMessages> raw;
            try {
                // The stored-body read above may have outlived the reader, and loadRawMessages is
                // called on it. This throw is caught just below and ends up like a failed read.
                if (!self) throw std::runtime_error("The chat history reader is gone");
                QCoro::Task<RawChatMessages> reading = loadRawMessages(scope->userId, cloudId);
                RawChatMessages read = co_await std::move(reading);
                // An incomplete read is treated the same as a failed one: raw stays empty. A
                // complete read with no documents does set raw, and so passes the check below with
                // nothing to ingest.
                if (read.completeServerRead) raw = std::move(read);
            } catch (const std::exception &) {
                raw.reset();
            }
            // Only a session that is not modern and has non-blank legacy text may go on without a
            // complete server read.
            if (!raw && (modern || legacy.text.trimmed().isEmpty())) unavailable(cloudId, "complete server chat could not be confirmed");
            // This has to come before the ingest, so that messages read for one user are not
            // written after the account has changed.
            if (!stillOwner()) unavailable(cloudId, "chat ownership changed");
            if (raw && !raw->documents.empty()) {
                try {
                    QCoro::Task<void> ingesting = rowsStore.ingestCloud(*scope, std::move(raw->documents), false, stillOwner);
                    co_await std::move(ingesting);
                } catch (const std::exception &) {
                    unavailable(cloudId, "local chat acquisition failed");
                }
            }
        }
    }

    // The ingest may have waited since the last check, and the localOnly path has had no check
    // yet.
    if (!stillOwner()) unavailable(cloudId, "chat ownership changed");
    std::vector<SessionChatRow> rows;
    try {
        QCoro::Task<std::vector<SessionChatRow>> listing = rowsStore.listForCopyOrThrow(*scope);
        rows = co_await std::move(listing);
    } catch (const std::exception &) {
        unavailable(cloudId, "local chat could not be read completely");
    }
    // Asked once more after the listing, so that rows are not returned to a user who signed in
    // meanwhile.
    if (!stillOwner()) unavailable(cloudId, "chat ownership changed");

    // The stored web conversations win only when they are a non-empty array. An empty array or
    // another type falls back to those of the passed session.
    const Json &storedWeb = fieldOf(stored, "webConversations");
    const Json &web = storedWeb.is_array() && !storedWeb.empty() ? storedWeb : fieldOf(session, "webConversations");
    // This combined list serves only as a test for content that could not be parsed into
    // exchanges. The returned history is built separately below.
    for (const QuestionAnswerModel &qa : combineLocalHistory(historyFromRows(rows), legacy.text, web))
        if (qa.rawResidue) unavailable(cloudId, "legacy chat cannot be copied without losing content");

    ChatCopyHistory out;
    out.history = orderedCopyHistory(ownedDisplayHistory(session, rows, {}, stored, false, std::nullopt), legacy.text, date);
    out.rows.reserve(rows.size());
    for (const SessionChatRow &row : rows) out.rows.push_back(row.toJson());
    co_return out;
}

// Reads as much as it can, unlike loadCopyHistoryOrThrow. A failed cloud read is logged and the
// local rows are used, and without a scope or after an account change the rows stay empty and the
// session's own text and web conversations still give a history. An exception from listing the
// local rows does reach the caller.
QCoro::Task<ChatCopyHistory> ChatHistoryRepository::getExportHistory(Json session) {
    const QPointer<ChatHistoryRepository> self(this);
    const std::shared_ptr<SessionHistoryAccount> account = account_;
    const std::optional<SessionChatScope> scope = SessionChatScope::capture(session, signedInUid());
    std::vector<SessionChatRow> rows;
    if (scope) {
        SessionChatStore &rowsStore = store();
        const auto stillOwner = [account, uid = scope->userId] { return account && account->currentUid() == uid; };
        const QString cloudId = textOf(session, "firestore_id").value_or(QString());
        if (!cloudId.isEmpty()) {
            try {
                QCoro::Task<RawChatMessages> reading = loadRawMessages(scope->userId, cloudId);
                RawChatMessages raw = co_await std::move(reading);
                // Both conditions can change during the read. If either fails, the documents are
                // dropped without being stored.
                if (stillOwner() && self) {
                    QCoro::Task<void> ingesting = rowsStore.ingestCloud(*scope, std::move(raw.documents), false, stillOwner);
                    co_await std::move(ingesting);
                }
            } catch (const std::exception &e) {
                logger().w("Chat export cloud read unavailable user_id=" + scope->userId +
                               " session_local_id=" + QString::number(scope->sessionLocalId),
                           e);
            }
        }
        if (stillOwner()) {
            QCoro::Task<std::vector<SessionChatRow>> listing = rowsStore.list(*scope);
            rows = co_await std::move(listing);
        }
    }
    ChatCopyHistory out;
    out.history = combineLocalHistory(historyFromRows(rows), textOf(session, "conversations").value_or(QString()),
                                      fieldOf(session, "webConversations"));
    for (const SessionChatRow &row : rows) out.rows.push_back(row.toJson());
    co_return out;
}

// Turns a copied history and its local rows into cloud messages. Each row yields exactly one
// message, and exchanges found in no row yield messages of their own. The messages are then sorted
// by exchange, and answers are adjusted so that they do not come before their question.
std::vector<PromotedChatMessage> ChatHistoryRepository::buildPromotedChatMessages(const std::vector<QuestionAnswerModel> &history,
                                                                                  const std::vector<Json> &rowMaps, const QString &sessionDate) {
    std::vector<SessionChatRow> rows;
    rows.reserve(rowMaps.size());
    for (const Json &map : rowMaps) rows.push_back(rowFromJson(map));

    // Which history exchange each row exchange is.
    const std::vector<QuestionAnswerModel> rowExchanges = historyFromRows(rows);
    std::vector<bool> taken(history.size(), false);
    std::vector<std::size_t> indexOfRowExchange;
    indexOfRowExchange.reserve(rowExchanges.size());
    for (const QuestionAnswerModel &e : rowExchanges) {
        std::optional<std::size_t> found;
        for (std::size_t h = 0; h < history.size() && !found; ++h) {
            const QuestionAnswerModel &c = history[h];
            // The timestamp is left out of the match because orderedCopyHistory can replace it.
            // The taken flags let two identical exchanges match two different entries instead of
            // the same one twice.
            if (!taken[h] && c.requestId == e.requestId && c.order == e.order && c.question == e.question && c.answer == e.answer) found = h;
        }
        if (!found) unavailable(QString(), "local chat rows could not be mapped to the copy");
        taken[*found] = true;
        indexOfRowExchange.push_back(*found);
    }

    std::vector<PromotedChatMessage> records;
    // The exchanges no row holds become messages of their own.
    std::vector<std::size_t> leftover;
    std::vector<session_chat::CopiedExchange> leftoverCopies;
    for (std::size_t h = 0; h < history.size(); ++h) {
        if (taken[h]) continue;
        leftover.push_back(h);
        leftoverCopies.push_back(copiedOf(history[h]));
    }
    const QString leftoverPrefix = QStringLiteral("mrg-0-");
    for (const session_chat::MergedChatMessage &m : session_chat::buildMergedChatMessages(leftoverCopies, {})) {
        // The number after the prefix is an index into leftoverCopies, and leftover turns it into
        // an index into history. With leftover holding 1 and 4, "mrg-0-1" leads to history[4].
        // This relies on the id format of buildMergedChatMessages, so the two must change
        // together.
        const std::size_t local = m.requestId.mid(leftoverPrefix.size()).toULongLong();
        const QuestionAnswerModel &exchange = history[leftover[local]];
        PromotedChatMessage record;
        record.data = m.toFirestoreMap();
        // Replaces the order in the merged map with the exchange's own, so that these messages
        // share one scale with those built from rows, which carry orderValue.
        record.data.set(QStringLiteral("order"), firebase::Value(exchange.order.value_or(exchange.timestamp.value_or(0))));
        record.exchangeIndex = int(leftover[local]);
        record.id = QStringLiteral("earlier-") + m.id;
        record.isResidue = true;
        records.push_back(std::move(record));
    }

    // Row times: their own, else an order that is a time, else filled from the rows around them.
    const QDateTime date = parseDate(sessionDate);
    const qint64 dateMs = date.isValid() ? date.toMSecsSinceEpoch() : 0;
    std::vector<std::optional<qint64>> knownTimes(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Unlike in orderedCopyHistory, a stored timestamp counts as known here even when it is
        // below 1.
        if (rows[i].timestampMs) {
            knownTimes[i] = rows[i].timestampMs;
        } else if (rows[i].orderValue >= kYear2000Ms) {
            knownTimes[i] = rows[i].orderValue;
        }
    }
    // The fallback is reached only when no row has a known time. Three such rows get the session
    // date plus 0, 1 and 2 ms, counted from the epoch if that date is unreadable.
    const std::vector<qint64> rowTimes = fillRuns(knownTimes, [&](std::size_t p) { return dateMs + qint64(p); }, false);

    const auto appendRow = [&](std::size_t i, int exchangeIndex) {
        const SessionChatRow &row = rows[i];
        Json metadata = Json::object();
        if (row.metadataJson) {
            std::optional<Json> parsed = JsonVariant::parseText<Json>(row.metadataJson->toStdString());
            // Metadata that is present must parse to a JSON object, as keys are added to it below.
            // Anything else stops the promotion, while absent metadata starts as an empty object.
            if (!parsed || !parsed->is_object()) unavailable(QString(), "local chat metadata cannot be copied safely");
            metadata = std::move(*parsed);
        }
        const bool system = row.role == u"system";
        // The row's request id overrides a value already in the metadata under the same key. The
        // key depends on the role: messageId for system rows, requestId for the others.
        if (row.requestId) metadata[system ? "messageId" : "requestId"] = row.requestId->toStdString();
        if (system) metadata["isSystemMessage"] = true;
        PromotedChatMessage record;
        record.data = firebase::Map{{QStringLiteral("text"), firebase::Value(row.text)},
                                    {QStringLiteral("isUser"), firebase::Value(row.role == u"user")},
                                    {QStringLiteral("timestamp"), firebase::Value(firebase::Timestamp::fromMilliseconds(rowTimes[i]))},
                                    {QStringLiteral("order"), firebase::Value(row.orderValue)},
                                    {QStringLiteral("metadata"), chatJsonToCloudValue(metadata)}};
        record.exchangeIndex = exchangeIndex;
        // A row id of "doc:abc" becomes the message id "abc", the 4 being the length of the
        // prefix. rowId keeps the full form, so the message can still be traced to its row.
        record.id = row.id.startsWith(QStringLiteral("doc:")) ? row.id.mid(4) : row.id;
        record.isResidue = false;
        record.rowId = row.id;
        records.push_back(std::move(record));
    };

    std::vector<bool> claimed(rows.size(), false);
    // Finds an unclaimed row for one side of an exchange, and leaves marking it to the caller. A
    // question must also match in order, whereas an answer needs only the text and a role other
    // than user.
    const auto claim = [&](const QuestionAnswerModel &e, const QString &text, bool question) -> std::optional<std::size_t> {
        const auto matches = [&](const SessionChatRow &row) {
            if (row.text != text || (row.role == u"user") != question) return false;
            return !question || (e.order && row.orderValue == *e.order);
        };
        // Rows with the same request id are tried before rows without one. If an earlier row "yes"
        // has no id and a later "yes" has id r1, the exchange r1 takes the later row. A row with a
        // different request id is not claimed.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!claimed[i] && matches(rows[i]) && rows[i].requestId && rows[i].requestId == e.requestId) return i;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!claimed[i] && matches(rows[i]) && !rows[i].requestId) return i;
        return std::nullopt;
    };
    for (std::size_t x = 0; x < rowExchanges.size(); ++x) {
        const QuestionAnswerModel &e = rowExchanges[x];
        // The question is appended before the answer. The stable sort keeps them in that order,
        // and the last loop needs the question directly ahead of its answer.
        if (e.question && !e.question->isEmpty()) {
            if (const auto i = claim(e, *e.question, true)) {
                claimed[*i] = true;
                appendRow(*i, int(indexOfRowExchange[x]));
            }
        }
        if (!e.answer.isEmpty()) {
            if (const auto i = claim(e, e.answer, false)) {
                claimed[*i] = true;
                appendRow(*i, int(indexOfRowExchange[x]));
            }
        }
    }
    // Rows that no exchange claimed are still promoted, with -1 as the mark for no exchange.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!claimed[i]) appendRow(i, -1);

    const int past = int(history.size());
    std::stable_sort(records.begin(), records.end(), [past](const PromotedChatMessage &a, const PromotedChatMessage &b) {
        // An index of -1 sorts as history.size(), one past the last exchange, so unclaimed rows
        // come last. Equal indexes keep the sequence in which they were appended.
        return (a.exchangeIndex < 0 ? past : a.exchangeIndex) < (b.exchangeIndex < 0 ? past : b.exchangeIndex);
    });
    const auto integerField = [](const firebase::Map &data, QStringView key) {
        const firebase::Value *v = data.find(key);
        return v ? v->toInteger() : 0;
    };
    const auto timeOf = [](const firebase::Map &data) {
        const firebase::Value *v = data.find(u"timestamp");
        const auto t = v ? v->toTimestamp() : std::nullopt;
        return t ? t->toMilliseconds() : 0;
    };
    const auto isUser = [](const firebase::Map &data) {
        const firebase::Value *v = data.find(u"isUser");
        return v && v->toBool();
    };
    for (std::size_t i = 1; i < records.size(); ++i) {
        PromotedChatMessage &r = records[i];
        const PromotedChatMessage &q = records[i - 1];
        // Only a user message directly followed by a non-user message of the same exchange is a
        // pair. Rows marked -1 are skipped, since sharing that mark does not make them belong
        // together.
        if (r.exchangeIndex < 0 || r.exchangeIndex != q.exchangeIndex || !isUser(q.data) || isUser(r.data)) continue;
        // The order is raised first because the time test below reads it again. A question with
        // order 5 and time 1000 and an answer with order 4 and time 900 end with the answer at
        // order 5 and time 1001. An answer whose order is already higher keeps its time, even an
        // earlier one.
        if (integerField(r.data, u"order") < integerField(q.data, u"order"))
            r.data.set(QStringLiteral("order"), firebase::Value(integerField(q.data, u"order")));
        if (integerField(r.data, u"order") == integerField(q.data, u"order") && timeOf(r.data) <= timeOf(q.data))
            r.data.set(QStringLiteral("timestamp"), firebase::Value(firebase::Timestamp::fromMilliseconds(timeOf(q.data) + 1)));
    }
    return records;
}
