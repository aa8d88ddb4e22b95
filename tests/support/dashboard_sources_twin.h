/*
 * Gives the dashboard controller a set of sources whose answers a test can replace one at a time.
 * A test fills a `DashboardTwin`, a plain bundle of functions, and the bundle converts implicitly
 * to a `DashboardSourcesTwin` that holds its own copy. Each call there tries the test's function
 * first, then `app`, then a fixed answer. With `app` given and only `currentUid` set,
 * `currentUid()` runs the test's function while `regionalReady()` goes to `app`. Functions must be
 * set before the conversion, since later assignments to the bundle do not reach the copy.
 */
#pragma once

// The dashboard's sources scripted by tests: each operation a test sets runs its function; one it
// leaves unset goes to `app` (the defaults or the App's own sources) when given, else answers as a
// signed-out App without services would.
#include "shell/dashboard_controller.h"

#include <functional>
#include <memory>
#include <stdexcept>

// The bundle is not itself a `Sources`. Each conversion makes a separate object with copied
// functions, so state captured by reference is shared between the bundle and its copies, while
// state captured by value is not.
struct DashboardTwin {
    using Sources = DashboardController::Sources;
    // Needed because the constructor below suppresses the implicit default one; it leaves `app`
    // null and every function unset.
    DashboardTwin() = default;
    explicit DashboardTwin(std::shared_ptr<Sources> app) : app(std::move(app)) {}
    // Null means that unset operations take the fixed answers. Copies of the bundle share this one
    // object, and each of them keeps it alive.
    std::shared_ptr<Sources> app;
    std::function<QString()> currentUid;
    std::function<bool()> regionalReady;
    std::function<QCoro::Task<QString>(QString)> userLanguage;
    std::function<QCoro::Task<std::optional<QVariantMap>>(QString)> userDocument;
    std::function<QCoro::Task<QString>()> meetingLanguage;
    std::function<QList<MeetingTypeTranslation>(QString)> cachedTranslations;
    std::function<QCoro::Task<void>(QString)> requestTranslations;
    std::function<bool()> databaseReady;
    std::function<QCoro::Task<void>()> databaseReadyWait;
    std::function<QCoro::Task<std::optional<QVariantMap>>(qint64)> loadOwnSession;
    std::function<QCoro::Task<void>(QVariantMap)> restoreChatHistory;
    std::function<QCoro::Task<QString>()> appVersion;
    std::function<QCoro::Task<void>()> evaluateDesktopSpeechDefault;
    std::function<void(QString, QString, QString)> savedDefaultSessionType;
    std::function<QString()> versionUpdates;
    std::function<QCoro::Task<void>(SessionTypeSelection, QString)> startSession;
    std::function<std::optional<QString>()> defaultCustomSessionTypeId;
    std::function<QList<CustomSessionType>()> listedCustomSessionTypes;
    std::function<std::optional<QString>()> currentSessionId;
    std::function<void(bool)> selectSession;
    std::function<std::optional<Topic>(qint64)> listedTopic;
    std::function<std::optional<Topic>(QString)> listedTeamTopic;

    // The dashboard's sources over a copy of these functions.
    operator std::shared_ptr<Sources>() const;
};

// The choice between function, `app` and fixed answer is made again on each call, but its inputs
// in `t_` are set only at construction. A set function's result is final, even when it is empty or
// `std::nullopt`: `app` is consulted only when the function itself is unset.
class DashboardSourcesTwin final : public DashboardController::Sources {
public:
    explicit DashboardSourcesTwin(DashboardTwin twin) : t_(std::move(twin)) {}
    QString currentUid() override {
        if (t_.currentUid) return t_.currentUid();
        if (t_.app) return t_.app->currentUid();
        return QString();
    }
    bool regionalReady() override {
        if (t_.regionalReady) return t_.regionalReady();
        if (t_.app) return t_.app->regionalReady();
        // Ready by default, unlike `databaseReady()`, so a bare twin reports the region as ready
        // and the database as not.
        return true;
    }
    QCoro::Task<QString> userLanguage(QString uid) override {
        // This method is not a coroutine: it calls the function at once and hands its task on to
        // the caller to await. The fixed answer therefore has to be a task too, which is what the
        // helpers at the end of the class supply.
        if (t_.userLanguage) return t_.userLanguage(std::move(uid));
        if (t_.app) return t_.app->userLanguage(std::move(uid));
        return text(QStringLiteral("en"));
    }
    QCoro::Task<std::optional<QVariantMap>> userDocument(QString uid) override {
        if (t_.userDocument) return t_.userDocument(std::move(uid));
        if (t_.app) return t_.app->userDocument(std::move(uid));
        return noMap();
    }
    QCoro::Task<QString> meetingLanguage() override {
        if (t_.meetingLanguage) return t_.meetingLanguage();
        if (t_.app) return t_.app->meetingLanguage();
        return text(QStringLiteral("en"));
    }
    QList<MeetingTypeTranslation> cachedTranslations(QString code) override {
        if (t_.cachedTranslations) return t_.cachedTranslations(std::move(code));
        if (t_.app) return t_.app->cachedTranslations(std::move(code));
        return QList<MeetingTypeTranslation>();
    }
    QCoro::Task<void> requestTranslations(QString code) override {
        if (t_.requestTranslations) return t_.requestTranslations(std::move(code));
        if (t_.app) return t_.app->requestTranslations(std::move(code));
        return done();
    }
    bool databaseReady() override {
        if (t_.databaseReady) return t_.databaseReady();
        if (t_.app) return t_.app->databaseReady();
        return false;
    }
    QCoro::Task<void> databaseReadyWait() override {
        if (t_.databaseReadyWait) return t_.databaseReadyWait();
        if (t_.app) return t_.app->databaseReadyWait();
        // The wait finishes at once but changes nothing: `databaseReady()` still answers false
        // afterwards unless the test sets it or gives an `app`.
        return done();
    }
    QCoro::Task<std::optional<QVariantMap>> loadOwnSession(qint64 id) override {
        if (t_.loadOwnSession) return t_.loadOwnSession(id);
        if (t_.app) return t_.app->loadOwnSession(id);
        return noMap();
    }
    QCoro::Task<void> restoreChatHistory(QVariantMap session) override {
        if (t_.restoreChatHistory) return t_.restoreChatHistory(std::move(session));
        if (t_.app) return t_.app->restoreChatHistory(std::move(session));
        return done();
    }
    QCoro::Task<QString> appVersion() override {
        if (t_.appVersion) return t_.appVersion();
        if (t_.app) return t_.app->appVersion();
        return text(QString());
    }
    QCoro::Task<void> evaluateDesktopSpeechDefault() override {
        if (t_.evaluateDesktopSpeechDefault) return t_.evaluateDesktopSpeechDefault();
        if (t_.app) return t_.app->evaluateDesktopSpeechDefault();
        return done();
    }
    void savedDefaultSessionType(QString uid, QString sessionType, QString customSessionTypeId) override {
        // With neither the function nor `app` present, the call does nothing. The arguments are
        // moved in just one of the two branches, so neither receives emptied strings.
        if (t_.savedDefaultSessionType) t_.savedDefaultSessionType(std::move(uid), std::move(sessionType), std::move(customSessionTypeId));
        else if (t_.app) t_.app->savedDefaultSessionType(std::move(uid), std::move(sessionType), std::move(customSessionTypeId));
    }
    QString versionUpdates() override {
        if (t_.versionUpdates) return t_.versionUpdates();
        if (t_.app) return t_.app->versionUpdates();
        return QString();
    }
    QCoro::Task<void> startSession(SessionTypeSelection sessionType, QString meetingLanguage) override {
        if (t_.startSession) return t_.startSession(std::move(sessionType), std::move(meetingLanguage));
        if (t_.app) return t_.app->startSession(std::move(sessionType), std::move(meetingLanguage));
        // Starting a session is the one operation here whose fixed answer is a failure, so a test
        // that reaches it without scripting it gets an error on awaiting, not an apparent success.
        return notReady();
    }
    std::optional<QString> defaultCustomSessionTypeId() override {
        if (t_.defaultCustomSessionTypeId) return t_.defaultCustomSessionTypeId();
        if (t_.app) return t_.app->defaultCustomSessionTypeId();
        return std::nullopt;
    }
    QList<CustomSessionType> listedCustomSessionTypes() override {
        if (t_.listedCustomSessionTypes) return t_.listedCustomSessionTypes();
        if (t_.app) return t_.app->listedCustomSessionTypes();
        return QList<CustomSessionType>();
    }
    std::optional<QString> currentSessionId() override {
        if (t_.currentSessionId) return t_.currentSessionId();
        if (t_.app) return t_.app->currentSessionId();
        return std::nullopt;
    }
    void selectSession(bool current) override {
        if (t_.selectSession) t_.selectSession(current);
        else if (t_.app) t_.app->selectSession(current);
    }
    std::optional<Topic> listedTopic(qint64 localId) override {
        if (t_.listedTopic) return t_.listedTopic(localId);
        if (t_.app) return t_.app->listedTopic(localId);
        return std::nullopt;
    }
    std::optional<Topic> listedTeamTopic(QString teamTopicId) override {
        if (t_.listedTeamTopic) return t_.listedTeamTopic(std::move(teamTopicId));
        if (t_.app) return t_.app->listedTeamTopic(std::move(teamTopicId));
        return std::nullopt;
    }

private:
    // The `co_return` makes this a coroutine, giving callers a real, already finished task to
    // await.
    static QCoro::Task<void> done() { co_return; }
    static QCoro::Task<void> notReady() {
        throw std::runtime_error("Exception: The live session controller is not ready.");
        // Never reached, yet required: it makes the function a coroutine, so the exception is
        // stored in the task and rethrown where that is awaited. Without it the throw would leave
        // `startSession()` directly, before any task existed.
        co_return;
    }
    // Taken by value so that the string lives in the coroutine's own frame and does not depend on
    // the caller's temporary.
    static QCoro::Task<QString> text(QString value) { co_return value; }
    static QCoro::Task<std::optional<QVariantMap>> noMap() { co_return std::nullopt; }
    DashboardTwin t_;
};

// Defined after `DashboardSourcesTwin` because `std::make_shared` needs the complete class, and
// `inline` so that several sources can include this header.
inline DashboardTwin::operator std::shared_ptr<DashboardController::Sources>() const { return std::make_shared<DashboardSourcesTwin>(*this); }
