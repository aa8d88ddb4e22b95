#pragma once

// What a screen of another feature needs to set a session up through the configuration selector:
// the sections it may ask for, the topics and contexts as the selector reads them, the values and
// the App's neighbours it builds the selector over, and the selector as its owner drives it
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

#include <memory>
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
// over its own values (meeting_types::makeConfigurationSelector, with the screen as its Owner), hands it to
// SessionConfigurationSelector.qml, rebuilds it when its values change and may choose a session
// type itself. The selector holds no selection of its own.
class SessionConfigurationSelection : public QObject {
    Q_OBJECT
public:
    // What the selector lays out, fixed when it is built.
    struct Layout {
        // None: every section the rules allow.
        std::optional<QSet<SessionConfigSection>> sections;
        // The speech engine's rules (an engine that detects the language, one that knows English
        // only) apply.
        bool engineRules = true;
        // Language and context share a row when both show.
        bool sideBySide = false;
        bool labelled = false;
    };

    // The topic controller's part of the topic dropdown: the team topics it adds, the keys it
    // stores, and the preparation a chosen topic needs first.
    class TopicControl {
    public:
        virtual ~TopicControl() = default;
        virtual std::vector<SelectorTopic> assignmentTopics() const = 0;
        virtual QString selectionKey(SelectorTopic topic) const = 0;
        virtual std::optional<SelectorTopic> resolveSelection(QString key) const = 0;
        // False: the topic is not applied.
        virtual QCoro::Task<bool> prepareTopicSelection(SelectorTopic topic) = 0;
    };

    // The screen that owns the selection: the values the dropdowns list, the selection itself, and
    // what a choice does there.
    class Owner {
    public:
        virtual ~Owner() = default;

        // The built-in types; the first is the fallback selection.
        virtual QList<MeetingType> builtInTypes() const = 0;
        virtual std::vector<LanguageEntry> languageTable() const = 0;
        virtual std::vector<SelectorTopic> topics() const = 0;
        virtual std::vector<SelectorContext> contexts() const = 0;

        virtual MeetingType selectedType() const = 0;
        virtual void setSelectedType(MeetingType type) = 0;
        virtual std::optional<CustomSessionType> selectedCustomType() const = 0;
        virtual void setSelectedCustomType(std::optional<CustomSessionType> type) = 0;
        virtual QString selectedLanguage() const = 0;
        virtual void setSelectedLanguage(QString code) = 0;
        virtual QString selectedContext() const = 0;
        virtual void setSelectedContext(QString id) = 0;
        virtual QString selectedTopic() const = 0;
        virtual void setSelectedTopic(QString key) = 0;
        virtual bool topicBusy() const = 0;
        virtual void setTopicBusy(bool busy) = 0;

        // "microphone" or "omi"; none: the screen offers no source choice.
        virtual std::optional<QString> transcriptSource() const = 0;
        virtual void setTranscriptSource(QString source) = 0;
        virtual bool omiAvailable() const = 0;
        // None: the screen offers no "save audio" switch.
        virtual std::optional<bool> saveAudio() const = 0;
        // Sets the flag (a failure is only logged).
        virtual QCoro::Task<void> changeSaveAudio(bool value) = 0;
        // None: the flat layout, without a "more options" group.
        virtual std::optional<bool> moreOptionsExpanded() const = 0;
        virtual void setMoreOptionsExpanded(bool expanded) = 0;
        virtual QString moreOptionsLabel() const = 0;  // "" when none
        // Given: the topic section shows exactly while this answers true, also without any topic
        // (offering "No topic" and "Create new topic"), for a screen whose topics are picked
        // elsewhere once there are some. None: it shows while there are topics to list.
        virtual std::optional<bool> topicSectionShown() const = 0;
        // Whether the screen still shows the selector; a topic created after it closed is not applied.
        virtual bool shown() const = 0;

        virtual void typeChosen() = 0;
        virtual void topicChosen(QString key) = 0;
        virtual QCoro::Task<void> languageChosen(QString code) = 0;
        // The new topic, or none when cancelled.
        virtual QCoro::Task<std::optional<SelectorTopic>> createTopic() = 0;
        // The new context's id, or none when cancelled.
        virtual QCoro::Task<std::optional<QString>> createContext() = 0;
    };

    // The App's side of the selector: the custom session types, the topic controller, the speech
    // engine and the pickers' visibility.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;

        // The custom session type controller's list.
        virtual QList<CustomSessionType> customTypes() const = 0;
        // False: the type list offers no "Create custom type".
        virtual bool createsCustomTypes() const = 0;
        // The created type, or none when cancelled.
        virtual QCoro::Task<std::optional<CustomSessionType>> createCustomType() = 0;
        // Null: no topic controller is at hand.
        virtual TopicControl *topicControl() = 0;
        // The speech provider detects the language itself.
        virtual bool providerDetectsLanguage() const = 0;
        // The selected engine transcribes English only.
        virtual bool englishOnlyEngine() const = 0;
        // The ids a type picker shows of `ids`, `keep` always kept.
        virtual QStringList visibleTypeIds(QStringList ids, QString keep) const = 0;
        // The codes a language picker shows of `codes`, the ones in `keep` always kept.
        virtual QStringList visibleLanguageCodes(QStringList codes, QStringList keep) const = 0;
    };

    using QObject::QObject;

    // The caller's values changed: every dropdown reads them again.
    virtual void refresh() = 0;
    // Chooses a session type as the type dropdown does: a built-in id, or "custom:" + id.
    virtual QCoro::Task<void> selectType(QString key) = 0;
};

namespace meeting_types {

// The configuration selector over its owner and the App's neighbours, owned by `parent`. Throws
// std::invalid_argument when `owner` or `neighbours` is missing.
SessionConfigurationSelection *makeConfigurationSelector(std::unique_ptr<SessionConfigurationSelection::Owner> owner,
                                                         std::shared_ptr<SessionConfigurationSelection::Neighbours> neighbours,
                                                         SessionConfigurationSelection::Layout layout, QObject *parent);

}  // namespace meeting_types
