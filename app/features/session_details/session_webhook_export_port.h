#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The webhook export of the header menu: the user's webhooks and the dialogs of the export. The
// App gives it the webhook screens' controller (shell/initialize_app.cpp); while none is given the
// menu leaves the export out.
class SessionWebhookExport {
public:
    enum class Result { Success, NoWebhooksConfigured, CloudSyncDisabled, MissingFirestoreId, Error };
    struct Webhook {
        QString id;
        bool enabled = false;
        QStringList events;
    };
    virtual ~SessionWebhookExport() = default;
    virtual bool isLoading() const = 0;
    virtual std::vector<Webhook> webhooks() const = 0;
    virtual QCoro::Task<void> fetchWebhooks() = 0;
    // The chosen ids of several webhooks; empty when dismissed.
    virtual QCoro::Task<QStringList> chooseWebhooks(std::vector<Webhook> webhooks) = 0;
    virtual QCoro::Task<bool> confirmExport() = 0;
    virtual void showProgress(bool shown) = 0;
    virtual QCoro::Task<Result> createSessionExportedEvent(nlohmann::ordered_json session, QStringList webhookIds) = 0;
};
