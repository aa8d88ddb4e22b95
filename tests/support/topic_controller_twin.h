/*
 * Forwards what the topic controller asks of its neighbours to functions that a test supplies, or
 * to a fallback object. A test fills a Script and passes it where shared neighbours are expected;
 * the conversion copies it into a new twin. The constructor settles the fallback once, so the
 * forwarding methods call through it without a check of their own. A second, smaller twin does the
 * same for the calendar matcher, but carries its default answers inline instead of in a fallback
 * object.
 */
#pragma once

// The topic controller's neighbours, scripted with the old member names: each answer a test sets;
// an unset one goes to `base` when given, else answers as a missing neighbour does (no user,
// database, cloud or functions; notices go nowhere; every calendar match allowed, titles trimmed).
// The script converts to the controller's neighbours.
#include "features/topics/topic_controller.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct TopicControllerTwin final : TopicController::Neighbours {
    using Json = nlohmann::ordered_json;
    // An empty std::function counts as unset. A set one has the final word: if it returns an empty
    // optional or list, that is the answer, and the fallback is not asked.
    struct Script {
        std::function<QString()> currentUid;
        std::function<QCoro::Task<SQLite::Database *>()> database;
        std::function<bool()> cloudSyncEnabled;
        std::function<firebase::Firestore *(QString uid)> cloud;
        std::function<void(QString, QString)> showError;
        std::function<void(bool hasContext, bool cloudSyncEnabled)> logTopicCreated;
        std::function<QCoro::Task<void>(QString uid, QString parentId)> deleteParentAttachments;
        std::function<QStringList(QString uid)> pendingDeletions;
        std::function<void(QString uid, QStringList ids)> setPendingDeletions;
        std::function<QStringList()> knownSessionTypes;
        std::function<QCoro::Task<void>(firebase::Firestore *, qint64 topicId, QString cloudId, QString uid)> propagateConfirmedTopicId;
        std::function<QCoro::Task<firebase::Value>(QString name, firebase::Value data)> callFunction;
        std::function<QString()> calendarDatabasePath;
        std::function<bool()> calendarMatchingEnabled;
        std::function<std::optional<QString>(QString)> cleanCalendarTitle;
        std::function<void(QString kind, qint64 elapsedMs)> calendarMatchBreadcrumb;
        std::function<std::vector<Json>(std::optional<qint64> topicId, std::optional<QString> firestoreId)> memorySessions;
        std::function<std::optional<Json>(const Json &document)> mergeTodoState;
        // What the unset members answer; none: as no neighbour would.
        std::shared_ptr<TopicController::Neighbours> base;
        // Each conversion copies the script into a separate twin, so members changed on the Script
        // afterwards do not reach a twin already made. The functions are copied with their
        // captures: a counter captured by value counts in the copy, so a test that wants to read
        // it must capture by reference or through a shared pointer.
        operator std::shared_ptr<TopicController::Neighbours>() const { return std::make_shared<TopicControllerTwin>(*this); }
    };
    // The initialiser of b reads the member s, not the parameter, which has been moved from by
    // then. This relies on s being declared before b, since members are initialised in declaration
    // order.
    explicit TopicControllerTwin(Script script)
        : s(std::move(script)), b(s.base ? s.base : TopicController::noNeighbours()) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : b->currentUid(); }
    QCoro::Task<SQLite::Database *> database() override { return s.database ? s.database() : b->database(); }
    bool cloudSyncEnabled() const override { return s.cloudSyncEnabled ? s.cloudSyncEnabled() : b->cloudSyncEnabled(); }
    firebase::Firestore *cloud(const QString &uid) override { return s.cloud ? s.cloud(uid) : b->cloud(uid); }
    void showError(const QString &title, const QString &description) override {
        if (s.showError) s.showError(title, description);
        else b->showError(title, description);
    }
    void logTopicCreated(bool hasContext, bool syncOn) override {
        if (s.logTopicCreated) s.logTopicCreated(hasContext, syncOn);
        else b->logTopicCreated(hasContext, syncOn);
    }
    // The task is handed back without being awaited here. If the script's function is a lambda
    // coroutine with captures, those captures live in s, so the twin must outlive the task. Only
    // one arm of the conditional runs, so the strings are moved once.
    QCoro::Task<void> deleteParentAttachments(QString uid, QString parentId) override {
        return s.deleteParentAttachments ? s.deleteParentAttachments(std::move(uid), std::move(parentId))
                                         : b->deleteParentAttachments(std::move(uid), std::move(parentId));
    }
    QStringList pendingDeletions(const QString &uid) const override { return s.pendingDeletions ? s.pendingDeletions(uid) : b->pendingDeletions(uid); }
    void setPendingDeletions(const QString &uid, const QStringList &ids) override {
        if (s.setPendingDeletions) s.setPendingDeletions(uid, ids);
        else b->setPendingDeletions(uid, ids);
    }
    QStringList knownSessionTypes() const override { return s.knownSessionTypes ? s.knownSessionTypes() : b->knownSessionTypes(); }
    QCoro::Task<void> propagateConfirmedTopicId(firebase::Firestore *cloud, qint64 topicId, QString cloudId, QString uid) override {
        return s.propagateConfirmedTopicId ? s.propagateConfirmedTopicId(cloud, topicId, std::move(cloudId), std::move(uid))
                                           : b->propagateConfirmedTopicId(cloud, topicId, std::move(cloudId), std::move(uid));
    }
    // Follows from callFunction instead of having a script member: setting that function is enough
    // to report true. The next method tests the same condition, so a scripted twin that reports
    // true also answers the call itself.
    bool callsFunctions() const override { return s.callFunction ? true : b->callsFunctions(); }
    QCoro::Task<firebase::Value> callFunction(QString name, firebase::Value data) override {
        return s.callFunction ? s.callFunction(std::move(name), std::move(data)) : b->callFunction(std::move(name), std::move(data));
    }
    QString calendarDatabasePath() const override { return s.calendarDatabasePath ? s.calendarDatabasePath() : b->calendarDatabasePath(); }
    bool calendarMatchingEnabled() const override {
        return s.calendarMatchingEnabled ? s.calendarMatchingEnabled() : b->calendarMatchingEnabled();
    }
    std::optional<QString> cleanCalendarTitle(const QString &title) const override {
        return s.cleanCalendarTitle ? s.cleanCalendarTitle(title) : b->cleanCalendarTitle(title);
    }
    void calendarMatchBreadcrumb(const QString &kind, qint64 elapsedMs) override {
        if (s.calendarMatchBreadcrumb) s.calendarMatchBreadcrumb(kind, elapsedMs);
        else b->calendarMatchBreadcrumb(kind, elapsedMs);
    }
    std::vector<Json> memorySessions(std::optional<qint64> topicId, std::optional<QString> firestoreId) const override {
        return s.memorySessions ? s.memorySessions(topicId, firestoreId) : b->memorySessions(topicId, std::move(firestoreId));
    }
    std::optional<Json> mergeTodoState(const Json &document) const override {
        return s.mergeTodoState ? s.mergeTodoState(document) : b->mergeTodoState(document);
    }

    // Public, so a test that holds the twin can swap a function after construction, and the next
    // call sees it. Replacing s.base at that point changes nothing, because b was settled in the
    // constructor.
    Script s;
    std::shared_ptr<TopicController::Neighbours> b;
};

// The calendar match's sources, scripted the same way: unset, no user, file or topics; matching
// on; a title only trimmed; no breadcrumb.
struct CalendarTopicMatcherTwin final : CalendarTopicMatcher::Sources {
    struct Script {
        std::function<QString()> currentUid;
        std::function<QString()> databasePath;
        std::function<std::vector<Topic>()> topics;
        std::function<bool()> enabled;
        std::function<std::optional<QString>(QString)> cleanTitle;
        std::function<void(QString kind, qint64 elapsedMs)> breadcrumb;
        // Copies the script as the conversion above does, with the same consequence for captured
        // state.
        operator std::shared_ptr<CalendarTopicMatcher::Sources>() const { return std::make_shared<CalendarTopicMatcherTwin>(*this); }
    };
    explicit CalendarTopicMatcherTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    QString databasePath() const override { return s.databasePath ? s.databasePath() : QString(); }
    std::vector<Topic> topics() const override { return s.topics ? s.topics() : std::vector<Topic>(); }
    // Unset means true here. The test for an empty function comes first and short-circuits,
    // because calling an empty std::function throws std::bad_function_call.
    bool enabled() const override { return !s.enabled || s.enabled(); }
    std::optional<QString> cleanTitle(const QString &title) const override {
        // A scripted result is passed on untrimmed. Unset, "  Standup " becomes "Standup", and a
        // title of spaces alone gives an optional that holds an empty string, not an empty
        // optional.
        return s.cleanTitle ? s.cleanTitle(title) : std::optional<QString>(title.trimmed());
    }
    void breadcrumb(const QString &kind, qint64 elapsedMs) override {
        if (s.breadcrumb) s.breadcrumb(kind, elapsedMs);
    }

    Script s;
};
