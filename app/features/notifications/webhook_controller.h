#pragma once

#include "features/notifications/webhook_service.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The observable state behind the webhook screens: the user's webhooks, a busy flag and an error
// text, and the create, update, delete, test and reload actions with their checks and toasts.
// One instance lives in the service registry; the screens reach it through registeredInstance().
class WebhookController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The registered webhook controller is reached through WebhookManagementModel")
    Q_PROPERTY(QVariantList webhooks READ webhookRows NOTIFY webhooksChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool cloudSyncEnabled READ canModifyWebhooks NOTIFY cloudSyncChanged)
    Q_PROPERTY(bool cloudSyncChanging READ cloudSyncChanging NOTIFY cloudSyncChanged)
    Q_PROPERTY(QStringList eventNames READ eventNames CONSTANT)
public:
    // What the registry screen reaches of the App: the cloud-sync switch, the event queue's
    // subscription cache and the clipboard.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        virtual bool cloudSyncEnabled() = 0;
        virtual bool cloudSyncChanging() = 0;
        virtual QCoro::Task<void> setCloudSyncEnabled(bool on) = 0;
        // Connects `changed` to changes of the cloud-sync switch; the connection is the controller's.
        virtual QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) = 0;
        virtual void invalidateEventCache() = 0;  // the event queue's subscription cache
        virtual void copyToClipboard(QString text) = 0;
    };
    // A null `neighbours` is refused.
    struct Environment {
        WebhookService::Callable call;  // the callable client, by plain name
        std::shared_ptr<Neighbours> neighbours;
    };

    explicit WebhookController(Environment environment, QObject *parent = nullptr);
    ~WebhookController() override;

    static WebhookController *registeredInstance();
    static void setRegisteredInstance(WebhookController *controller);

    // Logs "WebhookController initialized" and starts the first load.
    void onInit();

    const std::vector<Webhook> &webhooks() const { return webhooks_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString> &errorMessage() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    bool canModifyWebhooks() const { return env_.neighbours->cloudSyncEnabled(); }
    bool cloudSyncChanging() const { return env_.neighbours->cloudSyncChanging(); }
    QStringList eventNames() const { return WebhookService::validEvents(); }

    QCoro::Task<void> fetchWebhooks();
    QCoro::Task<void> refresh();
    QCoro::Task<std::optional<WebhookCreationResult>> createWebhook(QStringList events, std::optional<QString> name, QString url);
    QCoro::Task<bool> updateWebhook(QStringList events, QString id, std::optional<QString> name, QString url);
    QCoro::Task<void> deleteWebhook(QString id);
    QCoro::Task<WebhookTestResult> testWebhook(QString id);

    // The controller's check: an https URL (any letter case) with a host.
    static bool isValidWebhookUrl(const QString &url);
    // A selection row's short URL: host and path (a path of "/" or none: host alone); unparsable: as given.
    static QString shortUrl(const QString &url);

    // ---- what the screens call
    Q_INVOKABLE void reload();
    Q_INVOKABLE void retry();
    // A save of the form dialog: creates (no id) or updates; a created webhook's secret opens the
    // secret dialog through secretReady.
    Q_INVOKABLE void save(const QString &id, const QString &name, const QString &url, const QStringList &events);
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void test(const QString &id);
    Q_INVOKABLE void enableCloudSync();
    // The help centre's article on webhooks.
    Q_INVOKABLE void openHelp();
    // Puts exactly `secret` on the clipboard and confirms it with a toast.
    Q_INVOKABLE void copySecret(const QString &secret);
    // The form dialog's checks.
    Q_INVOKABLE bool urlIsValid(const QString &url) const { return isValidWebhookUrl(url); }
    Q_INVOKABLE bool urlShowsError(const QString &url) const { return !url.isEmpty() && !isValidWebhookUrl(url); }

signals:
    void webhooksChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void cloudSyncChanged();
    // A webhook was created: the secret dialog shows it once. The secret goes nowhere else.
    void secretReady(const QString &url, const QString &secret);
    // The test dialogs: the progress dialog opens and closes; a result fills the result dialog.
    void testStarted();
    void testEnded();
    void testResult(bool success, const QString &statusLine, const QString &response, const QString &error);

private:
    QVariantList webhookRows() const;
    void setLoading(bool loading);
    void setError(std::optional<QString> error);
    void invalidateEventCache();
    void sortNewestFirst();
    QCoro::Task<void> runSave(QString id, QString name, QString url, QStringList events);
    QCoro::Task<void> runTest(QString id);
    QCoro::Task<void> runEnableCloudSync();

    Environment env_;
    WebhookService service_;
    std::vector<Webhook> webhooks_;
    bool loading_ = false;
    quint64 fetchCount_ = 0;
    std::optional<QString> error_;
    QMetaObject::Connection cloudSyncWatch_;
};

// The screen's handle on the registered controller (an inert one of its own when none is registered).
class WebhookManagementModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(WebhookController *controller READ controller CONSTANT)
public:
    explicit WebhookManagementModel(QObject *parent = nullptr);
    WebhookController *controller() const { return controller_; }

private:
    QPointer<WebhookController> controller_;
};
