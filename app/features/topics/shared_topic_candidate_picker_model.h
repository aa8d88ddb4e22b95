#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

// The state of the picker that chooses teammates for a team topic: the candidates the search
// finds, the uids chosen in the order they were chosen (never more than `limit`) and, when the
// host offers one, the "everyone" choice that stands instead of a selection. Thin QML binds to it.
class SharedTopicCandidatePickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    // The candidates the query finds, in the given order: {uid, label, chosen}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QStringList selected READ selected NOTIFY changed)
    Q_PROPERTY(int limit READ limit NOTIFY changed)
    Q_PROPERTY(bool limitReached READ limitReached NOTIFY changed)
    Q_PROPERTY(bool hasCandidates READ hasCandidates NOTIFY changed)
    Q_PROPERTY(bool everyoneOffered READ everyoneOffered NOTIFY changed)
    Q_PROPERTY(bool everyone READ everyone NOTIFY changed)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY changed)
public:
    struct Candidate {
        QString uid;
        QString label;
    };

    using QObject::QObject;

    // Fresh state: `candidates` as {uid, label} maps, `limit` how many may be chosen, `selected`
    // the uids chosen before (kept in order, within the limit, only those still candidates).
    Q_INVOKABLE void start(const QVariantList &candidates, int limit, const QStringList &selected, bool everyoneOffered = false);
    void start(std::vector<Candidate> candidates, int limit, const QStringList &selected, bool everyoneOffered = false);

    QString query() const { return query_; }
    void setQuery(const QString &text);
    QVariantList rows() const;
    QStringList selected() const { return selected_; }
    int limit() const { return limit_; }
    bool limitReached() const { return int(selected_.size()) >= limit_; }
    bool hasCandidates() const { return !candidates_.empty(); }
    bool everyoneOffered() const { return everyoneOffered_; }
    bool everyone() const { return everyone_; }
    // Without an everyone row the picker may always confirm (also with nobody chosen).
    bool canConfirm() const { return !everyoneOffered_ || everyone_ || !selected_.isEmpty(); }

    // Adding is refused at the limit and while everyone is chosen; removing always works.
    Q_INVOKABLE void toggle(const QString &uid);
    Q_INVOKABLE void toggleEveryone();
    // What the picker answers: one empty text for everyone, else the chosen uids in order.
    Q_INVOKABLE QStringList result() const;

signals:
    void changed();

private:
    std::vector<Candidate> candidates_;
    QStringList selected_;
    QString query_;
    int limit_ = 0;
    bool everyoneOffered_ = false;
    bool everyone_ = false;
};
