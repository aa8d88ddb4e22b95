/*
 * Turns the teammates offered, the search text and the taps into the rows and the answer of the
 * picker. Both start overloads replace the whole state, and the map form ends in the vector form.
 * Toggling works against that state and emits changed when something moved, after which bound
 * views read rows() again. The selection and the everyone choice exclude each other.
 */
#include "features/topics/shared_topic_candidate_picker_model.h"

#include <QVariantMap>

#include <algorithm>

void SharedTopicCandidatePickerModel::start(const QVariantList &candidates, int limit, const QStringList &selected, bool everyoneOffered) {
    std::vector<Candidate> list;
    for (const QVariant &entry : candidates) {
        const QVariantMap map = entry.toMap();
        const QString uid = map.value(QStringLiteral("uid")).toString();
        // An entry without a uid is dropped, since an empty text in result() stands for everyone.
        if (!uid.isEmpty()) list.push_back({uid, map.value(QStringLiteral("label")).toString()});
    }
    start(std::move(list), limit, selected, everyoneOffered);
}

void SharedTopicCandidatePickerModel::start(std::vector<Candidate> candidates, int limit, const QStringList &selected, bool everyoneOffered) {
    candidates_ = std::move(candidates);
    // A negative limit counts as 0, so limitReached() holds from the start and nobody can be
    // chosen.
    limit_ = std::max(0, limit);
    everyoneOffered_ = everyoneOffered;
    everyone_ = false;
    query_.clear();
    selected_.clear();
    for (const QString &uid : selected) {
        const bool known = std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate &c) { return c.uid == uid; });
        // With limit 2 and earlier choices A, A, X, B, C, where X is no longer a candidate, A and
        // B remain.
        if (known && !selected_.contains(uid) && int(selected_.size()) < limit_) selected_ << uid;
    }
    emit changed();
}

void SharedTopicCandidatePickerModel::setQuery(const QString &text) {
    // The query is kept in lower case for rows(), so going from "Ann" to "ann" changes nothing and
    // emits nothing.
    const QString lowered = text.toLower();
    if (query_ == lowered) return;
    query_ = lowered;
    emit changed();
}

QVariantList SharedTopicCandidatePickerModel::rows() const {
    QVariantList out;
    for (const Candidate &c : candidates_)
        if (query_.isEmpty() || c.label.toLower().contains(query_))
            out << QVariantMap{{QStringLiteral("uid"), c.uid}, {QStringLiteral("label"), c.label},
                               {QStringLiteral("chosen"), selected_.contains(c.uid)}};
    return out;
}

void SharedTopicCandidatePickerModel::toggle(const QString &uid) {
    if (everyone_) return;
    // Removal comes before the limit check, so a full selection can still shrink.
    if (selected_.removeOne(uid)) {
        emit changed();
        return;
    }
    const bool known = std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate &c) { return c.uid == uid; });
    if (!known || limitReached()) return;
    selected_ << uid;
    emit changed();
}

void SharedTopicCandidatePickerModel::toggleEveryone() {
    if (!everyoneOffered_) return;
    everyone_ = !everyone_;
    // The selection is emptied here, so switching everyone off again starts with nobody chosen.
    if (everyone_) selected_.clear();
    emit changed();
}

QStringList SharedTopicCandidatePickerModel::result() const { return everyone_ ? QStringList{QString()} : selected_; }
