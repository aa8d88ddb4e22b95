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
    using Choice = std::pair<QString, QString>;  // id, label

    struct Environment {
        std::function<QString()> signedInUid;
        // The loaded session list in its order.
        std::function<std::vector<Json>()> sessions;
        // The session types the pickers show (id, name), given the selected one.
        std::function<std::vector<Choice>(QString selectedTypeId)> sessionTypes;
        std::function<std::vector<Choice>()> contexts;  // saved contexts (id, title) in store order
        std::function<std::vector<Choice>()> topics;    // selection key, name
        // The keys of the listed topics that are team topics (asked once per listing).
        std::function<QSet<QString>()> teamTopicKeys;
        // Whether the member may now choose that team topic (its readiness, cloud sync, the
        // sharing notice); an own topic needs nothing.
        std::function<QCoro::Task<bool>(QString key)> prepareTeamTopic;
        // The team-topic gates of the merge; without them nothing is refused.
        std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates;
        std::function<void()> refreshChoices;           // asks the contexts and topics to reload
        // Calls `onChange` when the session list or the choices change while `context` lives.
        std::function<std::vector<QMetaObject::Connection>(QObject *context, std::function<void()> onChange)> watch;
        std::function<QCoro::Task<QString>(QString contextId, Json first, QString type, Json second, QString topic)> merge;
        std::function<QCoro::Task<void>()> reloadSessions;
        std::function<void(Json session)> selectSession;
        std::function<void(QString title, QString description)> successToast;
        std::function<void(QString title, QString description)> errorToast;
        // A failure the user was already told about (the local model's readiness check).
        std::function<bool(const std::exception_ptr &)> alreadyReported;
    };
    static constexpr int kContextSearchThreshold = 12;

    explicit MergeSessionsFlow(QObject *parent = nullptr);
    explicit MergeSessionsFlow(Environment environment, QObject *parent = nullptr);
    ~MergeSessionsFlow() override;

    // The App's neighbours (start-up installs them).
    static void setAppEnvironment(std::function<Environment()> make);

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

    Environment env_;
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
