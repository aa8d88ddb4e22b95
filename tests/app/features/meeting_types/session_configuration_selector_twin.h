#pragma once

// A caller of the configuration selector in memory: its values and callbacks, and the App's
// neighbours (custom session types, topic controller, speech provider, picker visibility).
#include "features/meeting_types/session_configuration_selector.h"

#include <QSet>

#include <stdexcept>

namespace rozi::test {

inline MeetingType builtIn(const QString &id) { return MeetingType{id, id + " name", "", "briefcase", {}}; }

inline CustomSessionType custom(const QString &id, const QString &base) {
    CustomSessionType t;
    t.id = id;
    t.name = "Custom " + id;
    t.baseSessionType = base;
    t.iconKey = "heart_handshake";
    return t;
}

inline SelectorTopic topic(qint64 id, const QString &cloud, const QString &dominant = {}) {
    SelectorTopic t;
    t.id = id;
    t.firestoreId = cloud;
    t.name = "Topic " + QString::number(id);
    t.dominantSessionType = dominant;
    return t;
}

inline std::vector<SelectorContext> contexts(int count) {
    std::vector<SelectorContext> out;
    for (int i = 0; i < count; ++i) out.push_back({"c" + QString::number(i), "Context " + QString::number(i), i == 0});
    return out;
}

// The caller's values and callbacks, and the App's neighbours, in memory.
struct Caller {
    QList<MeetingType> builtIns{builtIn("business_meetings"), builtIn("lecture_class"), builtIn("coaching_mentoring"),
                                builtIn("sales_meeting")};
    QList<CustomSessionType> customTypes;
    bool controllerRegistered = true;
    std::vector<SelectorTopic> topics;
    std::vector<SelectorContext> savedContexts;
    MeetingType selectedType = builtIn("business_meetings");
    std::optional<CustomSessionType> selectedCustom;
    QString language = "de";
    QString context;
    QString topicKey;
    QString source = "microphone";
    bool sourceGiven = true;
    bool saveAudio = false;
    bool saveAudioGiven = true;
    bool busy = false;
    QList<bool> busyChanges;
    bool omi = false;
    std::optional<bool> moreOptions;  // none: the flat layout
    std::optional<QSet<SessionConfigSection>> sections;
    bool detectsLanguage = false;
    bool englishOnly = false;
    QStringList hiddenTypes;
    QString defaultType = "business_meetings";
    QStringList chosenTopics;
    int typeChoices = 0;
    std::optional<CustomSessionType> created;
    std::optional<SelectorTopic> createdTopic;
    bool createTopicThrows = false;
    std::optional<QString> createdContext;
    QList<bool> audioRequests;
    bool audioFails = false;
    bool prepareAnswer = true;
    int prepares = 0;
    bool topicControl = false;
    bool shown = true;

    SessionConfigurationSelectorModel::Environment environment() {
        SessionConfigurationSelectorModel::Environment e;
        Caller *c = this;
        e.builtInTypes = [c] { return c->builtIns; };
        e.languageTable = [] {
            return std::vector<LanguageEntry>{{"en", "English", "English"}, {"de", "German", "Deutsch"}, {"fr", "French", "Français"}};
        };
        e.topics = [c] { return c->topics; };
        e.contexts = [c] { return c->savedContexts; };
        e.selectedType = [c] { return c->selectedType; };
        e.setSelectedType = [c](MeetingType t) { c->selectedType = t; };
        e.selectedCustomType = [c] { return c->selectedCustom; };
        e.setSelectedCustomType = [c](std::optional<CustomSessionType> t) { c->selectedCustom = t; };
        e.selectedLanguage = [c] { return c->language; };
        e.setSelectedLanguage = [c](QString code) { c->language = code; };
        e.selectedContext = [c] { return c->context; };
        e.setSelectedContext = [c](QString id) { c->context = id; };
        e.selectedTopic = [c] { return c->topicKey; };
        e.setSelectedTopic = [c](QString key) { c->topicKey = key; };
        if (sourceGiven) e.transcriptSource = [c] { return c->source; };
        e.setTranscriptSource = [c](QString s) { c->source = s; };
        if (saveAudioGiven) {
            e.saveAudio = [c] { return c->saveAudio; };
            e.saveAudioChange = [c](bool value) -> QCoro::Task<void> {
                c->audioRequests << value;
                if (c->audioFails) throw std::runtime_error("preferences are read-only");
                co_return;
            };
        }
        e.topicBusy = [c] { return c->busy; };
        e.setTopicBusy = [c](bool b) {
            c->busy = b;
            c->busyChanges << b;
        };
        e.omiAvailable = [c] { return c->omi; };
        if (moreOptions) {
            e.moreOptionsExpanded = [c] { return *c->moreOptions; };
            e.setMoreOptionsExpanded = [c](bool v) { c->moreOptions = v; };
        }
        e.moreOptionsLabel = [] { return QStringLiteral("More options"); };
        e.sections = sections;
        e.topicChosen = [c](QString key) { c->chosenTopics << key; };
        e.typeChosen = [c] { ++c->typeChoices; };
        e.createTopic = [c]() -> QCoro::Task<std::optional<SelectorTopic>> {
            if (c->createTopicThrows) throw std::runtime_error("topic store closed");
            if (c->createdTopic) c->topics.push_back(*c->createdTopic);
            co_return c->createdTopic;
        };
        e.createContext = [c]() -> QCoro::Task<std::optional<QString>> { co_return c->createdContext; };
        e.createCustomType = [c]() -> QCoro::Task<std::optional<CustomSessionType>> {
            if (c->created) c->customTypes.prepend(*c->created);
            co_return c->created;
        };
        if (controllerRegistered) e.customTypes = [c] { return c->customTypes; };
        if (topicControl) {
            e.topicControl.assignmentTopics = [c] { return c->topics; };
            e.topicControl.selectionKey = [](SelectorTopic t) {
                return t.isTeam() ? "team-topic:" + t.orgId + ":" + t.firestoreId : t.firestoreId;
            };
            e.topicControl.resolveSelection = [c](QString key) -> std::optional<SelectorTopic> {
                for (const SelectorTopic &t : c->topics)
                    if ((t.isTeam() ? "team-topic:" + t.orgId + ":" + t.firestoreId : t.firestoreId) == key || t.idText() == key)
                        return t;
                return std::nullopt;
            };
            e.topicControl.prepareTopicSelection = [c](SelectorTopic) -> QCoro::Task<bool> {
                ++c->prepares;
                co_return c->prepareAnswer;
            };
        }
        e.providerDetectsLanguage = [c] { return c->detectsLanguage; };
        e.englishOnlyEngine = [c] { return c->englishOnly; };
        e.shown = [c] { return c->shown; };
        e.visibleTypeIds = [c](QStringList ids, QString keep) {
            QStringList out;
            for (const QString &id : ids) {
                const QString bare = id.startsWith("custom:") ? id.mid(7) : id;
                if (id == "custom:create" || id == "picker:customize" || id == keep || id == c->defaultType ||
                    !c->hiddenTypes.contains(bare))
                    out << id;
            }
            return out;
        };
        return e;
    }
};

}  // namespace rozi::test
