#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <firebase/value.h>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// One webhook of the signed-in user, as the webhook callables return it.
struct Webhook {
    QString id;
    std::optional<QString> name;
    QString url;
    QStringList events;
    QDateTime createdAt;
    QDateTime updatedAt;
    bool enabled = true;

    // Throws firebase::FirebaseFunctionsException ("internal") without a text `id` or `url`.
    static Webhook fromMap(const firebase::Map &map);
    firebase::Map toMap() const;
    bool isSubscribedTo(const QString &event) const { return events.contains(event); }
    QString displayName() const { return name && !name->isEmpty() ? *name : url; }
    bool operator==(const Webhook &) const = default;
};

struct WebhookCreationResult {
    Webhook webhook;
    QString signingSecret;  // shown once; never logged or stored
};

struct WebhookTestResult {
    bool success = false;
    std::optional<qint64> statusCode;
    std::optional<QString> response;
    std::optional<QString> error;
};

// The one client of the webhook callables (getWebhooks, createWebhook, updateWebhook,
// deleteWebhook, testWebhook), each resolved to the account's region by the callable client.
// Every failure reaches the caller as a firebase::FirebaseFunctionsException.
class WebhookService {
public:
    // One callable by its plain name with its request map; the answer's data.
    using Callable = std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map data)>;

    // The six event names a webhook may subscribe to, in their order.
    static const QStringList &validEvents();
    static QStringList invalidEvents(const QStringList &events);

    explicit WebhookService(Callable call) : call_(std::move(call)) { }

    QCoro::Task<std::vector<Webhook>> getWebhooks();
    QCoro::Task<WebhookCreationResult> createWebhook(QStringList events, std::optional<QString> name, QString url);
    QCoro::Task<Webhook> updateWebhook(QStringList events, QString id, std::optional<QString> name, QString url);
    QCoro::Task<void> deleteWebhook(QString id);
    QCoro::Task<WebhookTestResult> testWebhook(QString id);

private:
    Callable call_;
};
