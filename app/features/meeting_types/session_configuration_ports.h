#pragma once

// What a screen of another feature needs to set a session up through the configuration selector:
// the sections it may ask for, the topics and contexts as the selector reads them, the values and
// callbacks it builds the selector over, and the selector as its owner drives it
// (session_configuration_selector.h is the App's).
#include "core/models/custom_session_type.h"
#include "core/models/meeting_type.h"
#include "l10n/language_tables.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// The sections a caller of the configuration selector may ask for.
enum class SessionConfigSection { audioSource, saveAudio, topic, sessionType, language, context };
// "SessionConfigSection." followed by the value's name.
QString sessionConfigSectionText(SessionConfigSection section);
inline size_t qHash(SessionConfigSection section, size_t seed = 0) { return ::qHash(int(section), seed); }

// A topic as the selector reads it.
struct SelectorTopic {
    std::optional<qint64> id;  // local id
    QString firestoreId;       // cloud id
    QString orgId;             // set for team topics
    QString name;
    QString description;
    QString color;  // hex text
    QString darkColor;  // hex text of the colour as drawn on the dark theme's surfaces; empty: `color`
    QString iconName;
    QString dominantSessionType;
    bool isShared = false;
    // The topic's icon as drawn (a glyph of the icon font, or an emoji); empty: the generic topic glyph.
    QString iconText;
    bool iconIsEmoji = false;

    bool isTeam() const { return !orgId.isEmpty(); }
    QString idText() const { return id ? QString::number(*id) : QString(); }
};

// A saved user context as the selector reads it.
struct SelectorContext {
    QString id;
    QString title;
    bool isDefault = false;
};

// The configuration selector as the screen that owns the selection drives it: the screen builds it
// over its own values (meeting_types::makeConfigurationSelector), hands it to
// SessionConfigurationSelector.qml, rebuilds it when its values change and may choose a session
// type itself. The selector holds no selection of its own.
class SessionConfigurationSelection : public QObject {
    Q_OBJECT
public:
    // The topic controller's part, all four given or none (not registered).
    struct TopicControl {
        std::function<std::vector<SelectorTopic>()> assignmentTopics;
        std::function<QString(SelectorTopic topic)> selectionKey;
        std::function<std::optional<SelectorTopic>(QString key)> resolveSelection;
        std::function<QCoro::Task<bool>(SelectorTopic topic)> prepareTopicSelection;
    };

    // The caller's values and callbacks, then the App's neighbours. A function left empty means the
    // input is not given (or the neighbour not registered).
    struct Environment {
        std::function<QList<MeetingType>()> builtInTypes;  // the first is the fallback selection
        std::function<std::vector<LanguageEntry>()> languageTable;
        std::function<std::vector<SelectorTopic>()> topics;
        std::function<std::vector<SelectorContext>()> contexts;
        std::function<MeetingType()> selectedType;
        std::function<void(MeetingType type)> setSelectedType;
        std::function<std::optional<CustomSessionType>()> selectedCustomType;
        std::function<void(std::optional<CustomSessionType> type)> setSelectedCustomType;
        std::function<QString()> selectedLanguage;
        std::function<void(QString code)> setSelectedLanguage;
        std::function<QString()> selectedContext;
        std::function<void(QString id)> setSelectedContext;
        std::function<QString()> selectedTopic;
        std::function<void(QString key)> setSelectedTopic;
        std::function<QString()> transcriptSource;  // "microphone" or "omi"
        std::function<void(QString source)> setTranscriptSource;
        std::function<bool()> saveAudio;
        std::function<bool()> topicBusy;
        std::function<void(bool busy)> setTopicBusy;
        bool engineRules = true;
        std::function<bool()> omiAvailable;
        std::function<bool()> moreOptionsExpanded;
        std::function<void(bool expanded)> setMoreOptionsExpanded;
        std::function<QString()> moreOptionsLabel;  // "" when none
        std::optional<QSet<SessionConfigSection>> sections;
        // Given: the topic section shows exactly while this answers true, also without any topic
        // (offering "No topic" and "Create new topic"), for a caller whose topics are picked
        // elsewhere once there are some.
        std::function<bool()> topicSectionShown;
        bool sideBySide = false;
        bool labelled = false;
        // Callbacks.
        std::function<QCoro::Task<void>(QString code)> languageChosen;
        std::function<QCoro::Task<void>(bool value)> saveAudioChange;
        std::function<void(QString key)> topicChosen;
        std::function<void()> typeChosen;
        std::function<QCoro::Task<std::optional<SelectorTopic>>()> createTopic;
        std::function<QCoro::Task<std::optional<QString>>()> createContext;
        std::function<QCoro::Task<std::optional<CustomSessionType>>()> createCustomType;
        // The App's neighbours.
        std::function<QList<CustomSessionType>()> customTypes;  // the custom session type controller's list
        TopicControl topicControl;
        std::function<bool()> providerDetectsLanguage;  // the speech provider manager, when registered
        std::function<bool()> englishOnlyEngine;        // the selected engine transcribes English only
        // Whether the element is still shown (empty: always); a topic created after it closed is
        // not applied.
        std::function<bool()> shown;
        // The picker visibility service: the ids a type picker shows of `ids`, `keep` always kept.
        std::function<QStringList(QStringList ids, QString keep)> visibleTypeIds;
        // The codes a language picker shows of `codes`, the ones in `keep` always kept.
        std::function<QStringList(QStringList codes, QStringList keep)> visibleLanguageCodes;
    };

    using QObject::QObject;

    // The caller's values changed: every dropdown reads them again.
    virtual void refresh() = 0;
    // Chooses a session type as the type dropdown does: a built-in id, or "custom:" + id.
    virtual QCoro::Task<void> selectType(QString key) = 0;
};

namespace meeting_types {

// The configuration selector over `environment`, owned by `parent`.
SessionConfigurationSelection *makeConfigurationSelector(SessionConfigurationSelection::Environment environment, QObject *parent);

}  // namespace meeting_types
