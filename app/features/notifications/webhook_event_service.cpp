/*
 * Builds webhook events as JSON payloads and adds them as pending documents to a Firestore
 * collection; no web request is made here. An event passes gates first: a subscription lookup and,
 * for several kinds, a check that its session may be uploaded. Payload data then comes from the
 * caller's map, from Firestore reads and from the injected sources, and queue() writes the result.
 * The lookups share a short-lived cache tied to one account and a generation counter. Since the
 * object can be destroyed or the sign-in can change while a coroutine waits, a QPointer and the
 * captured uid are tested after awaits.
 */
#include "features/notifications/webhook_event_service.h"

#include "core/text/text_whitespace.h"

#include "features/history/ports.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/whitespace_sets.h"

#include <firebase/firestore.h>

#include <QPointer>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// Gives empty text for a value that is not a string, so the caller cannot tell a wrong type from
// an empty string; textIn() keeps that difference.
QString text(const Json &v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

// A key's text, or empty text when absent or not text.
std::string textOr(const Json &map, const char *key) {
    // The contains() test must come before the indexing: on a const object, operator[] with an
    // absent key is not allowed by the JSON library.
    return map.is_object() && map.contains(key) && map[key].is_string() ? map[key].get<std::string>() : std::string();
}

// The text form of a value as the session maps hold ids: text as is, numbers written out.
std::optional<QString> textForm(const Json &v) {
    if (v.is_string()) return text(v);
    if (v.is_number_integer()) return QString::number(v.get<qint64>());
    if (v.is_number_float()) return QString::number(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, arrays and objects have no text form, so an id held as JSON null is treated just like
    // an id that is absent.
    return std::nullopt;
}

// Reads a whole number leniently, cutting fractions toward zero: 90.7 and the text " 90.7 " both
// give 90. Booleans, other text and non-finite numbers give nothing, which lets the caller fall
// through to its next source.
std::optional<qint64> tryParseInt(const std::optional<Json> &held) {
    if (!held) return std::nullopt;
    const Json &v = *held;
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d)) return qint64(std::trunc(d));
        return std::nullopt;
    }
    if (v.is_string()) {
        bool ok = false;
        const QString t = trimWhitespace(text(v));
        const qint64 whole = t.toLongLong(&ok);
        if (ok) return whole;
        const double d = t.toDouble(&ok);
        if (ok && std::isfinite(d)) return qint64(std::trunc(d));
    }
    return std::nullopt;
}

// The first candidate that is text and not blank, trimmed; empty text when none.
QString firstNonEmptyString(std::initializer_list<std::optional<QString>> candidates) {
    // The order of the list is the priority. For {absent, "  ", " x "} the first two are passed
    // over and the result is "x", without its spaces.
    for (const std::optional<QString> &c : candidates) {
        if (!c) continue;
        const QString t = trimWhitespace(*c);
        if (!t.isEmpty()) return t;
    }
    return QString();
}

// Keeps "not text" apart from "empty text", in the optional form that firstNonEmptyString() takes.
std::optional<QString> textIn(const Json &v) { return v.is_string() ? std::optional<QString>(text(v)) : std::nullopt; }

// Turns an absent value into JSON null, so that a payload key assigned from it is still present.
Json heldOrNull(const std::optional<Json> &v) { return v.value_or(Json()); }

std::optional<QString> textFormOf(const std::optional<Json> &v) { return v ? textForm(*v) : std::nullopt; }

// Returns a copy, or JSON null when the map is not an object or lacks the key. Callers can
// therefore chain type tests such as is_string() without checking for the key first.
Json field(const Json &map, const char *key) { return map.is_object() && map.contains(key) ? map[key] : Json(); }

// The local id: a whole number as held, else parsed from its text form.
std::optional<qint64> localIdOf(const std::optional<Json> &held) {
    if (!held) return std::nullopt;
    const Json &v = *held;
    // Stricter than tryParseInt(), because an id must not be rounded into another one: the text
    // "12" and the number 12.0 give 12, while 12.5 becomes the text "12.5", fails the integer
    // parse and gives no id.
    if (v.is_number_integer()) return v.get<qint64>();
    const std::optional<QString> t = textForm(v);
    if (!t) return std::nullopt;
    bool ok = false;
    const qint64 n = t->toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Converts recursively, element by element. Objects have no test of their own: they are what
// remains after the null, scalar and array cases, so a branch for a further JSON type has to stand
// before the final loop.
firebase::Value toCloud(const Json &j) {
    if (j.is_null()) return firebase::Value();
    if (j.is_boolean()) return firebase::Value(j.get<bool>());
    if (j.is_number_integer()) return firebase::Value(qint64(j.get<qint64>()));
    if (j.is_number_unsigned()) return firebase::Value(qint64(j.get<quint64>()));
    if (j.is_number_float()) return firebase::Value(j.get<double>());
    if (j.is_string()) return firebase::Value(QString::fromStdString(j.get<std::string>()));
    if (j.is_array()) {
        firebase::Array out;
        for (const Json &e : j) out.push_back(toCloud(e));
        return firebase::Value(std::move(out));
    }
    firebase::Map out;
    for (auto it = j.begin(); it != j.end(); ++it) out.set(QString::fromStdString(it.key()), toCloud(it.value()));
    return firebase::Value(std::move(out));
}

// The way back from toCloud(), but not an exact mirror: a cloud timestamp comes out as UTC text,
// and a value type without a case here becomes JSON null.
Json fromCloud(const firebase::Value &v) {
    switch (v.type()) {
    case firebase::ValueType::Boolean: return v.toBool();
    case firebase::ValueType::Integer: return v.toInteger();
    case firebase::ValueType::Double: return v.toDouble();
    case firebase::ValueType::String: return v.toString().toStdString();
    case firebase::ValueType::Timestamp: {
        const firebase::Timestamp t = *v.toTimestamp();
        const qint64 micros = t.toMicroseconds();
        // The date type holds milliseconds only, so the last three digits travel separately:
        // 1700000000123456 microseconds become 1700000000123 ms plus 456, and the text ends in
        // ".123456Z".
        return WebhookEventService::formatTimestamp(QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC), int(micros % 1000))
            .toStdString();
    }
    case firebase::ValueType::Array: {
        Json out = Json::array();
        for (const firebase::Value &e : v.array()) out.push_back(fromCloud(e));
        return out;
    }
    case firebase::ValueType::Map: {
        Json out = Json::object();
        for (const auto &[key, e] : v.map()) out[key.toStdString()] = fromCloud(e);
        return out;
    }
    default: return nullptr;
    }
}

// The result is an object even for an empty map, so it can be passed on wherever a JSON object is
// expected.
Json fromCloudMap(const firebase::Map &m) {
    Json out = Json::object();
    for (const auto &[key, e] : m) out[key.toStdString()] = fromCloud(e);
    return out;
}

QString nowText() { return WebhookEventService::formatTimestamp(Clock::instance().now()); }

std::string utf8(const QString &s) { return s.toStdString(); }

// The custom type's fields of a session payload: its id (the snapshot's when the session names
// none), its name and the snapshot.
void addCustomType(Json &data, std::optional<QString> customId, const std::optional<CustomSessionTypeSnapshot> &snapshot) {
    // The snapshot's id only fills a gap; an id the session names itself wins even when the
    // snapshot carries a different one. With neither, the keys are left out of the payload instead
    // of being sent as null.
    if (!customId && snapshot) customId = snapshot->customSessionTypeId;
    if (customId) data["customSessionTypeId"] = utf8(*customId);
    if (snapshot) {
        data["customSessionTypeName"] = utf8(snapshot->name);
        data["customSessionTypeSnapshot"] = snapshot->toJsonMap();
    }
}

}  // namespace

WebhookEventService::WebhookEventService(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Refusing a null pointer here is what lets the methods below use sources_ without testing it.
    if (!sources_) throw std::invalid_argument("WebhookEventService needs its sources");
}

// Drops the cached answers of the account and completes without suspending.
QCoro::Task<void> WebhookEventService::resetUserData() {
    invalidateCache();
    co_return;
}

// Besides emptying the cache, this raises the generation. A lookup already waiting on the network
// compares the number it started with and then does not store its older answer in the fresh cache.
void WebhookEventService::invalidateCache() {
    subscriptionCache_.clear();
    subscriptionCacheTime_.reset();
    subscriptionCacheUid_.clear();
    ++cacheGeneration_;
}

// Compares against the uid a coroutine captured at its start. It reads sources_, so after an await
// the QPointer has to be tested before this is called.
bool WebhookEventService::accountChangedFrom(const QString &uid) const {
    return sources_->currentUid() != uid;
}

// ---- times

QString WebhookEventService::formatTimestamp(const QDateTime &time, int microsecondsWithinMilli) {
    // The time is converted to UTC before printing, which is what makes the closing "Z" true for a
    // local time too.
    QString out = time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The extra digits are zero-padded to three, so 7 microseconds after .123 print as ".123007".
    // When they are zero they are left out, and the text keeps three decimals.
    if (microsecondsWithinMilli > 0) out += QStringLiteral("%1").arg(microsecondsWithinMilli, 3, 10, QLatin1Char('0'));
    return out + QLatin1Char('Z');
}

QString WebhookEventService::formatTimestamp(const Json &value) {
    // A value that is not text, or text that cannot be read further down, yields the current time
    // instead of an error. A caller that needs to know about a bad value must test it beforehand,
    // as createHighlightEvent() does.
    if (!value.is_string()) return nowText();
    const QString t = trimWhitespace(text(value));
    // With a zone: RFC 3339 keeps the microseconds.
    if (const std::optional<firebase::Timestamp> stamp = firebase::Timestamp::parseRfc3339(t)) {
        // C++ division rounds toward zero, so times before 1970 need a correction to keep the
        // remainder positive. For -1500 microseconds, -1500 / 1000 is -1, lowered to -2 ms, and
        // the remainder becomes 500: -2 ms plus 500 microseconds is -1500 again.
        const qint64 micros = stamp->toMicroseconds();
        return formatTimestamp(QDateTime::fromMSecsSinceEpoch(micros / 1000 - (micros % 1000 < 0 ? 1 : 0), Qt::UTC),
                               int(((micros % 1000) + 1000) % 1000));
    }
    // Without one: local time, as the session rows store it.
    QString local = t;
    int micros = 0;
    const qsizetype dot = local.indexOf(QLatin1Char('.'));
    // The fraction is taken apart by hand so that its microseconds survive, since the date parser
    // works in milliseconds. One to six ASCII digits are accepted; anything else after the dot
    // falls back to the current time.
    if (dot > 0) {
        const QString fraction = local.mid(dot + 1);
        bool digits = !fraction.isEmpty() && fraction.size() <= 6;
        for (QChar c : fraction) digits = digits && c.isDigit() && c.unicode() < 128;
        if (!digits) return nowText();
        // Padding on the right keeps the value of a short fraction: "5" becomes "500000", giving
        // .500 and 0 microseconds, while "123456" gives .123 and 456.
        const QString padded = (fraction + QStringLiteral("000000")).left(6);
        micros = padded.mid(3).toInt();
        local = local.left(dot) + QLatin1Char('.') + padded.left(3);
    }
    QDateTime parsed = QDateTime::fromString(local, dot > 0 ? Qt::ISODateWithMs : Qt::ISODate);
    // Second attempt for a plain date without a time of day, which then counts from the start of
    // that day in local time.
    if (!parsed.isValid()) parsed = QDateTime::fromString(local, QStringLiteral("yyyy-MM-dd"));
    if (!parsed.isValid()) return nowText();
    return formatTimestamp(parsed, micros);
}

// ---- gates

QCoro::Task<bool> WebhookEventService::hasSubscribedWebhook(QString uid, QString event) {
    // A missing database is an exception, not "no subscription", and the callers treat it
    // differently: shouldSendEvent() defaults to sending, while the export reports an error.
    firebase::Firestore *db = sources_->database();
    if (!db) throw std::runtime_error("no cloud database");
    // One match is enough to answer the question, so the query stops at a single document. The
    // array-contains test matches webhooks whose events list holds exactly this event name.
    QCoro::Task<firebase::QuerySnapshot> reading = db->collection(QStringLiteral("users/") + uid + QStringLiteral("/webhooks"))
                                                       .where(QStringLiteral("events"), firebase::Query::Op::ArrayContains, firebase::Value(event))
                                                       .limit(1)
                                                       .get();
    const firebase::QuerySnapshot snapshot = co_await std::move(reading);
    co_return !snapshot.empty();
}

// Answers whether the signed-in account wants this event: from the cache while it is fresh,
// otherwise by a query. Cloud sync being off or nobody being signed in means no, without touching
// the network.
QCoro::Task<bool> WebhookEventService::shouldSendEvent(QString event) {
    if (!sources_->cloudSyncEnabled()) co_return false;
    const QDateTime now = Clock::instance().now();
    const QString uid = sources_->currentUid();
    if (uid.isEmpty()) co_return false;
    // The cache is keyed by event name alone, so its answers count only while the uid it was
    // filled for is still the current one. The lifetime is multiplied by 1000 to compare it with
    // milliseconds.
    if (subscriptionCacheUid_ == uid && subscriptionCacheTime_ &&
        subscriptionCacheTime_->msecsTo(now) < kSubscriptionCacheLifetime.count() * 1000) {
        const auto cached = subscriptionCache_.find(event);
        if (cached != subscriptionCache_.end()) co_return cached->second;
    }
    // The service may be destroyed while the query is pending. The pointer turns null then, and
    // members must not be touched before it has been tested.
    QPointer<WebhookEventService> self(this);
    // Taken before the wait and compared after it, so that an invalidateCache() call in between
    // keeps this answer out of the cache. The answer is still returned to the caller.
    const quint64 generation = cacheGeneration_;
    try {
        QCoro::Task<bool> looking = hasSubscribedWebhook(uid, event);
        const bool subscribed = co_await std::move(looking);
        if (!self) co_return false;
        // An answer for an account signed out meanwhile says nothing about the one signed in now.
        if (accountChangedFrom(uid)) co_return false;
        if (generation == cacheGeneration_) {
            // Without this, answers stored for the previous account would count for the new one as
            // soon as the uid below is overwritten.
            if (subscriptionCacheUid_ != uid) subscriptionCache_.clear();
            subscriptionCacheUid_ = uid;
            subscriptionCache_[event] = subscribed;
            // Uses the time from before the query, so the wait for the network counts toward the
            // lifetime.
            subscriptionCacheTime_ = now;
        }
        co_return subscribed;
    } catch (const std::exception &e) {
        if (!self || accountChangedFrom(uid)) co_return false;
        logger().w(QStringLiteral("Error checking webhooks for %1, defaulting to send").arg(event), e);
        // A failed lookup lets the event go ahead, so a passing read error does not lose it. The
        // default is not cached, and the next event asks again.
        co_return true;
    }
}

// Asks the sources whether this session's data may go to the cloud. The local id may be text or a
// number; text that is not a whole number still leads to the question being asked, just without a
// local id.
QCoro::Task<bool> WebhookEventService::mayUploadSession(QString uid, std::optional<QString> cloudId, std::optional<Json> localId) {
    const std::optional<QString> localText = localId ? textForm(*localId) : std::nullopt;
    std::optional<qint64> parsedLocal;
    if (localText) {
        bool ok = false;
        const qint64 n = localText->toLongLong(&ok);
        if (ok) parsedLocal = n;
    }
    const QString cloud = cloudId ? trimWhitespace(*cloudId) : QString();
    // With neither id there is no session to hold back, so the answer is yes. Callers for whom a
    // missing session should stop the event have to test that themselves, as
    // createSuggestionEvent() does.
    if ((!localText || trimWhitespace(*localText).isEmpty()) && cloud.isEmpty()) co_return true;
    QCoro::Task<bool> asking = sources_->mayUpload(uid, parsedLocal, cloud);
    const bool allowed = co_await std::move(asking);
    if (!allowed)
        logger().i(QStringLiteral("Webhook deferred user_id=%1 session_local_id=%2 session_id=%3")
                       .arg(uid, localText.value_or(QStringLiteral("null")), cloud));
    co_return allowed;
}

// The last step of each event. It throws when the account no longer matches, when there is no
// database or when the write fails, and leaves logging and the result to the caller.
QCoro::Task<void> WebhookEventService::queue(QString event, Json data, QString userId, std::optional<QStringList> targets) {
    // An event read for one account never goes out under another sign-in.
    if (accountChangedFrom(userId)) throw std::runtime_error("the account changed before the event was queued");
    firebase::Firestore *db = sources_->database();
    if (!db) throw std::runtime_error("no cloud database");
    firebase::Map document{{QStringLiteral("event"), firebase::Value(event)},
                           {QStringLiteral("data"), toCloud(data)},
                           {QStringLiteral("userId"), firebase::Value(userId)},
                           {QStringLiteral("timestamp"), firebase::Value(nowText())},
                           {QStringLiteral("status"), firebase::Value("pending")},
                           {QStringLiteral("attempts"), firebase::Value(0)}};
    // An absent or empty list leaves the field out altogether, so a document without it names no
    // particular webhooks.
    if (targets && !targets->isEmpty()) document.set(QStringLiteral("targetWebhookIds"), firebase::Value(*targets));
    QCoro::Task<firebase::DocumentReference> adding = db->collection(QString::fromLatin1(kCollection)).add(std::move(document));
    co_await std::move(adding);
}

// The session's cloud highlights, oldest first: those naming its cloud id, else its local id.
QCoro::Task<Json> WebhookEventService::sessionHighlights(QString uid, std::optional<QString> cloudId, std::optional<qint64> localId) {
    Json items = Json::array();
    firebase::Firestore *db = sources_->database();
    // A missing database gives an empty list here, whereas a failing query throws and ends the
    // caller's event.
    if (!db) co_return items;
    firebase::Query query = db->collection(QStringLiteral("users/") + uid + QStringLiteral("/highlights"));
    // Only one of the two ids is used. When a cloud id is present, highlights that carry just the
    // local id are not looked for, even if the query finds nothing.
    if (cloudId && !cloudId->isEmpty())
        query = query.where(QStringLiteral("sessionFirestoreId"), firebase::Query::Op::Equal, firebase::Value(*cloudId));
    else if (localId)
        query = query.where(QStringLiteral("sessionId"), firebase::Query::Op::Equal, firebase::Value(*localId));
    else
        co_return items;
    QCoro::Task<firebase::QuerySnapshot> reading = query.get();
    const firebase::QuerySnapshot snapshot = co_await std::move(reading);
    std::vector<firebase::DocumentSnapshot> docs = snapshot.docs();
    // Sorted here because the query asks for no order. It compares the raw cloud values, before
    // formatTimestamp() below replaces unreadable times with the current one; highlights with
    // equal times keep the order of the query.
    std::stable_sort(docs.begin(), docs.end(), [](const firebase::DocumentSnapshot &a, const firebase::DocumentSnapshot &b) {
        return firebase::Value::compare(a.data().value(u"timestamp"), b.data().value(u"timestamp")) < 0;
    });
    for (const firebase::DocumentSnapshot &doc : docs) {
        const Json h = fromCloudMap(doc.data());
        const Json timeIndex = field(h, "timeIndex");
        // Missing texts become empty strings and a missing or non-numeric index becomes 0, so each
        // entry has the same keys with the same types.
        items.push_back(Json{{"highlightId", utf8(doc.id())},
                             {"timestamp", utf8(formatTimestamp(field(h, "timestamp")))},
                             {"timeIndex", timeIndex.is_number() ? timeIndex : Json(0)},
                             {"title", textOr(h, "title")},
                             {"rawQuote", textOr(h, "rawQuote")},
                             {"mainIdea", textOr(h, "mainIdea")},
                             {"cleanedQuote", textOr(h, "cleanedQuote")},
                             {"aiInsight", textOr(h, "aiInsight")}});
    }
    co_return items;
}

// ---- events

QCoro::Task<void> WebhookEventService::createSessionStartedEvent(Json session) {
    QPointer<WebhookEventService> self(this);
    try {
        const QString uid = sources_->currentUid();
        if (uid.isEmpty()) co_return;
        QCoro::Task<bool> checking = shouldSendEvent(QStringLiteral("session.created"));
        // The await stands left of the || on purpose: self is tested after the wait, when it can
        // have become null.
        if (!co_await std::move(checking) || !self) co_return;
        const SessionRecord r = session_record::recordOf(session);
        QCoro::Task<bool> uploading = mayUploadSession(uid, textFormOf(r.firestoreIdAsHeld), r.idAsHeld);
        if (!co_await std::move(uploading) || !self) co_return;
        // The session id sent here is the local one and the start time goes out as held, unlike
        // session.ended and session.exported, which send the cloud id and a normalized UTC time.
        Json data{{"sessionId", heldOrNull(r.idAsHeld)}, {"title", utf8(r.titleText.value_or(QString()))}, {"startTime", heldOrNull(r.dateAsHeld)}};
        QCoro::Task<void> queueing = queue(QStringLiteral("session.created"), std::move(data), uid);
        co_await std::move(queueing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating session.created webhook event"), e);
    }
}

QCoro::Task<void> WebhookEventService::createSessionEndedEvent(Json session, std::optional<Json> topicData) {
    // Forces a new subscription lookup, so a webhook added or removed during the session counts at
    // its end even within the cache lifetime.
    invalidateCache();
    try {
        QCoro::Task<void> running = runSessionEnded(session_record::recordOf(session), std::move(topicData));
        co_await std::move(running);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating session.ended webhook event"), e);
    }
}

// Does the work for createSessionEndedEvent() and lets exceptions through to it. Highlights and
// conversation history are read one after another, with a test of self following each wait.
QCoro::Task<void> WebhookEventService::runSessionEnded(SessionRecord session, std::optional<Json> topicData) {
    QPointer<WebhookEventService> self(this);
    const QString uid = sources_->currentUid();
    if (uid.isEmpty()) co_return;
    QCoro::Task<bool> checking = shouldSendEvent(QStringLiteral("session.ended"));
    if (!co_await std::move(checking) || !self) co_return;
    const std::optional<QString> cloudId = textFormOf(session.firestoreIdAsHeld);
    QCoro::Task<bool> uploading = mayUploadSession(uid, cloudId, session.idAsHeld);
    if (!co_await std::move(uploading) || !self) co_return;
    const std::optional<QString> title = textFormOf(session.titleAsHeld);
    // The only session field that is required: without a title the event is dropped with a
    // warning, before any of the larger reads begin.
    if (!title || title->isEmpty()) {
        logger().w(QStringLiteral("Session title is required to create session.ended event"));
        co_return;
    }
    const std::optional<qint64> localId = localIdOf(session.idAsHeld);
    QCoro::Task<Json> collecting = sessionHighlights(uid, cloudId, localId);
    Json highlights = co_await std::move(collecting);
    if (!self) co_return;
    QCoro::Task<Json> readingExchanges = sources_->structuredHistory(cloudId, localId);
    const Json structured = co_await std::move(readingExchanges);
    if (!self) co_return;
    QCoro::Task<std::optional<QString>> readingQa = sources_->historyAsQa(cloudId, localId);
    const std::optional<QString> qa = co_await std::move(readingQa);
    if (!self) co_return;
    // The account may have changed while the session's material was read.
    if (sources_->currentUid() != uid) co_return;

    Json data = Json::object();
    data["sessionId"] = heldOrNull(session.firestoreIdAsHeld);
    data["title"] = utf8(session.titleText.value_or(QString()));
    data["startTime"] = utf8(formatTimestamp(heldOrNull(session.dateAsHeld)));
    data["endTime"] = utf8(nowText());
    // Passed on as held, with 0 standing in only when it is absent; the export parses its duration
    // to a whole number instead.
    data["duration"] = session.durationAsHeld.value_or(Json(0));
    data["sessionType"] = utf8(firstNonEmptyString({session.sessionTypeColumnText, session.cloudSessionTypeText}));
    addCustomType(data, session.customSessionTypeIdCloudFirst, session.customSessionTypeSnapshotCloudFirst);
    data["transcript"] = utf8(session.transcriptText.value_or(QString()));
    data["conversations"] = utf8(qa.value_or(QString()));
    // The key is present only when there are exchanges to send, while the plain "conversations"
    // text is always there, possibly empty.
    if (structured.is_array() && !structured.empty()) data["structured_conversations"] = structured;
    data["meeting_minutes"] = utf8(session.meetingMinutesText.value_or(QString()));
    data["recap"] = utf8(session.recapText.value_or(QString()));
    data["session_notes"] = utf8(session.sessionNotesText.value_or(QString()));
    data["highlights"] = std::move(highlights);
    // Only these three topic keys are copied, and null values are skipped, so other entries in the
    // caller's map do not reach the payload.
    if (topicData && topicData->is_object()) {
        for (const char *key : {"topicId", "topicName", "topicInsights"})
            if (topicData->contains(key) && !(*topicData)[key].is_null()) data[key] = (*topicData)[key];
    }
    QCoro::Task<void> queueing = queue(QStringLiteral("session.ended"), std::move(data), uid);
    co_await std::move(queueing);
}

// Queues an export on request and reports the outcome, so each early exit has its own result.
// Several fields are filled from both the session's cloud document and the local map, with an
// order of preference chosen per field.
QCoro::Task<WebhookEventService::ExportResult> WebhookEventService::createSessionExportedEvent(Json session, QStringList webhookIds) {
    QPointer<WebhookEventService> self(this);
    const QString uid = sources_->currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("Cannot export session: no authenticated user"));
        co_return ExportResult::error;
    }
    if (!sources_->cloudSyncEnabled()) {
        logger().i(QStringLiteral("Session export skipped: cloud sync disabled"));
        co_return ExportResult::cloudSyncDisabled;
    }
    const SessionRecord local = session_record::recordOf(session);
    const std::optional<QString> cloudId = textFormOf(local.firestoreIdAsHeld);
    // The cloud id is required here because it is the payload's session id and the key to the
    // session document read below.
    if (!cloudId || cloudId->isEmpty()) {
        logger().w(QStringLiteral("Cannot export session: missing firestore_id"));
        co_return ExportResult::missingFirestoreId;
    }
    try {
        invalidateCache();
        // Calls the lookup directly, not through shouldSendEvent(): a failed query must surface as
        // an error here, where the other path would assume a subscription.
        QCoro::Task<bool> looking = hasSubscribedWebhook(uid, QStringLiteral("session.exported"));
        const bool subscribed = co_await std::move(looking);
        if (!self) co_return ExportResult::error;
        if (!subscribed) {
            logger().i(QStringLiteral("Session export skipped: no webhooks configured for session.exported"));
            co_return ExportResult::noWebhooksConfigured;
        }
        const std::optional<qint64> localId = localIdOf(local.idAsHeld);
        QCoro::Task<Json> collecting = sessionHighlights(uid, cloudId, localId);
        Json highlights = co_await std::move(collecting);
        if (!self) co_return ExportResult::error;
        QCoro::Task<Json> readingExchanges = sources_->structuredHistory(cloudId, localId);
        const Json structured = co_await std::move(readingExchanges);
        if (!self) co_return ExportResult::error;
        QCoro::Task<std::optional<QString>> readingQa = sources_->historyAsQa(cloudId, localId);
        const std::optional<QString> qa = co_await std::move(readingQa);
        if (!self) co_return ExportResult::error;
        // Stays an empty object when the document is missing or cannot be read. The record made
        // from it then offers nothing, and the choices below fall back to the local session.
        Json cloud = Json::object();
        try {
            firebase::Firestore *db = sources_->database();
            if (!db) throw std::runtime_error("no cloud database");
            QCoro::Task<firebase::DocumentSnapshot> reading =
                db->doc(QStringLiteral("users/") + uid + QStringLiteral("/sessions/") + *cloudId).get();
            const firebase::DocumentSnapshot doc = co_await std::move(reading);
            if (doc.exists()) cloud = fromCloudMap(doc.data());
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Failed to hydrate session doc for webhook export; falling back to local map"), e);
        }
        // Placed after the inner catch so that it covers both ways out of the document read, the
        // successful and the failed one.
        if (!self) co_return ExportResult::error;
        if (sources_->currentUid() != uid) co_return ExportResult::error;
        const SessionRecord inCloud = session_record::recordOf(cloud);
        // The first value that parses wins, cloud before local. A cloud "90.7" gives 90; with no
        // cloud value a local 120 is used; a cloud 0 still beats a local 120, because 0 is a value
        // and not a gap.
        const qint64 duration = tryParseInt(inCloud.durationAsHeld).value_or(tryParseInt(local.durationAsHeld).value_or(0));
        const QString sessionType = firstNonEmptyString(
            {inCloud.cloudSessionTypeText, inCloud.sessionTypeColumnText, local.sessionTypeColumnText, local.cloudSessionTypeText});
        std::optional<CustomSessionTypeSnapshot> snapshot = inCloud.customSessionTypeSnapshotCloudFirst;
        // Snapshot and id fall back to the local session independently, each only when the cloud
        // document lacks it.
        if (!snapshot) snapshot = local.customSessionTypeSnapshotCloudFirst;
        std::optional<QString> customId = inCloud.customSessionTypeIdCloudFirst;
        if (!customId) customId = local.customSessionTypeIdCloudFirst;
        // Here the local text comes first, the reverse of the session type above: cloud notes are
        // used only when the local ones are absent or blank.
        const QString notes = firstNonEmptyString({local.sessionNotesText, inCloud.cloudSessionNotesText, inCloud.sessionNotesText});
        // The session's topic; an own topic's name and, when its policy allows, its overview.
        QCoro::Task<std::optional<TopicTuple>> asking = sources_->exportTopicTuple(cloud, session, uid);
        const std::optional<TopicTuple> tuple = co_await std::move(asking);
        // Read for this account: none of it goes on to another sign-in's database.
        if (!self || accountChangedFrom(uid)) co_return ExportResult::error;
        QString topicId;
        QString topicName;
        QString topicInsights;
        if (tuple) {
            const bool team = tuple->orgId.has_value();
            // With an orgId the topic id comes from the session's own fields, and neither name nor
            // insights are read. Otherwise the tuple's id serves as the fallback, and the topic
            // document under the user is fetched as well.
            topicId = team ? firstNonEmptyString({inCloud.cloudTopicIdText, local.cloudTopicIdText, local.topicFirestoreIdText})
                           : firstNonEmptyString({inCloud.cloudTopicIdText, tuple->topicFirestoreId});
            if (!team && !topicId.isEmpty()) {
                try {
                    firebase::Firestore *db = sources_->database();
                    if (!db) throw std::runtime_error("no cloud database");
                    QCoro::Task<firebase::DocumentSnapshot> reading =
                        db->doc(QStringLiteral("users/") + uid + QStringLiteral("/topics/") + topicId).get(firebase::Source::Server);
                    const firebase::DocumentSnapshot doc = co_await std::move(reading);
                    if (!self || accountChangedFrom(uid)) co_return ExportResult::error;
                    if (doc.exists()) {
                        const Json topic = fromCloudMap(doc.data());
                        topicName = firstNonEmptyString({textIn(field(topic, "name"))});
                        // The topic may have moved meanwhile: its overview goes out only while the
                        // session still files under the same topic and its policy allows it.
                        QCoro::Task<std::optional<TopicTuple>> askingAgain = sources_->exportTopicTuple(cloud, session, uid);
                        const std::optional<TopicTuple> again = co_await std::move(askingAgain);
                        if (!self || accountChangedFrom(uid)) co_return ExportResult::error;
                        bool allowed = false;
                        // Both sides must match in full. If the second answer is empty or names
                        // another topic, the policy is not even asked and the overview stays out,
                        // though the topic name read above is kept.
                        if (again == tuple) {
                            QCoro::Task<bool> checking = sources_->mayAttachTopicInsights(topic, topicId, *tuple, uid);
                            allowed = co_await std::move(checking);
                            if (!self || accountChangedFrom(uid)) co_return ExportResult::error;
                        }
                        if (allowed)
                            topicInsights =
                                firstNonEmptyString({textIn(field(topic, "cachedOverview")), textIn(field(topic, "cached_overview"))});
                    }
                } catch (const std::exception &e) {
                    // Topic details are optional, so a failure here does not stop the export. The
                    // topic id, and the name if it was already read, remain in the payload.
                    logger().w(QStringLiteral("Failed to hydrate topic data for webhook export"), e);
                    topicInsights.clear();
                }
                if (sources_->currentUid() != uid) co_return ExportResult::error;
            }
        }

        Json data = Json::object();
        data["sessionId"] = utf8(*cloudId);
        data["title"] = utf8(local.titleText.value_or(QString()));
        data["startTime"] = utf8(formatTimestamp(heldOrNull(local.dateAsHeld)));
        data["exportedAt"] = utf8(nowText());
        data["duration"] = duration;
        data["sessionType"] = utf8(sessionType);
        addCustomType(data, customId, snapshot);
        // Topic keys appear only when they have content, so a receiver sees a missing key and not
        // an empty string.
        if (!topicId.isEmpty()) data["topicId"] = utf8(topicId);
        if (!topicName.isEmpty()) data["topicName"] = utf8(topicName);
        if (!topicInsights.isEmpty()) data["topicInsights"] = utf8(topicInsights);
        data["transcript"] = utf8(local.transcriptText.value_or(QString()));
        data["conversations"] = utf8(qa.value_or(QString()));
        if (structured.is_array() && !structured.empty()) data["structured_conversations"] = structured;
        data["meeting_minutes"] = utf8(local.meetingMinutesText.value_or(QString()));
        data["recap"] = utf8(local.recapText.value_or(QString()));
        data["session_notes"] = utf8(notes);
        data["highlights"] = std::move(highlights);
        QCoro::Task<void> queueing = queue(QStringLiteral("session.exported"), std::move(data), uid, webhookIds);
        co_await std::move(queueing);
        logger().i(QStringLiteral("Successfully created session.exported webhook event for session %1").arg(*cloudId));
        // Success means the pending document was written, not that a webhook has received it.
        co_return ExportResult::success;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating session.exported webhook event"), e);
        co_return ExportResult::error;
    }
}

QCoro::Task<void> WebhookEventService::createHighlightEvent(Json highlight) {
    QPointer<WebhookEventService> self(this);
    try {
        const QString uid = sources_->currentUid();
        if (uid.isEmpty()) co_return;
        QCoro::Task<bool> checking = shouldSendEvent(QStringLiteral("highlight.created"));
        if (!co_await std::move(checking) || !self) co_return;
        // Both ids may be absent from the highlight. field() then yields null, which has no text
        // form, and mayUploadSession() treats that id as missing.
        QCoro::Task<bool> uploading = mayUploadSession(uid, textForm(field(highlight, "session_firestore_id")), field(highlight, "session_id"));
        if (!co_await std::move(uploading) || !self) co_return;
        const Json stamp = field(highlight, "timestamp");
        QString time;
        // Tested beforehand because formatTimestamp() replaces an unreadable time without a word;
        // this way the replacement is logged.
        const bool readable = stamp.is_string() &&
                              (firebase::Timestamp::parseRfc3339(trimWhitespace(text(stamp))) ||
                               QDateTime::fromString(trimWhitespace(text(stamp)), Qt::ISODateWithMs).isValid());
        if (readable) {
            time = formatTimestamp(stamp);
        } else {
            logger().w(QStringLiteral("Failed to parse highlight timestamp, using current time"));
            time = nowText();
        }
        // Values go out as the local row holds them, with null for an absent key, unlike the
        // highlights listed inside session events, where missing texts are empty strings.
        Json data{{"highlightId", field(highlight, "firestore_id")},
                  {"sessionId", field(highlight, "session_id")},
                  {"timestamp", utf8(time)},
                  {"timeIndex", field(highlight, "time_index")},
                  {"title", field(highlight, "title")},
                  {"rawQuote", field(highlight, "raw_quote")},
                  {"mainIdea", field(highlight, "main_idea")},
                  {"cleanedQuote", field(highlight, "cleaned_quote")},
                  {"aiInsight", field(highlight, "ai_insight")}};
        QCoro::Task<void> queueing = queue(QStringLiteral("highlight.created"), std::move(data), uid);
        co_await std::move(queueing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating highlight.created webhook event"), e);
    }
}

QCoro::Task<void> WebhookEventService::createSuggestionEvent(std::optional<qint64> localSessionId, QString message,
                                                             QString cloudSessionId, QString sessionType, QString suggestionId) {
    QPointer<WebhookEventService> self(this);
    try {
        const QString uid = sources_->currentUid();
        if (uid.isEmpty()) co_return;
        QCoro::Task<bool> checking = shouldSendEvent(QStringLiteral("suggestion.created"));
        if (!co_await std::move(checking) || !self) co_return;
        // Needed before the upload check, which answers yes when it gets no id at all: a
        // suggestion tied to no session would otherwise be queued.
        if (!localSessionId && trimWhitespace(cloudSessionId).isEmpty()) co_return;
        QCoro::Task<bool> uploading =
            mayUploadSession(uid, cloudSessionId, localSessionId ? std::optional<Json>(Json(*localSessionId)) : std::nullopt);
        if (!co_await std::move(uploading) || !self) co_return;
        Json data{{"suggestionId", utf8(suggestionId)},
                  {"sessionId", utf8(cloudSessionId)},
                  {"message", utf8(message)},
                  {"sessionType", utf8(sessionType)},
                  {"timestamp", utf8(nowText())}};
        QCoro::Task<void> queueing = queue(QStringLiteral("suggestion.created"), std::move(data), uid);
        co_await std::move(queueing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating suggestion.created webhook event"), e);
    }
}

// Returns false only when the upload check holds the item back; true means it was queued or that
// the event is not wanted. Unlike the other events, failures are thrown on to the caller after
// logging. Inside this body the parameter named text hides the helper function text().
QCoro::Task<bool> WebhookEventService::createTodoExportedEvent(bool checkUpload, QString dueDate, QString sessionId, QString todoId,
                                                               QString text, QString userId) {
    QPointer<WebhookEventService> self(this);
    try {
        QCoro::Task<bool> checking = shouldSendEvent(QStringLiteral("todo.exported"));
        if (!co_await std::move(checking)) co_return true;
        if (!self) throw std::runtime_error("WebhookEventService is gone");
        if (checkUpload) {
            // No local id is available here, so the decision rests on the cloud id alone, and a
            // blank one is let through.
            QCoro::Task<bool> uploading = mayUploadSession(userId, sessionId, std::nullopt);
            const bool allowed = co_await std::move(uploading);
            if (!self) throw std::runtime_error("WebhookEventService is gone");
            if (!allowed) co_return false;
        }
        Json data{{"sessionId", utf8(sessionId)}, {"text", utf8(text)}, {"id", utf8(todoId)}, {"dueDate", utf8(dueDate)}};
        // The user id comes from the caller, not from the current sign-in; if the two differ,
        // queue() throws and the caller sees the failure.
        QCoro::Task<void> queueing = queue(QStringLiteral("todo.exported"), std::move(data), userId);
        co_await std::move(queueing);
        logger().i(QStringLiteral("Created todo.exported webhook event for session %1").arg(sessionId));
        co_return true;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating todo.exported webhook event"), e);
        throw;
    }
}
