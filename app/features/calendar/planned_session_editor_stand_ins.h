#pragma once

#include "features/calendar/planned_session_editor.h"
#include "features/meeting_types/ports.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// What a plan editor reads where the App has given it nothing.

// The editor's neighbours before start-up installs the App's: no plans, topics, types, contexts
// or custom types; English; audio off.
class NoPlanEditorSources final : public PlannedSessionEditor::Sources {
public:
    PlannedSessionsController *plans() const override { return nullptr; }
    std::vector<CalendarRowTopic> topics() const override { return {}; }
    QVariantList topicRows() const override { return {}; }
    QCoro::Task<std::optional<QString>> reserveTopicId(CalendarRowTopic) override { co_return std::nullopt; }
    QCoro::Task<std::optional<CalendarRowTopic>> createTopic() override { co_return std::nullopt; }
    QList<MeetingType> meetingTypes() const override { return {}; }
    MeetingType currentMeetingType() const override { return {}; }
    QString currentMeetingLanguage() const override { return {}; }
    bool loadsMeetingLanguage() const override { return false; }
    QCoro::Task<void> loadMeetingLanguage() override { co_return; }
    bool audioRecordingEnabled() const override { return false; }
    std::optional<CustomSessionType> findCustomType(const QString &) const override { return std::nullopt; }
    std::optional<QString> defaultCustomTypeId() const override { return std::nullopt; }
    std::optional<QString> defaultSessionType() const override { return std::nullopt; }
    std::vector<SelectorContext> contexts() const override { return {}; }
    QCoro::Task<std::optional<QString>> createContext() override { co_return std::nullopt; }
    bool omiAvailable() const override { return false; }
};

// The configuration pickers without App neighbours: no custom types, no topic controller, no
// engine rules, every entry shown.
class NoPlanSelectorNeighbours final : public SessionConfigurationSelection::Neighbours {
public:
    QList<CustomSessionType> customTypes() const override { return {}; }
    bool createsCustomTypes() const override { return false; }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override { co_return std::nullopt; }
    SessionConfigurationSelection::TopicControl *topicControl() override { return nullptr; }
    bool providerDetectsLanguage() const override { return false; }
    bool englishOnlyEngine() const override { return false; }
    QStringList visibleTypeIds(QStringList ids, QString) const override { return ids; }
    QStringList visibleLanguageCodes(QStringList codes, QStringList) const override { return codes; }
};
