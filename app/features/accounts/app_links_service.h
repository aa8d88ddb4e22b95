#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "features/accounts/account_neighbour_ports.h"
#include "features/accounts/app_link.h"

class EventSubscription;

// The deep-link router: the link the application was launched with (channel "rozi/app_links",
// "getInitialLink") and the links later launches hand over (event channel
// "rozi/app_links/events") each become one action: the browser sign-in's callback, a session or
// share link, a session start or stop from outside, or the wearable route. Log lines name a link's
// scheme only, never the link, its query or its tokens. Main thread only.
class AppLinksService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/app_links";
    static constexpr const char *kEventChannel = "rozi/app_links/events";
    enum class LinkSource { Initial, Stream };

    // `sessions`: the session start and stop that a link asks for (required).
    explicit AppLinksService(std::unique_ptr<ExternalSessionActions> sessions, QObject *parent = nullptr);
    ~AppLinksService() override;

    void onInit() override;
    void onClose() override;

    QCoro::Task<void> initAppLinks();
    void handleInitialLink(const QUrl &link);
    void handleStreamLink(const QUrl &link);
    void handleAppLink(const QUrl &link, LinkSource source);
    QCoro::Task<void> handleAuthLink(QUrl link);
    QCoro::Task<void> navigateToSession(QString sessionId);

    bool authInProgress() const { return authInProgress_; }
    // Forgets the last wearable link (the per-account reset).
    void forgetOmiLink() { lastHandledOmiLink_.clear(); }
    void setHosts(AppLinkHosts hosts) { hosts_ = std::move(hosts); }

private:
    QCoro::Task<void> waitForInitialization();
    QCoro::Task<void> handleSessionLink(QUrl link, LinkSource source);
    QCoro::Task<void> handleShareId(QString id, LinkSource source);
    QCoro::Task<void> handleOmiAuthLink(QUrl link);
    QCoro::Task<void> handleAuthCallback(AuthCallback callback);

    std::unique_ptr<ExternalSessionActions> sessions_;
    AppLinkHosts hosts_;
    QPointer<EventSubscription> subscription_;
    bool initialized_ = false;
    bool authInProgress_ = false;
    std::optional<QUrl> lastInitialLink_;
    bool firstStreamLinkSeen_ = false;
    QString lastHandledOmiLink_;
};
