#pragma once

// The plan editor's neighbours, scripted with the old member names: each answer a test sets; an
// unset one answers as a missing neighbour does (none, empty, English, audio off). The script
// converts to the editor's environment.
#include "features/calendar/planned_session_editor.h"

#include <functional>
#include <memory>

struct PlannedSessionEditorTwin final : PlannedSessionEditor::Sources {
    struct Script {
        std::function<PlannedSessionsController *()> plans;
        std::function<std::vector<CalendarRowTopic>()> topics;
        std::function<QVariantList()> topicRows;
        std::function<QCoro::Task<std::optional<QString>>(CalendarRowTopic)> reserveTopicId;
        std::function<QCoro::Task<std::optional<CalendarRowTopic>>()> createTopic;
        std::function<QList<MeetingType>()> meetingTypes;
        std::function<MeetingType()> currentMeetingType;
        std::function<QString()> currentMeetingLanguage;
        std::function<QCoro::Task<void>()> loadMeetingLanguage;
        std::function<bool()> audioRecordingEnabled;
        std::function<std::optional<CustomSessionType>(QString id)> findCustomType;
        std::function<std::optional<QString>()> defaultCustomTypeId;
        std::function<std::optional<QString>()> defaultSessionType;
        std::function<std::vector<SelectorContext>()> contexts;
        std::function<QCoro::Task<std::optional<QString>>()> createContext;
        std::function<bool()> omiAvailable;
        std::shared_ptr<SessionConfigurationSelection::Neighbours> selectorNeighbours;
        operator PlannedSessionEditor::Environment() const {
            return PlannedSessionEditor::Environment{std::make_shared<PlannedSessionEditorTwin>(*this), selectorNeighbours};
        }
    };
    explicit PlannedSessionEditorTwin(Script script) : s(std::move(script)) {}

    PlannedSessionsController *plans() const override { return s.plans ? s.plans() : nullptr; }
    std::vector<CalendarRowTopic> topics() const override { return s.topics ? s.topics() : std::vector<CalendarRowTopic>{}; }
    QVariantList topicRows() const override { return s.topicRows ? s.topicRows() : QVariantList(); }
    QCoro::Task<std::optional<QString>> reserveTopicId(CalendarRowTopic topic) override {
        if (!s.reserveTopicId) co_return std::nullopt;
        co_return co_await s.reserveTopicId(std::move(topic));
    }
    QCoro::Task<std::optional<CalendarRowTopic>> createTopic() override {
        if (!s.createTopic) co_return std::nullopt;
        co_return co_await s.createTopic();
    }
    QList<MeetingType> meetingTypes() const override { return s.meetingTypes ? s.meetingTypes() : QList<MeetingType>(); }
    MeetingType currentMeetingType() const override { return s.currentMeetingType ? s.currentMeetingType() : MeetingType{}; }
    QString currentMeetingLanguage() const override { return s.currentMeetingLanguage ? s.currentMeetingLanguage() : QString(); }
    bool loadsMeetingLanguage() const override { return bool(s.loadMeetingLanguage); }
    QCoro::Task<void> loadMeetingLanguage() override {
        if (s.loadMeetingLanguage) co_await s.loadMeetingLanguage();
    }
    bool audioRecordingEnabled() const override { return s.audioRecordingEnabled && s.audioRecordingEnabled(); }
    std::optional<CustomSessionType> findCustomType(const QString &id) const override {
        return s.findCustomType ? s.findCustomType(id) : std::nullopt;
    }
    std::optional<QString> defaultCustomTypeId() const override { return s.defaultCustomTypeId ? s.defaultCustomTypeId() : std::nullopt; }
    std::optional<QString> defaultSessionType() const override { return s.defaultSessionType ? s.defaultSessionType() : std::nullopt; }
    std::vector<SelectorContext> contexts() const override { return s.contexts ? s.contexts() : std::vector<SelectorContext>{}; }
    QCoro::Task<std::optional<QString>> createContext() override {
        if (!s.createContext) co_return std::nullopt;
        co_return co_await s.createContext();
    }
    bool omiAvailable() const override { return s.omiAvailable && s.omiAvailable(); }

    Script s;
};
