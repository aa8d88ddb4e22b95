#pragma once

#include "features/sessions/session_list_busy.h"
#include "features/sessions/session_list_ports.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The bulk operations over the ticked sessions of the list: filing them under a topic, removing
// their topic, deleting them. Each works on a snapshot of the identifiers it is given, one session
// after another; a session that fails is skipped and counted as not done, so that the closing
// toast tells the true count. Each run counts on the list's busy counter while it lives.
class SessionBulkRuns : public QObject {
    Q_OBJECT
public:
    using Json = session_list::Json;
    using Sources = session_list::Sources;
    using Topic = topics::AssignableTopic;
    // Files one session under the chosen topic once the team upload was confirmed.
    using AssignConfirmed = std::function<QCoro::Task<void>(std::optional<Topic> topic, Json session)>;

    SessionBulkRuns(std::shared_ptr<Sources> sources, SessionListBusy &busy, QObject *parent = nullptr);

    // True when the run completed (also with partial success): the selection is to be cleared.
    // `screen`: the list screen that asked (its team-topic preparation ends with it); this object when none.
    QCoro::Task<bool> assignTopic(QStringList identifiers, std::function<void()> onConfirmedComplete, const QObject *screen,
                                  AssignConfirmed assignWithTopic);
    QCoro::Task<bool> removeTopic(QStringList identifiers);
    QCoro::Task<bool> deleteSessions(QStringList identifiers);

private:
    using Deletion = session_list::Deletion;
    using ToastKind = session_list::ToastKind;
    using TopicWrite = session_list::TopicWrite;
    using Confirmation = session_list::Confirmation;
    topics::TopicAssignmentPort *topicPort() const { return src().topics(); }
    std::optional<Json> findSessionByIdentifier(const QString &identifier) const;
    void toast(ToastKind kind, const QString &title, const QString &text) const;
    void showProgress(const QString &text) const;
    void closeProgress() const;
    QCoro::Task<bool> confirm(Confirmation confirmation) const;
    QCoro::Task<void> safeUpdateTopicStats(qint64 topicId);
    void stopFollowingAny(const QStringList &ids);

    Sources &src() const { return *sources_; }
    std::shared_ptr<Sources> sources_;
    SessionListBusy &busy_;
};
