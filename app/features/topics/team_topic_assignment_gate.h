#pragma once

#include "features/topics/team_topic_merge_gate_port.h"
#include "features/topics/team_topic_upload.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Tells a topic picker whether team topics must be refused for the sessions it is about to file,
// and with which hint. For an ordinary assignment only the session being recorded counts, and only
// while it may not go to the cloud ("You can add this Session to a team Topic after it ends.");
// for a merge, any of the sessions without a stored upload permission ("Sessions that are only on
// this device can't be merged into a team Topic."). No hint while the check runs. The check runs
// again only when the sessions to check (id, firestore_id), the cloud-sync switch or the signed-in
// account change.
class TeamTopicAssignmentGate : public QObject, public topics::TeamTopicMergeGate {
    Q_OBJECT
    QML_ELEMENT
    // Session maps (`id`, `firestore_id`); whole numbers coming back from QML as doubles count as
    // the integer ids they were.
    Q_PROPERTY(QVariantList sessions READ sessions WRITE setSessions NOTIFY sessionsChanged)
    Q_PROPERTY(bool merge READ merge WRITE setMerge NOTIFY mergeChanged)
    // The hint while team topics are refused, else empty.
    Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)
    Q_PROPERTY(bool blocked READ blocked NOTIFY hintChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
public:
    using Session = team_topic_upload::Session;

    // What the gate follows besides the upload rules.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // The live session controller's active flag; none when there is no controller.
        virtual std::optional<bool> sessionActive() const = 0;
        // The cloud-sync switch; none when there is no switch.
        virtual std::optional<bool> cloudSync() const = 0;
        // Calls `changed` when the active flag, the switch, the session being recorded or the
        // account change, while `context` lives.
        virtual std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> changed) = 0;
    };
    // Neighbours that are not there: no controller, no switch, nothing to follow.
    static std::shared_ptr<Neighbours> noNeighbours();

    struct Environment {
        // None: nobody is signed in and every session would need an upload.
        std::shared_ptr<team_topic_upload::Rules> rules;
        // Required: a gate given none refuses it (std::invalid_argument).
        std::shared_ptr<Neighbours> neighbours;
    };

    explicit TeamTopicAssignmentGate(QObject *parent = nullptr);
    TeamTopicAssignmentGate(Environment environment, QObject *parent = nullptr);
    ~TeamTopicAssignmentGate() override;

    // The App's neighbours (start-up installs them); a gate made without them never refuses.
    static void setAppEnvironment(std::function<Environment()> make);
    // The merge's gates over `environment`: each one checks as a merge does.
    static std::shared_ptr<topics::TeamTopicMergeGates> mergeGates(Environment environment);

    QVariantList sessions() const { return sessionList_; }
    void setSessions(const QVariantList &sessions);
    void setSessionMaps(std::vector<Session> sessions) override;
    bool merge() const { return merge_; }
    void setMerge(bool merge);
    QString hint() const override;
    bool blocked() const override { return answer_ == Answer::yes; }
    bool checking() const { return answer_ == Answer::running; }

signals:
    void sessionsChanged();
    void mergeChanged();
    void hintChanged();
    void checkingChanged();

private:
    enum class Answer { none, running, no, yes };
    void rebuild();
    void follow(bool on);
    void setAnswer(Answer answer);
    QCoro::Task<void> check(quint64 run, std::vector<Session> sessions, bool storedOnly);

    Environment env_;
    QVariantList sessionList_;
    std::vector<Session> sessions_;
    bool merge_ = false;
    std::vector<QMetaObject::Connection> watches_;
    std::vector<std::pair<std::string, std::string>> lastKeys_;
    std::optional<bool> lastSwitch_;
    QString lastUid_;
    quint64 run_ = 0;
    Answer answer_ = Answer::none;
};
