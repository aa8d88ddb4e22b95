#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "features/topics/ports.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// What the merge flow reads and changes of the App: the account, the loaded session list, the
// choices of the merged session (types, saved contexts, topics and the team's gates), the merge
// itself and its toasts. The App's is made by the shell; tests script their own.
class MergeSessionsSources {
public:
    using Json = nlohmann::ordered_json;
    using Choice = std::pair<QString, QString>;  // id, label
    virtual ~MergeSessionsSources() = default;

    virtual QString signedInUid() = 0;
    // The loaded session list in its order.
    virtual std::vector<Json> sessions() = 0;
    // The session types the pickers show (id, name), given the selected one.
    virtual std::vector<Choice> sessionTypes(QString selectedTypeId) = 0;
    virtual std::vector<Choice> contexts() = 0;  // saved contexts (id, title) in store order
    virtual std::vector<Choice> topics() = 0;    // selection key, name
    // The keys of the listed topics that are team topics (asked once per listing).
    virtual QSet<QString> teamTopicKeys() = 0;
    // Whether the member may now choose that team topic (its readiness, cloud sync, the sharing
    // notice); an own topic needs nothing.
    virtual QCoro::Task<bool> prepareTeamTopic(QString key) = 0;
    // The team-topic gates of the merge; none refuse nothing.
    virtual std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates() = 0;
    virtual void refreshChoices() = 0;  // asks the contexts and topics to reload
    // Calls `onChange` when the session list or the choices change while `context` lives.
    virtual std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) = 0;
    // The new session's local id as text.
    virtual QCoro::Task<QString> merge(QString contextId, Json first, QString type, Json second, QString topic) = 0;
    virtual QCoro::Task<void> reloadSessions() = 0;
    virtual void selectSession(Json session) = 0;
    virtual void successToast(QString title, QString description) = 0;
    virtual void errorToast(QString title, QString description) = 0;
    // A failure the user was already told about (the local model's readiness check).
    virtual bool alreadyReported(const std::exception_ptr &error) = 0;
};

// The merge flow over the Sessions screen: picking two of the user's own sessions, then the type,
// context and topic of the merged session, and the merge itself with its outcome (toast, the list
// reloaded, the new session selected). The two merge screens bind to one instance.
class MergeSessionsFlow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "" (closed), "selection", "configuration".
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged)
    // Session lines {id, title, details} of the two slots; empty maps for an empty slot.
    Q_PROPERTY(QVariantMap firstSession READ firstSession NOTIFY selectionChanged)
    Q_PROPERTY(QVariantMap secondSession READ secondSession NOTIFY selectionChanged)
    Q_PROPERTY(bool firstSelectorOpen READ firstSelectorOpen NOTIFY selectionChanged)
    Q_PROPERTY(bool secondSelectorOpen READ secondSelectorOpen NOTIFY selectionChanged)
    // The choices of each slot's list: the user's own sessions in list order, without the other slot's.
    Q_PROPERTY(QVariantList firstOptions READ firstOptions NOTIFY optionsChanged)
    Q_PROPERTY(QVariantList secondOptions READ secondOptions NOTIFY optionsChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY selectionChanged)
    // The configuration: both sessions, the earlier first; the choices and what is chosen.
    Q_PROPERTY(QVariantList sessionsToMerge READ sessionsToMerge NOTIFY stageChanged)
    Q_PROPERTY(QVariantList sessionTypes READ sessionTypes NOTIFY choicesChanged)
    Q_PROPERTY(QString selectedTypeId READ selectedTypeId NOTIFY choicesChanged)
    Q_PROPERTY(QVariantList contextChoices READ contextChoices NOTIFY choicesChanged)
    Q_PROPERTY(QString selectedContextId READ selectedContextId NOTIFY choicesChanged)
    Q_PROPERTY(QString shownContextId READ shownContextId NOTIFY choicesChanged)
    Q_PROPERTY(bool contextSearchShown READ contextSearchShown NOTIFY choicesChanged)
    Q_PROPERTY(QVariantList topicChoices READ topicChoices NOTIFY choicesChanged)
    Q_PROPERTY(QString selectedTopicId READ selectedTopicId NOTIFY choicesChanged)
    // While set, team topics are refused (one of the sessions is kept only on this device): the
    // topic list greys them and shows this text.
    Q_PROPERTY(QString teamTopicHint READ teamTopicHint NOTIFY teamTopicHintChanged)
    Q_PROPERTY(bool isMerging READ isMerging NOTIFY mergingChanged)
public:
    using Json = nlohmann::ordered_json;
    using Choice = MergeSessionsSources::Choice;

    static constexpr int kContextSearchThreshold = 12;

    // A screen's flow (made by QML) takes the App's sources as start-up installed them; one made
    // before that takes them when it opens.
    explicit MergeSessionsFlow(QObject *parent = nullptr);
    // `sources` must not be null (std::invalid_argument).
    explicit MergeSessionsFlow(std::shared_ptr<MergeSessionsSources> sources, QObject *parent = nullptr);
    ~MergeSessionsFlow() override;

    // The maker of the App's sources (start-up installs it; empty: none).
    static void setAppSources(std::function<std::shared_ptr<MergeSessionsSources>()> make);

    QString stage() const { return stage_; }
    QVariantMap firstSession() const;
    QVariantMap secondSession() const;
    bool firstSelectorOpen() const { return firstSelectorOpen_; }
    bool secondSelectorOpen() const { return secondSelectorOpen_; }
    QVariantList firstOptions() const { return options(secondId_); }
    QVariantList secondOptions() const { return options(firstId_); }
    bool canContinue() const { return firstId_.has_value() && secondId_.has_value(); }
    QVariantList sessionsToMerge() const;
    QVariantList sessionTypes() const;
    QString selectedTypeId() const { return selectedTypeId_; }
    QVariantList contextChoices() const;
    QString selectedContextId() const { return selectedContextId_; }
    QString shownContextId() const;
    bool contextSearchShown() const;
    QVariantList topicChoices() const;
    QString selectedTopicId() const { return selectedTopicId_; }
    bool isMerging() const { return merging_; }
    QString teamTopicHint() const { return gate_ ? gate_->hint() : QString(); }

    // The selection, with both slots empty.
    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    Q_INVOKABLE void toggleSessionSelector(bool first);
    Q_INVOKABLE void chooseSession(bool first, const QString &id);
    Q_INVOKABLE void proceedToConfiguration();
    Q_INVOKABLE void goBackToSessionSelection();
    Q_INVOKABLE void selectType(const QString &id);
    Q_INVOKABLE void selectContext(const QString &id);
    Q_INVOKABLE void selectTopic(const QString &id);
    Q_INVOKABLE void mergeSessions();
    QCoro::Task<void> runMerge();
    QCoro::Task<void> chooseTeamTopic(QString id);

signals:
    void stageChanged();
    void selectionChanged();
    void optionsChanged();
    void choicesChanged();
    void mergingChanged();
    void teamTopicHintChanged();

private:
    // The sessions, types, contexts or topics changed.
    void neighboursChanged();
    // Forgets the built topic list, then tells the screen that the choices changed.
    void changeChoices();
    std::vector<Json> ownSessions() const;
    std::optional<Json> sessionById(const std::optional<QString> &id) const;
    QVariantMap lineOf(const Json &session) const;
    QVariantList options(const std::optional<QString> &excluded) const;
    void setStage(QString stage);

    // Takes the sources and follows their changes.
    void adopt(std::shared_ptr<MergeSessionsSources> sources);

    std::shared_ptr<MergeSessionsSources> sources_;  // null only while start-up has not installed the App's
    QString stage_;
    std::optional<QString> firstId_, secondId_;
    bool firstSelectorOpen_ = false, secondSelectorOpen_ = false;
    std::optional<Json> mergeFirst_, mergeSecond_;
    QString selectedTypeId_;
    QString selectedContextId_ = QStringLiteral("none");
    QString selectedTopicId_ = QStringLiteral("none");
    bool merging_ = false;
    std::vector<QMetaObject::Connection> watches_;
    topics::TeamTopicMergeGate *gate_ = nullptr;  // owned by this flow
    quint64 topicChoice_ = 0;
    mutable std::optional<QVariantList> topicChoices_;  // built on the first read after a change  // the latest topic choice; an earlier one's answer is dropped
};
