#pragma once

// The calendar connect card of the sessions list: it invites the user to connect a calendar
// (Google or Outlook) or, once one is connected, to turn on meeting reminders on this device. The
// decision is `calendarConnectCardMode`; the card shows the progress and failures of a connect it
// started itself, and the administrator-consent panel for organisations that block Outlook.

#include "core/models/calendar_connection_state.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class CalendarConnectController;
class CalendarConnectionService;
class ClockTimer;

enum class CalendarConnectCardMode { connect, reminders };

// No card unless eligible, server-confirmed and not dismissed; `connect` without any calendar;
// `reminders` with a calendar whose primary needs no reconnect while reminders are off and nothing
// runs; otherwise none.
std::optional<CalendarConnectCardMode> calendarConnectCardMode(bool remindersEnabled, bool dismissed, bool eligible,
                                                               bool serverConfirmed, bool busy,
                                                               const CalendarConnectionState &state);

// Set once the card offered a mode during this run; never cleared.
bool calendarConnectCardOfferedThisRun();

class CalendarConnectCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool eligible READ eligible WRITE setEligible NOTIFY changed)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY changed)
    // "connect", "reminders" or "" (no card).
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(bool settled READ settled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool googleSpinner READ googleSpinner NOTIFY changed)
    Q_PROPERTY(bool microsoftSpinner READ microsoftSpinner NOTIFY changed)
    Q_PROPERTY(bool waitingInBrowser READ waitingInBrowser NOTIFY changed)
    Q_PROPERTY(bool showPendingHint READ showPendingHint NOTIFY changed)
    Q_PROPERTY(bool adminBlocked READ adminBlocked NOTIFY changed)
    Q_PROPERTY(QString failureReason READ failureReason NOTIFY changed)
    Q_PROPERTY(QString adminConsentUrl READ adminConsentUrl NOTIFY changed)
    Q_PROPERTY(bool otherProviderConnected READ otherProviderConnected NOTIFY changed)
    Q_PROPERTY(bool retryRecommended READ retryRecommended NOTIFY changed)
public:
    static constexpr int kPendingHintSeconds = 20;

    // What the card reads and tells of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        // None while there is none (or it is gone).
        virtual CalendarConnectionService *connections() const = 0;
        virtual CalendarConnectController *controller() const = 0;
        // Product analytics: "calendar_card_shown", "calendar_card_dismissed" {mode},
        // "calendar_card_connect_tapped" {provider}.
        virtual QCoro::Task<void> logEvent(QString event, QString value) = 0;
        // Opens the help article on an organisation's approval of Microsoft 365 apps.
        virtual void openAdminHelp() = 0;
        // The signed-in user's id, when the host does not set `userId`.
        virtual QString currentUid() const = 0;
    };
    // Start-up installs the App's sources once; null (or none installed): the card reads no
    // services, logs nothing and opens nothing.
    static void setAppSources(std::shared_ptr<Sources> sources);

    // A card QML makes reads the App's sources.
    explicit CalendarConnectCardModel(QObject *parent = nullptr);
    // `sources` must not be null.
    explicit CalendarConnectCardModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~CalendarConnectCardModel() override;

    bool eligible() const { return eligible_; }
    void setEligible(bool value);
    QString userId() const { return userId_; }
    void setUserId(const QString &value);

    QString mode() const;
    bool settled() const { return view_.settled; }
    bool busy() const { return view_.busy; }
    bool googleSpinner() const { return view_.googleSpinner; }
    bool microsoftSpinner() const { return view_.microsoftSpinner; }
    bool waitingInBrowser() const { return view_.waitingInBrowser; }
    bool showPendingHint() const { return view_.showPendingHint; }
    bool adminBlocked() const { return view_.adminBlocked; }
    QString failureReason() const { return view_.failureReason; }
    QString adminConsentUrl() const { return view_.adminConsentUrl; }
    bool otherProviderConnected() const { return view_.failureReason == QLatin1String("otherProviderConnected"); }
    bool retryRecommended() const { return view_.retryRecommended; }

    Q_INVOKABLE void rebuild();
    Q_INVOKABLE void connectGoogle();
    Q_INVOKABLE void connectMicrosoft();
    Q_INVOKABLE void enableReminders();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void dismiss();
    // The administrator's link to the clipboard, with a toast saying whether it worked.
    Q_INVOKABLE void copyAdminLink(const QString &url);
    Q_INVOKABLE void openAdminHelp();

    // The admin-consent panel's two actions, for every screen that embeds the panel: copy the link
    // (with its toast) and open the help article through the application's environment.
    static void copyAdminLinkToClipboard(const QString &url);
    static void openAdminHelpArticle();
    QCoro::Task<void> runDismiss();

signals:
    void changed();

private:
    struct View {
        std::optional<CalendarConnectCardMode> mode;
        bool settled = false;
        bool busy = false;
        bool googleSpinner = false;
        bool microsoftSpinner = false;
        bool waitingInBrowser = false;
        bool showPendingHint = false;
        bool adminBlocked = false;
        QString failureReason;
        QString adminConsentUrl;
        bool retryRecommended = false;
    };
    View compute();
    std::optional<QString> effectiveUid() const;
    bool pendingHint(const std::optional<QDateTime> &startedAt);
    void scheduleShown();
    void observe();
    void log(QString event, QString value);

    std::shared_ptr<Sources> sources_;
    bool eligible_ = false;
    QString userId_;
    View view_;
    ClockTimer *hintTimer_ = nullptr;
    bool shownScheduled_ = false;
    QPointer<CalendarConnectionService> observedConnections_;
    QPointer<CalendarConnectController> observedController_;
};
