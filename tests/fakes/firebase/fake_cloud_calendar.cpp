// The calendar cloud functions of the fake: the connections live in the calendar fields of the
// caller's user document, the events in memory per user.
#include "fake_cloud.h"
#include "fake_cloud_internal.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

namespace firebase::fake {

namespace {

qint64 msOf(const Map &event, const char *key) {
    const Value at = event.value(QString::fromLatin1(key)).map().value(u"dateTime");
    const QDateTime t = QDateTime::fromString(at.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

}  // namespace

void FakeCloud::setCalendarEvents(const QString &uid, std::vector<Map> events) {
    std::sort(events.begin(), events.end(), [](const Map &a, const Map &b) { return msOf(a, "start") < msOf(b, "start"); });
    calendarEvents_[uid] = std::move(events);
}

void FakeCloud::installCalendarFunctions(const QString &microsoftSignInHost) {
    const QString database = QStringLiteral("(default)");
    auto unauthenticated = [] { return CallableReply::error(QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Sign in first.")); };
    auto userDoc = [this, database](const QString &uid) { return document(database, QStringLiteral("users/") + uid).value_or(Map{}); };
    auto writeUser = [this, database](const QString &uid, const Map &doc) { putDocument(database, QStringLiteral("users/") + uid, doc); };
    auto beginAttempt = [this, userDoc, writeUser, microsoftSignInHost](const QString &uid, const Value &connectionId) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const qint64 expires = QDateTime::currentMSecsSinceEpoch() + 600'000;
        Map attempt{{"provider", "microsoft"}, {"id", id}, {"status", "pending"},
                    {"createdAt", QDateTime::currentMSecsSinceEpoch()}, {"expiresAt", expires}};
        if (connectionId.isString()) attempt.set("targetConnectionId", connectionId);
        Map doc = userDoc(uid);
        doc.set("calendarConnectAttempt", attempt);
        writeUser(uid, doc);
        return CallableReply::ok(Value(Map{{"attemptId", id},
                                           {"authorizeUrl", "https://" + microsoftSignInHost + "/common/oauth2/v2.0/authorize?state=" + id},
                                           {"expiresAt", expires}}));
    };
    for (const auto &[region, suffix] : {std::pair{QStringLiteral("us-central1"), QString()},
                                         std::pair{QStringLiteral("europe-west3"), QStringLiteral("EU")}}) {
        setCallable(region, QStringLiteral("connectMicrosoftCalendar") + suffix,
                    [unauthenticated, beginAttempt](const CallableRequest &r) {
                        if (!r.caller) return unauthenticated();
                        return beginAttempt(r.caller->uid, Value());
                    });
        setCallable(region, QStringLiteral("disconnectCalendar") + suffix,
                    [unauthenticated, userDoc, writeUser](const CallableRequest &r) {
                        if (!r.caller) return unauthenticated();
                        Map doc = userDoc(r.caller->uid);
                        doc.set("calendarConnected", false);
                        doc.remove(u"calendarAccountEmail");
                        doc.remove(u"calendarReconnectRequired");
                        writeUser(r.caller->uid, doc);
                        return CallableReply::ok(Value(Map{{"success", true}}));
                    });
        setCallable(region, QStringLiteral("manageCalendarConnections") + suffix,
                    [unauthenticated, userDoc, writeUser, beginAttempt](const CallableRequest &r) {
                        if (!r.caller) return unauthenticated();
                        const Map &data = r.data.map();
                        const QString action = data.value(u"action").toString();
                        if (action == QLatin1String("beginMicrosoft")) return beginAttempt(r.caller->uid, data.value(u"connectionId"));
                        Map doc = userDoc(r.caller->uid);
                        Array accounts = doc.value(u"calendarExtraAccounts").array();
                        if (action == QLatin1String("remove")) {
                            const QString id = data.value(u"connectionId").toString();
                            const auto before = accounts.size();
                            std::erase_if(accounts, [&](const Value &a) { return a.map().value(u"id").toString() == id; });
                            doc.set("calendarExtraAccounts", accounts);
                            writeUser(r.caller->uid, doc);
                            return CallableReply::ok(Value(Map{{"removed", accounts.size() < before}}));
                        }
                        if (action != QLatin1String("addGoogle") && action != QLatin1String("reconnectGoogle"))
                            return CallableReply::error(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("unknown action"));
                        if (!data.value(u"refreshToken").isString() || data.value(u"refreshToken").toString().isEmpty())
                            return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("missing_refresh_token"));
                        if (action == QLatin1String("reconnectGoogle")) {
                            const QString id = data.value(u"connectionId").toString();
                            for (Value &a : accounts) {
                                if (a.map().value(u"id").toString() != id) continue;
                                Map m = a.map();
                                m.set("status", "active");
                                a = Value(m);
                                doc.set("calendarExtraAccounts", accounts);
                                writeUser(r.caller->uid, doc);
                                return CallableReply::ok(Value(Map{{"connectionId", id}}));
                            }
                            return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("no such connection"));
                        }
                        if (accounts.size() >= 4)
                            return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("account_limit_reached"));
                        const QString id = QStringLiteral("google-%1").arg(accounts.size() + 1);
                        accounts.push_back(Value(Map{{"id", id}, {"provider", "google"}, {"status", "active"}}));
                        doc.set("calendarExtraAccounts", accounts);
                        writeUser(r.caller->uid, doc);
                        return CallableReply::ok(Value(Map{{"connectionId", id}}));
                    });
        setCallable(region, QStringLiteral("fetchNextCalendarEvent") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Map &data = r.data.map();
            const std::vector<Map> &events = calendarEvents_[r.caller->uid];
            if (data.value(u"mode").toString() == QLatin1String("window")) {
                const qint64 from = data.value(u"startMs").toInteger(), to = data.value(u"endMs").toInteger();
                Array inWindow;
                for (const Map &e : events)
                    if (msOf(e, "end") >= from && msOf(e, "start") <= to) inWindow.push_back(Value(e));
                return CallableReply::ok(Value(Map{{"events", inWindow}, {"unavailableConnections", Array{}}}));
            }
            if (data.value(u"eventRef").isMap()) {
                const QString id = data.value(u"eventRef").map().value(u"eventId").toString();
                for (const Map &e : events)
                    if (e.value(u"id").toString() == id)
                        return CallableReply::ok(Value(Map{{"event", Value(e)}, {"unavailableConnections", Array{}}}));
                return CallableReply::ok(Value(Map{{"event", Value()}}));
            }
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const auto next = std::find_if(events.begin(), events.end(), [&](const Map &e) { return msOf(e, "end") > now; });
            if (next == events.end()) return CallableReply::ok(Value(Map{{"event", Value()}}));
            Array concurrent;
            for (auto it = events.begin(); it != events.end(); ++it)
                if (it != next && msOf(*it, "start") < msOf(*next, "end") && msOf(*it, "end") > msOf(*next, "start"))
                    concurrent.push_back(Value(*it));
            return CallableReply::ok(
                Value(Map{{"event", Value(*next)}, {"concurrentEvents", concurrent}, {"unavailableConnections", Array{}}}));
        });
    }
}

}  // namespace firebase::fake
