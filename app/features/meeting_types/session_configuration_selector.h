#pragma once

#include "features/meeting_types/session_configuration_ports.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// The model behind SessionConfigurationSelector.qml, built by the caller that owns the selection
// (the view reads it as a plain object): it holds no selection of its own. Every value it shows is
// read from its owner on each rebuild (refresh(), or the owner's own change signal), and every
// choice is written back through the owner; the App's neighbours give the custom types, the topic
// controller, the engine's rules and the pickers' visibility.
class SessionConfigurationSelectorModel : public SessionConfigurationSelection {
    Q_OBJECT
    // Layout.
    Q_PROPERTY(bool grouped READ grouped NOTIFY changed)
    Q_PROPERTY(bool labelled READ labelled NOTIFY changed)
    Q_PROPERTY(bool languageDetected READ languageDetected NOTIFY changed)
    Q_PROPERTY(bool sourceOnTop READ sourceOnTop NOTIFY changed)
    Q_PROPERTY(bool saveAudioOnTop READ saveAudioOnTop NOTIFY changed)
    Q_PROPERTY(bool topicShown READ topicShown NOTIFY changed)
    Q_PROPERTY(bool typeShown READ typeShown NOTIFY changed)
    Q_PROPERTY(bool languageAndContextInRow READ languageAndContextInRow NOTIFY changed)
    Q_PROPERTY(bool languageShown READ languageShown NOTIFY changed)
    Q_PROPERTY(bool contextShown READ contextShown NOTIFY changed)
    Q_PROPERTY(bool moreOptionsShown READ hasMoreOptions NOTIFY changed)
    Q_PROPERTY(bool moreOptionsExpanded READ moreOptionsExpanded NOTIFY changed)
    Q_PROPERTY(QString moreOptionsLabel READ moreOptionsLabel NOTIFY changed)
    Q_PROPERTY(bool sourceInMoreOptions READ sourceInMoreOptions NOTIFY changed)
    Q_PROPERTY(bool saveAudioInMoreOptions READ saveAudioInMoreOptions NOTIFY changed)
    // Session type: rows {key, label, icon}.
    Q_PROPERTY(QVariantList typeEntries READ typeEntries NOTIFY changed)
    Q_PROPERTY(int typeIndex READ typeIndex NOTIFY changed)
    // Topic: rows {key, label, icon, color, team, kind}; kind "none", "create", "topic" or "missing".
    Q_PROPERTY(QVariantList topicEntries READ topicEntries NOTIFY changed)
    Q_PROPERTY(int topicIndex READ topicIndex NOTIFY changed)
    Q_PROPERTY(bool topicBusy READ topicBusy NOTIFY changed)
    Q_PROPERTY(int topicSearchThreshold READ topicSearchThreshold NOTIFY changed)
    // Language: rows {key, label}.
    Q_PROPERTY(QVariantList languageEntries READ languageEntries NOTIFY changed)
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY changed)
    Q_PROPERTY(bool languageEnabled READ languageEnabled NOTIFY changed)
    Q_PROPERTY(QString languageClosedText READ languageClosedText NOTIFY changed)
    // Context: rows {key, label, isDefault, kind}.
    Q_PROPERTY(QVariantList contextEntries READ contextEntries NOTIFY changed)
    Q_PROPERTY(int contextIndex READ contextIndex NOTIFY changed)
    Q_PROPERTY(int contextSearchThreshold READ contextSearchThresholdValue NOTIFY changed)
    Q_PROPERTY(QString transcriptSource READ transcriptSource NOTIFY changed)
    Q_PROPERTY(bool saveAudio READ saveAudio NOTIFY changed)
public:
    static constexpr int kSearchThreshold = 12;
    static inline const QString kCreateTopic = QStringLiteral("__create_new_topic__");
    static inline const QString kCreateContext = QStringLiteral("__create_new_context__");
    static inline const QString kCreateCustomType = QStringLiteral("custom:create");
    static inline const QString kCustomize = QStringLiteral("picker:customize");
    static inline const QString kCustomPrefix = QStringLiteral("custom:");

    // Throws std::invalid_argument when `owner` or `neighbours` is missing.
    SessionConfigurationSelectorModel(std::unique_ptr<Owner> owner, std::shared_ptr<Neighbours> neighbours, Layout layout,
                                      QObject *parent = nullptr);

    // ---- statics
    static std::vector<SelectorTopic> filterAssignableTopics(const std::vector<SelectorTopic> &topics);
    // 12 when there are more than 12 contexts, else none (no search field).
    static std::optional<int> contextDropdownSearchThreshold(const std::vector<SelectorContext> &contexts);
    static QString contextDropdownSearchText(const std::vector<SelectorContext> &contexts, const QString &entry);
    // A custom type as a type-list entry ("custom:" + id, its name, description and icon key).
    static MeetingType asMeetingTypeShim(const CustomSessionType &type);

    // ---- what the view shows
    bool grouped() const { return owner_->moreOptionsExpanded().has_value(); }
    bool labelled() const { return layout_.labelled; }
    bool languageDetected() const;
    bool hasMoreOptions() const;
    bool sourceOnTop() const;
    bool saveAudioOnTop() const;
    bool topicShown() const;
    bool typeShown() const;
    bool languageAndContextInRow() const;
    bool languageShown() const;
    bool contextShown() const;
    bool moreOptionsExpanded() const;
    QString moreOptionsLabel() const { return owner_->moreOptionsLabel(); }
    bool sourceInMoreOptions() const;
    bool saveAudioInMoreOptions() const;

    // The type entries' ids in list order, and the one shown.
    QStringList typeEntryIds() const;
    QString typeValue() const;
    QVariantList typeEntries() const;
    int typeIndex() const;

    QStringList topicEntryKeys() const;
    QString topicValue() const;  // what the dropdown shows (the stored key is never rewritten)
    QVariantList topicEntries() const;
    int topicIndex() const;
    bool topicBusy() const { return owner_->topicBusy(); }
    int topicSearchThreshold() const;

    QStringList languageEntryCodes() const;
    QString languageValue() const;
    QVariantList languageEntries() const;
    int languageIndex() const;
    bool languageEnabled() const { return !englishOnly(); }
    QString languageClosedText() const;

    QStringList contextEntryIds() const;
    QString contextValue() const;
    QVariantList contextEntries() const;
    int contextIndex() const;
    int contextSearchThresholdValue() const { return contextDropdownSearchThreshold(contexts()).value_or(-1); }

    QString transcriptSource() const;
    bool saveAudio() const { return owner_->saveAudio().value_or(false); }

    // ---- choices
    Q_INVOKABLE void chooseType(const QString &key);
    Q_INVOKABLE void chooseTopic(const QString &key);
    Q_INVOKABLE void chooseLanguage(const QString &code);
    Q_INVOKABLE void chooseContext(const QString &id);
    Q_INVOKABLE void chooseTranscriptSource(const QString &source);
    Q_INVOKABLE void requestAudioRecordingChange(bool value);
    Q_INVOKABLE void toggleMoreOptions();
    // The caller's values changed: every dropdown reads them again.
    Q_INVOKABLE void refresh() override { emit changed(); }

    // The awaitable forms of the choices.
    QCoro::Task<void> selectType(QString key) override;
    QCoro::Task<void> selectTopic(QString key);
    QCoro::Task<void> selectLanguage(QString code);
    QCoro::Task<void> selectContext(QString id);
    QCoro::Task<void> changeAudioRecording(bool value);

signals:
    void changed();
    // "picker:customize" was chosen: the view opens the visibility dialog.
    void sessionTypePickerRequested();
    void languagePickerRequested();

private:
    struct TypeList {
        QList<MeetingType> entries;
        QList<CustomSessionType> customTypes;
        MeetingType value;
    };
    TypeList typeList() const;
    bool shows(SessionConfigSection section) const;
    bool hasContexts() const { return !contexts().empty(); }
    bool sourceGiven() const;
    bool saveAudioGiven() const { return owner_->saveAudio().has_value(); }
    bool englishOnly() const { return layout_.engineRules && neighbours_->englishOnlyEngine(); }
    std::vector<SelectorContext> contexts() const { return owner_->contexts(); }
    std::vector<SelectorTopic> callerTopics() const { return owner_->topics(); }
    std::vector<SelectorTopic> listedTopics() const;
    TopicControl *topicControl() const { return neighbours_->topicControl(); }
    QString topicKeyOf(const SelectorTopic &topic) const;
    std::optional<SelectorTopic> findTopic(const QString &key) const;
    QString normalizedTopicValue(const QString &selection) const;
    QString canonicalTopicId(const QString &key) const;
    void applyTopicDominantSessionType(const QString &key);
    void setTopicBusy(bool busy);
    void selectBuiltInOf(const CustomSessionType &custom);
    QString storedTopic() const { return owner_->selectedTopic(); }

    std::unique_ptr<Owner> owner_;
    // Shared with a running choice, which may outlive the selector.
    std::shared_ptr<Neighbours> neighbours_;
    Layout layout_;
};
