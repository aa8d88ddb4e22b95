#pragma once

#include "features/session_details/session_details_overlay_screen.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>


// The session details menu's export to webhooks, over the webhook controller and the event queue. Its three dialogs (the choice of several webhooks, the confirmation and the
// progress) are the main window's WebhookExportDialogs, which answer through answerChoice and
// answerConfirmation (the shell hands it to QML as AppShell.webhookExport); with no dialogs on
// screen a choice or confirmation answers "nothing".
class SessionWebhookExportHost : public QObject, public SessionWebhookExport {
    Q_OBJECT
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY progressShownChanged)
public:
    // What it reads of the registered webhook controller (set by the start-up).
    struct Controller {
        std::function<bool()> isLoading;
        std::function<std::vector<Webhook>()> webhooks;
        std::function<QCoro::Task<void>()> fetch;
        // A selection row {id, displayName, shortUrl} of a webhook id.
        std::function<QVariantMap(const QString &id)> row;
        // The signed-in account (empty: none).
        std::function<QString()> account;
    };
    static SessionWebhookExportHost *instance();
    void setController(Controller controller) {
        controller_ = std::move(controller);
        listAccount_.reset();
    }
    // The controller's list was (re)loaded: it is the signed-in account's. The controller keeps a
    // list across a sign-out, so a list loaded under another account reads as none (and is loaded
    // anew) rather than offering that account's webhooks.
    void webhooksLoaded();

    bool isLoading() const override;
    std::vector<Webhook> webhooks() const override;
    QCoro::Task<void> fetchWebhooks() override;
    QCoro::Task<QStringList> chooseWebhooks(std::vector<Webhook> webhooks) override;
    QCoro::Task<bool> confirmExport() override;
    void showProgress(bool shown) override;
    QCoro::Task<Result> createSessionExportedEvent(nlohmann::ordered_json session, QStringList webhookIds) override;

    bool progressShown() const { return progressShown_; }
    // The dialogs' answers: the chosen ids (none when dismissed), and Export (true) or not.
    Q_INVOKABLE void answerChoice(const QStringList &ids);
    Q_INVOKABLE void answerConfirmation(bool confirmed);

signals:
    // Rows of {id, displayName, shortUrl}.
    void choiceRequested(const QVariantList &rows);
    void confirmationRequested();
    void progressShownChanged();

private:
    explicit SessionWebhookExportHost(QObject *parent = nullptr);
    struct Pending;
    std::shared_ptr<Pending> choice_;
    std::shared_ptr<Pending> confirmation_;
    bool progressShown_ = false;
    Controller controller_;
    std::optional<QString> listAccount_;
};
