#pragma once

// The Sessions screen's sources scripted by tests: each operation a test sets runs its function;
// one a test leaves unset answers as an App without that service would (nothing listed, nothing
// running, nothing stored).
#include "features/sessions/transcript_screen.h"
#include "features/sessions/transcript_screen_sources.h"

#include <functional>
#include <memory>

struct TranscriptScreenTwin {
    using Json = nlohmann::ordered_json;
    std::function<const std::vector<Json> &()> sessions;
    std::function<SessionFilter()> sessionFilter;
    std::function<SessionSortType()> sortType;
    std::function<std::optional<Json>()> currentSession;
    std::function<std::optional<Json>()> selectedSession;
    std::function<void(std::optional<Json>)> setSelectedSession;
    std::function<bool()> scrollToSelected;
    std::function<void(bool)> setScrollToSelected;
    std::function<std::set<QDate>()> expandedDates;
    std::function<void(QDate)> toggleDateExpansion;
    std::function<bool()> isLoading;
    std::function<bool()> isLoadingMore;
    std::function<bool()> hasMoreSessions;
    std::function<std::optional<qint64>()> totalSessionCount;
    std::function<QCoro::Task<void>(bool refreshRemote)> loadSessions;
    std::function<QCoro::Task<void>()> loadMoreSessions;
    std::function<QCoro::Task<void>()> resetFilter;
    std::function<bool()> sessionActiveHere;
    std::function<bool()> sessionPaused;
    std::function<std::optional<QString>()> finalizingKey;
    std::function<std::optional<QString>(QString key)> processingStep;
    std::function<bool()> isRemoteSession;
    std::function<std::optional<QString>()> activeSessionId;
    std::function<QString()> activeSessionDeviceType;
    std::function<bool()> importTileVisible;
    std::shared_ptr<sharing::TeammateShareList> teammateShares;
    std::shared_ptr<SessionShareCounts> shareCounts;
    std::function<bool()> isXlDesktop;
    // Asked per tile unless a namer for the pass is given.
    std::function<QString(const Json &session)> sessionTypeName;
    std::function<std::function<QString(const Json &session)>()> sessionTypeNamer;
    std::function<QString()> localeName;
    std::function<void()> startSession;
    std::function<QString()> currentUid;
    std::function<bool(const QString &uid)> regionalDatabaseReadyFor;
    std::function<firebase::Firestore *()> regionalDatabase;
    std::function<void(QObject *context, TranscriptScreenWatchers watchers)> watch;

    // The screen's environment over a copy of these functions.
    operator TranscriptScreen::Environment() const;
};

class TranscriptScreenSourcesTwin final : public TranscriptScreenSources {
public:
    explicit TranscriptScreenSourcesTwin(TranscriptScreenTwin twin) : t_(std::move(twin)) {}

    // A test's list of maps is handed over as the store's rows.
    const SessionList &sessions() override {
        static const SessionList none;
        return t_.sessions ? (held_ = toRowList(t_.sessions())) : none;
    }
    SessionList held_;
    SessionFilter sessionFilter() override { return t_.sessionFilter ? t_.sessionFilter() : SessionFilter(); }
    SessionSortType sortType() override { return t_.sortType ? t_.sortType() : SessionSortType::MostRecent; }
    std::optional<Json> currentSession() override { return t_.currentSession ? t_.currentSession() : std::nullopt; }
    std::optional<Json> selectedSession() override { return t_.selectedSession ? t_.selectedSession() : std::nullopt; }
    void setSelectedSession(std::optional<Json> session) override {
        if (t_.setSelectedSession) t_.setSelectedSession(std::move(session));
    }
    bool scrollToSelected() override { return t_.scrollToSelected && t_.scrollToSelected(); }
    void setScrollToSelected(bool scroll) override {
        if (t_.setScrollToSelected) t_.setScrollToSelected(scroll);
    }
    std::set<QDate> expandedDates() override { return t_.expandedDates ? t_.expandedDates() : std::set<QDate>(); }
    void toggleDateExpansion(QDate day) override {
        if (t_.toggleDateExpansion) t_.toggleDateExpansion(day);
    }
    bool isLoading() override { return t_.isLoading && t_.isLoading(); }
    bool isLoadingMore() override { return t_.isLoadingMore && t_.isLoadingMore(); }
    bool hasMoreSessions() override { return t_.hasMoreSessions && t_.hasMoreSessions(); }
    std::optional<qint64> totalSessionCount() override { return t_.totalSessionCount ? t_.totalSessionCount() : std::nullopt; }
    QCoro::Task<void> loadSessions(bool refreshRemote) override {
        if (t_.loadSessions) {
            QCoro::Task<void> loading = t_.loadSessions(refreshRemote);
            co_await std::move(loading);
        }
    }
    QCoro::Task<void> loadMoreSessions() override {
        if (t_.loadMoreSessions) {
            QCoro::Task<void> loading = t_.loadMoreSessions();
            co_await std::move(loading);
        }
    }
    QCoro::Task<void> resetFilter() override {
        if (t_.resetFilter) {
            QCoro::Task<void> resetting = t_.resetFilter();
            co_await std::move(resetting);
        }
    }
    bool sessionActiveHere() override { return t_.sessionActiveHere && t_.sessionActiveHere(); }
    bool sessionPaused() override { return t_.sessionPaused && t_.sessionPaused(); }
    std::optional<QString> finalizingKey() override { return t_.finalizingKey ? t_.finalizingKey() : std::nullopt; }
    std::optional<QString> processingStep(QString key) override {
        return t_.processingStep ? t_.processingStep(std::move(key)) : std::nullopt;
    }
    bool isRemoteSession() override { return t_.isRemoteSession && t_.isRemoteSession(); }
    std::optional<QString> activeSessionId() override { return t_.activeSessionId ? t_.activeSessionId() : std::nullopt; }
    QString activeSessionDeviceType() override { return t_.activeSessionDeviceType ? t_.activeSessionDeviceType() : QString(); }
    bool importTileVisible() override { return t_.importTileVisible && t_.importTileVisible(); }
    bool isXlDesktop() override { return t_.isXlDesktop && t_.isXlDesktop(); }
    std::function<QString(const Json &session)> sessionTypeNamer() override {
        return t_.sessionTypeNamer ? t_.sessionTypeNamer() : t_.sessionTypeName;
    }
    QString localeName() override { return t_.localeName ? t_.localeName() : QStringLiteral("en"); }
    void startSession() override {
        if (t_.startSession) t_.startSession();
    }
    QString currentUid() override { return t_.currentUid ? t_.currentUid() : QString(); }
    bool regionalDatabaseReadyFor(const QString &uid) override { return t_.regionalDatabaseReadyFor && t_.regionalDatabaseReadyFor(uid); }
    firebase::Firestore *regionalDatabase() override { return t_.regionalDatabase ? t_.regionalDatabase() : nullptr; }
    void watch(QObject *context, TranscriptScreenWatchers watchers) override {
        if (t_.watch) t_.watch(context, std::move(watchers));
    }

private:
    TranscriptScreenTwin t_;
};

inline TranscriptScreenTwin::operator TranscriptScreen::Environment() const {
    TranscriptScreen::Environment e(std::make_shared<TranscriptScreenSourcesTwin>(*this));
    e.teammateShares = teammateShares;
    e.shareCounts = shareCounts;
    return e;
}
