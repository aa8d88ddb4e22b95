#pragma once

#include "core/models/calendar_event_preview.h"
#include "features/calendar/calendar_auth_result.h"
#include "features/calendar/desktop_calendar_oauth.h"
#include "features/calendar/ports.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QPointer>
#include <QString>

#include <firebase/value.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

// What one Google calendar authorisation needs (settings of the deployment).
struct GoogleCalendarAuthConfig {
    QString webClientId;
    QString storeTokensUrl;  // used only when the regional lookup gives none
    QString clientId;        // the desktop client's id
    QString clientSecret;    // the desktop client's secret; never logged
};

// The App's client of the cloud calendar service: authorises read-only access to a Google calendar
// and hands the grant to the cloud (which keeps the tokens), and asks the cloud for the events of
// every connected calendar. This build has no native Google sign-in: the primary calendar takes the
// desktop browser flow too and stores its tokens through the token-store endpoint; an extra account
// goes to the connection-management function.
class GoogleCalendarAuth : public QObject, public calendar::NextEventSource {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kTokenStoreLimit{30};
    static constexpr const char *kCalendarReadOnlyScope = "https://www.googleapis.com/auth/calendar.readonly";

    struct HttpAnswer {
        int status = 0;
        QByteArray body;
    };

    // What an authorisation and the event queries reach: the cloud functions, the signed-in
    // account, the token store of its region and the desktop browser flow.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QCoro::Task<firebase::Map> call(QString name, firebase::Map data) = 0;
        virtual QString currentUid() const = 0;
        virtual QCoro::Task<QString> freshIdToken() = 0;
        // The token store of the signed-in account's region; none: the configured one.
        virtual std::optional<QString> regionalStoreTokensUrl() const = 0;
        // The grant of the browser flow; none when it was cancelled.
        virtual QCoro::Task<std::optional<DesktopCalendarOAuthResult>> desktopAuthorize(
            QString clientId, QString clientSecret, DesktopCalendarOAuth::RegisterCancel registerCancel, QStringList scopes,
            bool selectAccount) = 0;
    };
    // Before start-up: no cloud functions (a call fails), nobody signed in, no browser flow.
    static std::shared_ptr<Sources> noSources();
    // The desktop browser flow the App's sources run.
    static QCoro::Task<std::optional<DesktopCalendarOAuthResult>> desktopBrowserFlow(
        QString clientId, QString clientSecret, DesktopCalendarOAuth::RegisterCancel registerCancel, QStringList scopes,
        bool selectAccount);

    struct Environment {
        std::shared_ptr<Sources> sources;  // required
        GoogleCalendarAuthConfig config;   // default: the empty configuration
        QNetworkAccessManager *network = nullptr;  // default: one owned here
        std::optional<QSslConfiguration> tls;      // tests add their trusted root
    };
    // The App's cloud functions and sign-in, installed once at start-up; the default instance (empty
    // configuration, event queries only) uses them, and noSources() until they are installed.
    static void setAppEnvironment(Environment environment);

    explicit GoogleCalendarAuth(QObject *parent = nullptr);
    // `environment.sources` must not be null.
    explicit GoogleCalendarAuth(Environment environment, QObject *parent = nullptr);
    ~GoogleCalendarAuth() override;

    // Passed on to the browser flow: a cancel function while it waits, empty when the wait ended.
    DesktopCalendarOAuth::RegisterCancel registerCancel;

    // The primary calendar (`manage` false) or an extra account (`manage` true; no id: add, an id:
    // reconnect it). Never throws.
    QCoro::Task<CalendarAuthResult> authenticate(std::optional<QString> connectionId = std::nullopt, bool manage = false);
    QCoro::Task<CalendarAuthResult> manageConnection(std::optional<QString> connectionId);

    QCoro::Task<std::optional<CalendarEventPreview>> fetchNextCalendarEventPreview(calendar::NextEventQuery query) override;
    // Throws on failure (today's calendar asks again for a shorter window on "invalid-argument").
    QCoro::Task<CalendarWindow> fetchCalendarWindow(QDateTime start, QDateTime end);

    // Reads the token-store answer of a status other than 200.
    static CalendarAuthResult parseTokenExchangeFailure(const QByteArray &body);
    // The "email" of an ID token's payload (signature not checked: it comes straight from Google).
    static std::optional<QString> extractEmailFromIdToken(const QString &idToken);
    // The answer map of a next-event query as one event with its concurrent events; none without one.
    // Throws CalendarEventParseError when the event does not read.
    static std::optional<CalendarEventPreview> nextEventFromAnswer(const firebase::Map &answer);

private:
    QCoro::Task<CalendarAuthResult> authenticateUnguarded(std::optional<QString> connectionId, bool manage);
    // `inFlight` names the request while it runs, so that a caller whose wait ran out can end it.
    QCoro::Task<HttpAnswer> postTokens(QString url, QString idToken, QByteArray body,
                                       std::shared_ptr<QPointer<QNetworkReply>> inFlight);

    Environment env_;
    QNetworkAccessManager *ownNetwork_ = nullptr;
};
