/*
 * Builds a real selector model on top of a plain struct, so a test can set values directly, let
 * the model act and read back what it wrote. The model's calls go to two adapters, one for its
 * owner and one for the rest of the app, and both hold a reference to the same struct. Values are
 * read at each call, so a change in the struct takes effect without a new model. The struct must
 * outlive the model and stay at its address. Optional results left empty stand for a cancelled
 * creation.
 */
#pragma once

// A caller of the configuration selector in memory: its values and callbacks, and the App's
// neighbours (custom session types, topic controller, speech provider, picker visibility).
#include "features/meeting_types/session_configuration_selector.h"

#include <QSet>

#include <memory>
#include <stdexcept>

namespace rozi::test {

// The id is what the selection is compared by; the name is derived from it, so "lecture_class" is
// called "lecture_class name".
inline MeetingType builtIn(const QString &id) { return MeetingType{id, id + " name", "", "briefcase", {}}; }

// Takes the bare id. The "custom:" prefix belongs to the dropdown entries, where "ct1" appears as
// "custom:ct1".
inline CustomSessionType custom(const QString &id, const QString &base) {
    CustomSessionType t;
    t.id = id;
    t.name = "Custom " + id;
    t.baseSessionType = base;
    t.iconKey = "heart_handshake";
    return t;
}

// An empty cloud id gives a topic that exists only locally. The dominant type may name a type that
// is not built in.
inline SelectorTopic topic(qint64 id, const QString &cloud, const QString &dominant = {}) {
    SelectorTopic t;
    t.id = id;
    t.firestoreId = cloud;
    t.name = "Topic " + QString::number(id);
    t.dominantSessionType = dominant;
    return t;
}

// Ids count from zero, so contexts(3) gives c0, c1 and c2, and the last flag is true for c0 alone.
// A count of 0 gives an empty list.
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
    // Held next to selectedType, not in place of it: choosing a custom type can set both.
    std::optional<CustomSessionType> selectedCustom;
    QString language = "de";
    QString context;
    QString topicKey;
    QString source = "microphone";
    // When false, the owner reports no transcript source at all, which differs from an empty one.
    // saveAudioGiven works the same way.
    bool sourceGiven = true;
    bool saveAudio = false;
    bool saveAudioGiven = true;
    bool busy = false;
    // Filled by setTopicBusy() only. A test that sets busy directly leaves no trace here.
    QList<bool> busyChanges;
    bool omi = false;
    std::optional<bool> moreOptions;  // none: the flat layout
    std::optional<QSet<SessionConfigSection>> sections;
    bool detectsLanguage = false;
    bool englishOnly = false;
    // Bare ids, for custom types too: "ct1", not "custom:ct1".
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

    // A selector over this caller, as its owner and the App's neighbours.
    std::unique_ptr<SessionConfigurationSelectorModel> model(QObject *parent = nullptr);
};

namespace selector_twin {

// The caller's side of the model. Getters return the current values and setters write straight
// back, so a test sees each write at once.
class Owner final : public SessionConfigurationSelection::Owner {
public:
    explicit Owner(Caller &c) : c_(c) {}

    QList<MeetingType> builtInTypes() const override { return c_.builtIns; }
    std::vector<LanguageEntry> languageTable() const override {
        // English has the same name twice, which exercises the shortened label. Codes outside
        // these three count as unknown.
        return {{"en", "English", "English"}, {"de", "German", "Deutsch"}, {"fr", "French", "Français"}};
    }
    std::vector<SelectorTopic> topics() const override { return c_.topics; }
    std::vector<SelectorContext> contexts() const override { return c_.savedContexts; }
    MeetingType selectedType() const override { return c_.selectedType; }
    void setSelectedType(MeetingType t) override { c_.selectedType = t; }
    std::optional<CustomSessionType> selectedCustomType() const override { return c_.selectedCustom; }
    void setSelectedCustomType(std::optional<CustomSessionType> t) override { c_.selectedCustom = t; }
    QString selectedLanguage() const override { return c_.language; }
    void setSelectedLanguage(QString code) override { c_.language = code; }
    QString selectedContext() const override { return c_.context; }
    void setSelectedContext(QString id) override { c_.context = id; }
    QString selectedTopic() const override { return c_.topicKey; }
    void setSelectedTopic(QString key) override { c_.topicKey = key; }
    bool topicBusy() const override { return c_.busy; }
    void setTopicBusy(bool b) override {
        c_.busy = b;
        c_.busyChanges << b;
    }
    std::optional<QString> transcriptSource() const override {
        return c_.sourceGiven ? std::optional(c_.source) : std::nullopt;
    }
    void setTranscriptSource(QString s) override { c_.source = s; }
    bool omiAvailable() const override { return c_.omi; }
    std::optional<bool> saveAudio() const override { return c_.saveAudioGiven ? std::optional(c_.saveAudio) : std::nullopt; }
    QCoro::Task<void> changeSaveAudio(bool value) override {
        Caller *c = &c_;
        // Recorded before the possible throw, so a failed change still shows up as a request. The
        // exception is kept in the task and surfaces when it is awaited.
        c->audioRequests << value;
        if (c->audioFails) throw std::runtime_error("preferences are read-only");
        co_return;
    }
    std::optional<bool> moreOptionsExpanded() const override { return c_.moreOptions; }
    void setMoreOptionsExpanded(bool v) override {
        // A flat layout stays flat: the value is replaced only where one exists, so this setter
        // cannot turn the layout into the grouped one.
        if (c_.moreOptions) c_.moreOptions = v;
    }
    QString moreOptionsLabel() const override { return QStringLiteral("More options"); }
    std::optional<bool> topicSectionShown() const override { return std::nullopt; }
    bool shown() const override { return c_.shown; }
    void typeChosen() override { ++c_.typeChoices; }
    void topicChosen(QString key) override { c_.chosenTopics << key; }
    QCoro::Task<void> languageChosen(QString) override { co_return; }
    QCoro::Task<std::optional<SelectorTopic>> createTopic() override {
        Caller *c = &c_;
        if (c->createTopicThrows) throw std::runtime_error("topic store closed");
        // The topic joins the list before it is returned, so its key can already be resolved when
        // the model selects it.
        if (c->createdTopic) c->topics.push_back(*c->createdTopic);
        co_return c->createdTopic;
    }
    QCoro::Task<std::optional<QString>> createContext() override { co_return c_.createdContext; }

private:
    Caller &c_;
};

// Plays both the app's neighbours and the topic control, which lets topicControl() hand out this
// same object. That pointer is valid as long as this object lives.
class Neighbours final : public SessionConfigurationSelection::Neighbours, public SessionConfigurationSelection::TopicControl {
public:
    explicit Neighbours(Caller &c) : c_(c) {}

    QList<CustomSessionType> customTypes() const override {
        return c_.controllerRegistered ? c_.customTypes : QList<CustomSessionType>();
    }
    bool createsCustomTypes() const override { return true; }
    QCoro::Task<std::optional<CustomSessionType>> createCustomType() override {
        Caller *c = &c_;
        // Put at the front, so the new type is the first entry of the next list.
        if (c->created) c->customTypes.prepend(*c->created);
        co_return c->created;
    }
    // Null stands for an app without a topic control; the model then has to match topic keys
    // without this object's help.
    TopicControl *topicControl() override { return c_.topicControl ? this : nullptr; }
    bool providerDetectsLanguage() const override { return c_.detectsLanguage; }
    bool englishOnlyEngine() const override { return c_.englishOnly; }
    // Keeps the order of the ids given. An entry stays if it is one of the two actions, the id to
    // keep, the default type or not hidden. keep is compared with the full id, while hidden ids
    // are compared without the seven characters of "custom:", so "custom:ct1" is looked up as
    // "ct1".
    QStringList visibleTypeIds(QStringList ids, QString keep) const override {
        QStringList out;
        for (const QString &id : ids) {
            const QString bare = id.startsWith("custom:") ? id.mid(7) : id;
            if (id == "custom:create" || id == "picker:customize" || id == keep || id == c_.defaultType ||
                !c_.hiddenTypes.contains(bare))
                out << id;
        }
        return out;
    }
    QStringList visibleLanguageCodes(QStringList codes, QStringList) const override { return codes; }

    std::vector<SelectorTopic> assignmentTopics() const override { return c_.topics; }
    QString selectionKey(SelectorTopic t) const override { return keyOf(t); }
    // Accepts both forms of key: topic(2, "t2") is found by "t2" and by its local id "2". The
    // first match in list order wins.
    std::optional<SelectorTopic> resolveSelection(QString key) const override {
        for (const SelectorTopic &t : c_.topics)
            if (keyOf(t) == key || t.idText() == key) return t;
        return std::nullopt;
    }
    QCoro::Task<bool> prepareTopicSelection(SelectorTopic) override {
        Caller *c = &c_;
        // Counted whatever the answer is, so a test can tell a refused preparation from one that
        // was not asked for.
        ++c->prepares;
        co_return c->prepareAnswer;
    }

private:
    // Topic "tt5" of "org1" becomes "team-topic:org1:tt5"; other topics use their cloud id as it
    // is.
    static QString keyOf(const SelectorTopic &t) {
        return t.isTeam() ? "team-topic:" + t.orgId + ":" + t.firestoreId : t.firestoreId;
    }
    Caller &c_;
};

}  // namespace selector_twin

// Defined down here because it needs the complete adapter classes. Both adapters refer to this
// caller, but sections is copied, so changing it later does not affect a model already built.
inline std::unique_ptr<SessionConfigurationSelectorModel> Caller::model(QObject *parent) {
    return std::make_unique<SessionConfigurationSelectorModel>(std::make_unique<selector_twin::Owner>(*this),
                                                               std::make_shared<selector_twin::Neighbours>(*this),
                                                               SessionConfigurationSelection::Layout{.sections = sections}, parent);
}

}  // namespace rozi::test
