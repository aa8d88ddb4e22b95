/*
 * Wraps five webhook calls to the server in typed coroutines. Create and update first check the
 * URL and event names locally, so a bad request fails before anything is sent. Each method starts
 * an inner coroutine that builds the request map, awaits the injected callable and turns the
 * answer into a typed result, while a shared wrapper logs failures and converts them. The methods
 * keep no state between calls beyond the callable itself, which each call copies.
 */
#include "features/notifications/webhook_service.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <firebase/errors.h>

#include <stdexcept>

using firebase::FirebaseFunctionsException;
using firebase::Map;
using firebase::Value;

namespace {

// Accepts the forms a time can take in an answer: a timestamp value, whole milliseconds since the
// epoch, or text. The integer 1700000000000, for instance, becomes 14 November 2023, 22:13:20 UTC.
// Text is tried as ISO 8601 by Qt first and as RFC 3339 second. Anything else, a fractional number
// included, gives no value, so the caller chooses the fallback.
std::optional<QDateTime> parseDateTime(const Value &v) {
    if (const auto stamp = v.toTimestamp()) return stamp->toDateTime();
    if (v.isInteger()) return QDateTime::fromMSecsSinceEpoch(v.toInteger());
    if (v.isString()) {
        QDateTime parsed = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!parsed.isValid()) {
            if (const auto stamp = firebase::Timestamp::parseRfc3339(v.toString())) parsed = stamp->toDateTime();
        }
        if (parsed.isValid()) return parsed;
    }
    return std::nullopt;
}

FirebaseFunctionsException invalidArgument(const QString &message) {
    return FirebaseFunctionsException(QStringLiteral("invalid-argument"), message);
}

void validate(const QStringList &events, const QString &url) {
    if (!url.startsWith(QLatin1String("https://"))) throw invalidArgument(QStringLiteral("Webhook URL must use HTTPS"));
    if (events.isEmpty()) throw invalidArgument(QStringLiteral("At least one event must be specified"));
    const QStringList invalid = WebhookService::invalidEvents(events);
    if (!invalid.isEmpty()) throw invalidArgument(QStringLiteral("Invalid events: ") + invalid.join(QStringLiteral(", ")));
}

// A callable failure is passed on as it is (logged); anything else becomes "internal".
template <typename T>
QCoro::Task<T> wrapped(QCoro::Task<T> task, QString verb, QString action) {
    // The inner task starts running before this one awaits it, but an exception it throws is kept
    // in the task and surfaces at the co_await. The await must therefore stay inside the try, or
    // errors such as those from validate would bypass the logging.
    try {
        // A void task has no value to hold, so it needs a branch of its own; `T value` would not
        // compile for it.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return;
        } else {
            T value = co_await std::move(task);
            co_return value;
        }
    } catch (const FirebaseFunctionsException &e) {
        // This handler stands before the general one so that the original code, such as
        // "invalid-argument" from validate, reaches the caller instead of "internal".
        logger().e(QStringLiteral("WebhookService: Firebase Functions error: %1 - %2").arg(e.code(), e.message()));
        throw;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("WebhookService: Unexpected error ") + verb, e);
        // `verb` serves the log and `action` the message: "fetching webhooks" is logged, and the
        // caller reads "Failed to fetch webhooks: " followed by the cause.
        throw FirebaseFunctionsException(QStringLiteral("internal"), QStringLiteral("Failed to %1: %2").arg(action, QString::fromUtf8(e.what())));
    }
}

}  // namespace

// Strict about `id` and `url`, lenient about the rest: a name that is not text stays unset, events
// that are not text are dropped, and missing or unreadable times become the current time.
Webhook Webhook::fromMap(const Map &map) {
    const Value id = map.value(u"id");
    const Value url = map.value(u"url");
    if (!id.isString() || !url.isString())
        throw FirebaseFunctionsException(QStringLiteral("internal"), QStringLiteral("A webhook without an id or a URL"));
    Webhook w;
    w.id = id.toString();
    w.url = url.toString();
    if (map.value(u"name").isString()) w.name = map.value(u"name").toString();
    for (const Value &e : map.value(u"events").array())
        if (e.isString()) w.events << e.toString();
    // Read once, so a webhook lacking both times gets the same value for both.
    const QDateTime now = Clock::instance().now().toLocalTime();
    w.createdAt = parseDateTime(map.value(u"createdAt")).value_or(now);
    w.updatedAt = parseDateTime(map.value(u"updatedAt")).value_or(now);
    const Value enabled = map.value(u"enabled");
    // Only a real boolean can switch a webhook off; a missing value or one of another type counts
    // as enabled.
    w.enabled = enabled.type() == firebase::ValueType::Boolean ? enabled.toBool() : true;
    return w;
}

// Times are written as milliseconds since the epoch, one of the forms parseDateTime reads, so
// fromMap restores them to the millisecond. An unset name leaves its key out.
Map Webhook::toMap() const {
    Map m;
    m.set(QStringLiteral("id"), Value(id));
    if (name) m.set(QStringLiteral("name"), Value(*name));
    m.set(QStringLiteral("url"), Value(url));
    m.set(QStringLiteral("events"), Value(events));
    m.set(QStringLiteral("createdAt"), Value(createdAt.toMSecsSinceEpoch()));
    m.set(QStringLiteral("updatedAt"), Value(updatedAt.toMSecsSinceEpoch()));
    m.set(QStringLiteral("enabled"), Value(enabled));
    return m;
}

// The list validate checks against: a new event name must be added here before a webhook can be
// created or updated with it. The static local keeps the returned reference valid for callers.
const QStringList &WebhookService::validEvents() {
    static const QStringList events{QStringLiteral("session.created"),   QStringLiteral("session.ended"),
                                    QStringLiteral("session.exported"),  QStringLiteral("highlight.created"),
                                    QStringLiteral("todo.exported"),     QStringLiteral("suggestion.created")};
    return events;
}

// Keeps the order and duplicates of the input, so the error text lists names as the caller gave
// them.
QStringList WebhookService::invalidEvents(const QStringList &events) {
    QStringList out;
    for (const QString &e : events)
        if (!validEvents().contains(e)) out << e;
    return out;
}

QCoro::Task<std::vector<Webhook>> WebhookService::getWebhooks() {
    // The lambda takes its data as parameters, not captures: parameters live in the coroutine
    // frame, whereas the lambda object is gone once this statement ends and captures would dangle
    // after the first suspension. Copying `call_` also lets a request finish after the service is
    // destroyed. The other methods follow the same pattern.
    return wrapped<std::vector<Webhook>>(
        [](Callable call) -> QCoro::Task<std::vector<Webhook>> {
            logger().i(QStringLiteral("WebhookService: Fetching webhooks"));
            QCoro::Task<Map> calling = call(QStringLiteral("getWebhooks"), Map{});
            const Map result = co_await std::move(calling);
            std::vector<Webhook> out;
            for (const Value &item : result.value(u"webhooks").array()) {
                // One entry without a text id or URL throws and fails the whole fetch; no partial
                // list is returned.
                Webhook w = Webhook::fromMap(item.map());
                logger().d(QStringLiteral("WebhookService: Raw webhook from server: ") + w.id);
                out.push_back(std::move(w));
            }
            logger().i(QStringLiteral("WebhookService: Fetched %1 webhooks").arg(out.size()));
            for (const Webhook &w : out) logger().d(QStringLiteral("WebhookService: Webhook \"%1\"").arg(w.id));
            co_return out;
        }(call_),
        QStringLiteral("fetching webhooks"), QStringLiteral("fetch webhooks"));
}

QCoro::Task<WebhookCreationResult> WebhookService::createWebhook(QStringList events, std::optional<QString> name, QString url) {
    return wrapped<WebhookCreationResult>(
        [](Callable call, QStringList events, std::optional<QString> name, QString url) -> QCoro::Task<WebhookCreationResult> {
            logger().i(QStringLiteral("WebhookService: Creating webhook"));
            validate(events, url);
            Map request{{QStringLiteral("url"), Value(url)}, {QStringLiteral("events"), Value(events)}};
            // An empty name is treated like none and left out of the request; updateWebhook
            // differs here.
            if (name && !name->isEmpty()) request.set(QStringLiteral("name"), Value(*name));
            logger().d(QStringLiteral("WebhookService: Sending create request data"));
            QCoro::Task<Map> calling = call(QStringLiteral("createWebhook"), request);
            const Map result = co_await std::move(calling);
            const Map webhook = result.value(u"webhook").map();
            const Value secret = webhook.value(u"signingSecret");
            // Checked before the result is built, so a created webhook is never returned without
            // its secret. The failure comes after the server has answered, so the webhook may
            // already exist there.
            if (!secret.isString())
                throw FirebaseFunctionsException(QStringLiteral("internal"),
                                                 QStringLiteral("Server did not return a signing secret for the new webhook. This "
                                                                "usually means Cloud Functions have not been redeployed yet."));
            WebhookCreationResult created{Webhook::fromMap(webhook), secret.toString()};
            logger().i(QStringLiteral("WebhookService: Created webhook with ID: ") + created.webhook.id);
            co_return created;
        }(call_, std::move(events), std::move(name), std::move(url)),
        QStringLiteral("creating webhook"), QStringLiteral("create webhook"));
}

QCoro::Task<Webhook> WebhookService::updateWebhook(QStringList events, QString id, std::optional<QString> name, QString url) {
    return wrapped<Webhook>(
        [](Callable call, QStringList events, QString id, std::optional<QString> name, QString url) -> QCoro::Task<Webhook> {
            logger().i(QStringLiteral("WebhookService: Updating webhook with ID: ") + id);
            validate(events, url);
            // The name key is present even without a name, then holding an empty Value, and an
            // empty text is sent as it is.
            const Map request{{QStringLiteral("id"), Value(id)},
                              {QStringLiteral("url"), Value(url)},
                              {QStringLiteral("events"), Value(events)},
                              {QStringLiteral("name"), name ? Value(*name) : Value()}};
            logger().d(QStringLiteral("WebhookService: Sending update request data"));
            QCoro::Task<Map> calling = call(QStringLiteral("updateWebhook"), request);
            const Map result = co_await std::move(calling);
            Webhook updated = Webhook::fromMap(result.value(u"webhook").map());
            logger().i(QStringLiteral("WebhookService: Updated webhook with ID: ") + updated.id);
            co_return updated;
        }(call_, std::move(events), std::move(id), std::move(name), std::move(url)),
        QStringLiteral("updating webhook"), QStringLiteral("update webhook"));
}

QCoro::Task<void> WebhookService::deleteWebhook(QString id) {
    return wrapped<void>(
        [](Callable call, QString id) -> QCoro::Task<void> {
            logger().i(QStringLiteral("WebhookService: Deleting webhook with ID: ") + id);
            QCoro::Task<Map> calling = call(QStringLiteral("deleteWebhook"), Map{{QStringLiteral("id"), Value(id)}});
            // The answer's content is ignored: a call that ends without throwing counts as a
            // deletion.
            co_await std::move(calling);
            logger().i(QStringLiteral("WebhookService: Successfully deleted webhook"));
        }(call_, std::move(id)),
        QStringLiteral("deleting webhook"), QStringLiteral("delete webhook"));
}

QCoro::Task<WebhookTestResult> WebhookService::testWebhook(QString id) {
    return wrapped<WebhookTestResult>(
        [](Callable call, QString id) -> QCoro::Task<WebhookTestResult> {
            logger().i(QStringLiteral("WebhookService: Testing webhook with ID: ") + id);
            QCoro::Task<Map> calling = call(QStringLiteral("testWebhook"), Map{{QStringLiteral("id"), Value(id)}});
            const Map result = co_await std::move(calling);
            WebhookTestResult test;
            // Anything but a boolean true counts as failure. Such a failure is returned as a
            // result with its optional details; only a failure of the call itself throws.
            test.success = result.value(u"success").type() == firebase::ValueType::Boolean && result.value(u"success").toBool();
            // Accepts whole and fractional number values; the cast drops any fraction, so 200.0
            // becomes 200.
            if (result.value(u"statusCode").isNumber()) test.statusCode = qint64(result.value(u"statusCode").toDouble());
            if (result.value(u"response").isString()) test.response = result.value(u"response").toString();
            if (result.value(u"error").isString()) test.error = result.value(u"error").toString();
            logger().i(QStringLiteral("WebhookService: Test result - Success: %1, Status: %2")
                           .arg(test.success ? QStringLiteral("true") : QStringLiteral("false"),
                                test.statusCode ? QString::number(*test.statusCode) : QStringLiteral("null")));
            co_return test;
        }(call_, std::move(id)),
        QStringLiteral("testing webhook"), QStringLiteral("test webhook"));
}
