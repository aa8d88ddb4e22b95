#pragma once

// The start sheet's neighbours scripted by tests: each operation a test sets runs its function; one
// a test leaves unset answers as an App without that neighbour would (nothing listed, nothing
// stored, no answer; a start without a live session controller fails; a team topic is refused).
#include "features/live_session/start_sheet_controller.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct StartSheetTwin {
    using TranscriptSource = SessionController::TranscriptSource;
    std::function<QString()> currentUid;
    std::function<StartSheetController::Dashboard *()> dashboard;
    // Topics.
    std::function<QCoro::Task<std::vector<SheetTopic>>()> loadTopics;
    std::function<QCoro::Task<std::optional<SheetTopic>>(QString seriesId, QString title)> matchCalendarTopic;
    std::function<std::optional<SheetTopic>(QString key)> resolveSelection;
    std::function<std::optional<SheetTopic>(QString orgId, QString firestoreId, std::optional<qint64> localId)> resolveTopic;
    std::function<QCoro::Task<bool>(SheetTopic topic)> prepareTopicSelection;
    // The calendar and the plans.
    std::function<std::optional<SheetEvent>()> cachedNextEvent;
    std::function<std::optional<QDateTime>()> lastCacheRefresh;
    std::function<QCoro::Task<void>()> refreshCachedNextEvent;
    std::function<QCoro::Task<SheetEvent>(SheetEvent preview)> fullEventForTrigger;
    std::function<bool()> inviteShowsProvider;
    std::function<QMetaObject::Connection(QObject *context, std::function<void()> onChange)> watchCalendarSources;
    std::function<std::vector<SheetPlan>()> plans;
    std::function<bool()> useCalendarContextInAi;
    // Session contexts.
    std::function<std::vector<SheetContext>()> contexts;
    std::function<QString()> currentContextId;
    std::function<void(QString id)> setActiveContext;
    std::function<std::optional<SessionContextSnapshot>(std::optional<QString> id)> contextSnapshot;
    std::function<QCoro::Task<std::optional<QString>>()> createContext;
    std::function<QObject *()> contextEditors;
    // Session types, the picker visibility and the speech engine.
    std::function<QList<CustomSessionType>()> customTypes;
    std::function<std::optional<SheetCustomType>(QString id)> findCustomType;
    std::function<QCoro::Task<std::optional<CustomSessionType>>()> createCustomType;
    std::function<std::optional<QString>()> savedDefaultCustomId;
    std::function<std::optional<QString>()> defaultSessionType;
    std::function<QStringList(QStringList ids, QString selectedId)> visibleTypeIds;
    std::function<QStringList(QStringList codes, QString keep)> visibleLanguageCodes;
    std::function<bool()> providerDetectsLanguage;
    std::function<bool()> englishOnlyEngine;
    // Every neighbour the configuration shows.
    std::function<std::vector<QMetaObject::Connection>(QObject *context, std::function<void()> onChange)> watchNeighbours;
    // The session start, the settings and the profile.
    std::function<QCoro::Task<void>(SessionController::StartRequest request)> startSession;
    std::function<bool()> sessionActive;
    std::function<bool()> sessionPaused;
    std::function<std::optional<TranscriptSource>()> currentTranscriptSource;
    std::function<std::optional<QString>()> currentSessionId;
    std::function<void(bool current)> selectSession;
    std::function<bool()> audioRecordingEnabled;
    std::function<QCoro::Task<void>(bool value)> updateAudioRecordingEnabled;
    std::function<QCoro::Task<void>(QString uid, QString code)> updateUserMeetingLanguage;
    std::function<bool()> omiAvailable;

    // The sheet's ports over a copy of the functions set now.
    StartSheetController::Ports ports() const;
};

namespace start_sheet_twin {

using Script = std::shared_ptr<const StartSheetTwin>;

class MeetingTypesTwin final : public start_sheet::MeetingTypes {
public:
    explicit MeetingTypesTwin(Script t) : t_(std::move(t)) {}
    QList<CustomSessionType> customTypes() const override { return t_->customTypes ? t_->customTypes() : QList<CustomSessionType>(); }
    std::optional<SheetCustomType> findCustomType(const QString &id) const override {
        return t_->findCustomType ? t_->findCustomType(id) : std::nullopt;
    }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override {
        if (!t_->createCustomType) co_return std::nullopt;
        auto creating = t_->createCustomType();
        co_return co_await std::move(creating);
    }
    std::optional<QString> savedDefaultCustomId() const override {
        return t_->savedDefaultCustomId ? t_->savedDefaultCustomId() : std::nullopt;
    }
    std::optional<QString> defaultSessionType() const override { return t_->defaultSessionType ? t_->defaultSessionType() : std::nullopt; }
    QStringList visibleTypeIds(const QStringList &ids, const QString &selectedId) const override {
        return t_->visibleTypeIds ? t_->visibleTypeIds(ids, selectedId) : ids;
    }
    QStringList visibleLanguageCodes(const QStringList &codes, const QString &keep) const override {
        return t_->visibleLanguageCodes ? t_->visibleLanguageCodes(codes, keep) : codes;
    }
    bool providerDetectsLanguage() const override { return t_->providerDetectsLanguage && t_->providerDetectsLanguage(); }
    bool englishOnlyEngine() const override { return t_->englishOnlyEngine && t_->englishOnlyEngine(); }
    // The twin's one watch of every neighbour stands for the types' (the contexts' adds none).
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) override {
        return t_->watchNeighbours ? t_->watchNeighbours(context, std::move(onChange)) : std::vector<QMetaObject::Connection>();
    }

private:
    Script t_;
};

class TopicsTwin final : public start_sheet::Topics {
public:
    explicit TopicsTwin(Script t) : t_(std::move(t)) {}
    QCoro::Task<std::vector<SheetTopic>> load() override {
        if (!t_->loadTopics) co_return std::vector<SheetTopic>();
        auto loading = t_->loadTopics();
        co_return co_await std::move(loading);
    }
    QCoro::Task<std::optional<SheetTopic>> matchCalendarTopic(QString seriesId, QString title) override {
        if (!t_->matchCalendarTopic) co_return std::nullopt;
        auto matching = t_->matchCalendarTopic(std::move(seriesId), std::move(title));
        co_return co_await std::move(matching);
    }
    std::optional<SheetTopic> resolveSelection(const QString &key) const override {
        return t_->resolveSelection ? t_->resolveSelection(key) : std::nullopt;
    }
    std::optional<SheetTopic> resolveTopic(const QString &orgId, const QString &firestoreId,
                                           std::optional<qint64> localId) const override {
        return t_->resolveTopic ? t_->resolveTopic(orgId, firestoreId, localId) : std::nullopt;
    }
    // Unset: an own topic needs nothing, a team topic is refused (as the App without team topics).
    QCoro::Task<bool> prepareSelection(SheetTopic topic) override {
        if (!t_->prepareTopicSelection) co_return topic.orgId.isEmpty();
        auto preparing = t_->prepareTopicSelection(std::move(topic));
        co_return co_await std::move(preparing);
    }

private:
    Script t_;
};

class ContextsTwin final : public start_sheet::Contexts {
public:
    explicit ContextsTwin(Script t) : t_(std::move(t)) {}
    std::vector<SheetContext> contexts() const override { return t_->contexts ? t_->contexts() : std::vector<SheetContext>(); }
    QString currentContextId() const override { return t_->currentContextId ? t_->currentContextId() : QString(); }
    void setActiveContext(const QString &id) override {
        if (t_->setActiveContext) t_->setActiveContext(id);
    }
    std::optional<SessionContextSnapshot> snapshot(const std::optional<QString> &id) const override {
        return t_->contextSnapshot ? t_->contextSnapshot(id) : std::nullopt;
    }
    QCoro::Task<std::optional<QString>> createContext() override {
        if (!t_->createContext) co_return std::nullopt;
        auto creating = t_->createContext();
        co_return co_await std::move(creating);
    }
    QObject *editors() const override { return t_->contextEditors ? t_->contextEditors() : nullptr; }

    std::vector<QMetaObject::Connection> watch(QObject *, std::function<void()>) override { return {}; }

private:
    Script t_;
};

class CalendarTwin final : public start_sheet::Calendar {
public:
    explicit CalendarTwin(Script t) : t_(std::move(t)) {}
    std::optional<SheetEvent> cachedNextEvent() const override { return t_->cachedNextEvent ? t_->cachedNextEvent() : std::nullopt; }
    std::optional<QDateTime> lastCacheRefresh() const override { return t_->lastCacheRefresh ? t_->lastCacheRefresh() : std::nullopt; }
    QCoro::Task<void> refreshCachedNextEvent() override {
        if (!t_->refreshCachedNextEvent) co_return;
        auto refreshing = t_->refreshCachedNextEvent();
        co_await std::move(refreshing);
    }
    QCoro::Task<SheetEvent> fullEventForTrigger(SheetEvent preview) override {
        if (!t_->fullEventForTrigger) co_return preview;
        auto reading = t_->fullEventForTrigger(std::move(preview));
        co_return co_await std::move(reading);
    }
    bool inviteShowsProvider() const override { return t_->inviteShowsProvider && t_->inviteShowsProvider(); }
    QMetaObject::Connection watchSources(QObject *context, std::function<void()> onChange) override {
        return t_->watchCalendarSources ? t_->watchCalendarSources(context, std::move(onChange)) : QMetaObject::Connection();
    }
    std::vector<SheetPlan> plans() const override { return t_->plans ? t_->plans() : std::vector<SheetPlan>(); }
    bool useCalendarContextInAi() const override { return t_->useCalendarContextInAi && t_->useCalendarContextInAi(); }

private:
    Script t_;
};

class SessionStartTwin final : public start_sheet::SessionStart {
public:
    explicit SessionStartTwin(Script t) : t_(std::move(t)) {}
    QString currentUid() const override { return t_->currentUid ? t_->currentUid() : QString(); }
    StartSheetController::Dashboard *dashboard() const override { return t_->dashboard ? t_->dashboard() : nullptr; }
    QCoro::Task<void> startSession(SessionController::StartRequest request) override {
        if (!t_->startSession) throw std::runtime_error("Exception: The live session controller is not ready.");
        auto starting = t_->startSession(std::move(request));
        co_await std::move(starting);
    }
    bool sessionActive() const override { return t_->sessionActive && t_->sessionActive(); }
    bool sessionPaused() const override { return t_->sessionPaused && t_->sessionPaused(); }
    std::optional<TranscriptSource> currentTranscriptSource() const override {
        return t_->currentTranscriptSource ? t_->currentTranscriptSource() : std::nullopt;
    }
    std::optional<QString> currentSessionId() const override { return t_->currentSessionId ? t_->currentSessionId() : std::nullopt; }
    void selectSession(bool current) override {
        if (t_->selectSession) t_->selectSession(current);
    }
    bool audioRecordingEnabled() const override { return t_->audioRecordingEnabled && t_->audioRecordingEnabled(); }
    QCoro::Task<void> updateAudioRecordingEnabled(bool value) override {
        if (!t_->updateAudioRecordingEnabled) co_return;
        auto writing = t_->updateAudioRecordingEnabled(value);
        co_await std::move(writing);
    }
    QCoro::Task<void> updateUserMeetingLanguage(QString uid, QString code) override {
        if (!t_->updateUserMeetingLanguage) co_return;
        auto writing = t_->updateUserMeetingLanguage(std::move(uid), std::move(code));
        co_await std::move(writing);
    }
    bool omiAvailable() const override { return t_->omiAvailable && t_->omiAvailable(); }

private:
    Script t_;
};

}  // namespace start_sheet_twin

inline StartSheetController::Ports StartSheetTwin::ports() const {
    const auto script = std::make_shared<const StartSheetTwin>(*this);
    return {std::make_shared<start_sheet_twin::MeetingTypesTwin>(script), std::make_shared<start_sheet_twin::TopicsTwin>(script),
            std::make_shared<start_sheet_twin::ContextsTwin>(script), std::make_shared<start_sheet_twin::CalendarTwin>(script),
            std::make_shared<start_sheet_twin::SessionStartTwin>(script)};
}
