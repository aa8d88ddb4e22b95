/*
 * Keeps an editable draft of a transcript as rows, each covering consecutive turns with the same
 * speaker id together with the JSON segments behind them. The constructor groups the turns into
 * rows; splits, speaker moves and deletions first save a snapshot with remember, while a text edit
 * throws it away. Rows are found by id, since positions shift and ids are not reused. Speaker ids
 * count from 0 and labels from 1: rows carry ids, while the speaker map works in labels.
 * buildResult reads the draft without changing it and returns the stored JSON string itself if no
 * row was changed.
 */
#include "core/transcript/transcript_turn_edit.h"

#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_label_preservation.h"
#include "core/transcript/transcript_text_util.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "core/transcript/transcript_word_boundaries.h"
#include "core/transcript/transcript_write_guard.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

using Json = nlohmann::ordered_json;
using namespace transcript_text;

namespace {

QString speakerLabelName(qint64 label) { return QStringLiteral("Speaker ") + QString::number(label); }

Json valueOr(const Json &object, const char *key) {
    if (!object.is_object()) return Json();
    const auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

}  // namespace

std::optional<TranscriptTurnList> editableTranscriptTurns(const std::optional<QString> &segmentsJson) {
    if (!segmentsJson || segmentsJson->isEmpty()) return std::nullopt;
    const auto stored = decodeStoredTranscriptJson(*segmentsJson);
    if (!stored || !stored->is_array()) return std::nullopt;
    const Json &decoded = *stored;
    TranscriptTurnList turns;
    try {
        for (const auto &e : decoded) {
            // One bad element rejects the whole list. Skipping it would leave fewer turns than
            // stored segments, and the constructor would then swap the stored objects for rebuilt
            // ones.
            if (!e.is_object()) return std::nullopt;
            turns.push_back(TranscriptTurn::fromJson(e));
        }
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (std::none_of(turns.cbegin(), turns.cend(), [](const TranscriptTurn &t) { return t.speakerId >= 0; }))
        return std::nullopt;
    if (!isLabelPreservingEdit(decoded, decoded)) return std::nullopt;
    return turns;
}

bool TranscriptTurnEditResult::fitsFirestore() const {
    const qint64 a = TranscriptWriteGuard::replacementBytes(transcript);
    const qint64 b = TranscriptWriteGuard::replacementBytes(transcriptSegments);
    return a <= TranscriptWriteGuard::kFieldLimitBytes && b <= TranscriptWriteGuard::kFieldLimitBytes &&
           a + b <= TranscriptWriteGuard::kCombinedLimitBytes;
}

TranscriptTurnEditResult TranscriptTurnEditResult::withSpeakerCorrectionMap(Json map) const {
    TranscriptTurnEditResult copy = *this;
    copy.speakerMap = std::move(map);
    return copy;
}

// An edited text can no longer be matched to its fragments, so they collapse into one segment from
// the first start to the last end: 0 to 2 and 2 to 5 become 0 to 5. Typing the old text back makes
// hasTextEdit false and brings the separate fragments back.
TranscriptSegmentMaps TranscriptTurnEdit::DraftRow::effectiveFragments() const {
    if (!hasTextEdit()) return *fragments;
    const Json first = fragments->empty() ? Json::object() : fragments->front();
    const Json last = fragments->empty() ? Json::object() : fragments->back();
    Json segment = Json::object();
    segment["speakerId"] = valueOr(first, "speakerId");
    segment["speakerName"] = valueOr(first, "speakerName");
    segment["text"] = toStd(turn.text);
    segment["startTime"] = valueOr(first, "startTime");
    segment["endTime"] = valueOr(last, "endTime");
    if (turn.isTimingGap) segment["isTimingGap"] = true;
    return {segment};
}

TranscriptTurnEdit::TranscriptTurnEdit(const TranscriptTurnList &turns, std::optional<TranscriptSpeakerLabels> speakerMap,
                                       std::optional<QString> segmentsJson)
    : sourceSegments_(std::move(segmentsJson)), speakerMap_(speakerMap.value_or(TranscriptSpeakerLabels::empty())) {
    for (const auto &t : turns) highestLabel_ = std::max(highestLabel_, t.speakerId + 1);
    // Alias targets count as taken as well. With ids 0 and 1 in the turns and an entry for label
    // 4, the highest label is 4 and addSpeaker gives 5.
    for (const auto &[label, entry] : speakerMap_.entries())
        highestLabel_ = std::max({highestLabel_, label, entry.aliasOf.value_or(0)});

    // One object per turn; when the stored JSON does not line up with the turns, the turns' own
    // JSON stands in so no text is lost.
    TranscriptSegmentMaps objects;
    if (sourceSegments_) {
        if (auto decoded = decodeStoredSegmentMaps(*sourceSegments_); decoded && decoded->size() == size_t(turns.size()))
            objects = std::move(*decoded);
    }
    if (objects.size() != size_t(turns.size())) {
        objects.clear();
        for (const auto &t : turns) objects.push_back(t.toJson());
    }

    for (qsizetype j = 0; j < turns.size();) {
        // A row covers the turns from j up to but not including i. Speaker ids are compared
        // exactly, so unlabelled turns get rows of their own instead of joining the turn before.
        qsizetype i = j + 1;
        while (i < turns.size() && turns[i].speakerId == turns[j].speakerId &&
               turns[i].isTimingGap == turns[j].isTimingGap)
            ++i;
        const TranscriptTurnList coalesced = TranscriptTurnCoalescer::coalesce(turns.mid(j, i - j));
        QStringList texts;
        for (const auto &c : coalesced) texts << c.text;
        DraftRow row;
        row.id = nextId_++;
        row.turn.speakerId = turns[j].speakerId;
        row.turn.speakerName = turns[j].speakerName;
        row.turn.text = texts.join(u' ');
        row.turn.startTime = turns[j].startTime;
        row.turn.endTime = turns[i - 1].endTime;
        row.turn.isTimingGap = turns[j].isTimingGap;
        // The fragments are const and shared, so copies of a row in initialRows_ and in the undo
        // snapshot cost little and cannot be changed through another row.
        row.fragments = std::make_shared<const TranscriptSegmentMaps>(objects.begin() + j, objects.begin() + i);
        row.initialText = row.turn.text;
        row.initialSpeakerId = row.turn.speakerId;
        initialRows_.emplace(row.id, row);
        rows_.push_back(std::move(row));
        j = i;
    }
}

qsizetype TranscriptTurnEdit::indexOf(int id) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return i;
    return -1;
}

std::optional<qint64> TranscriptTurnEdit::canonicalLabel(const DraftRow &row) const {
    if (row.turn.speakerId < 0) return std::nullopt;
    return speakerMap_.canonicalLabelNumber(row.turn.speakerId + 1);
}

QList<TranscriptTurnEdit::Row> TranscriptTurnEdit::rows() const {
    QList<Row> out;
    for (const auto &r : rows_) out.push_back({r.id, r.turn});
    return out;
}

int TranscriptTurnEdit::selectedSpeakerCount() const {
    std::set<std::optional<qint64>> labels;
    for (const auto &r : rows_)
        if (selected_.contains(r.id)) labels.insert(canonicalLabel(r));
    return int(labels.size());
}

QList<TranscriptTurnEdit::SpeakerChoice> TranscriptTurnEdit::speakerChoices() const {
    std::set<qint64> labels;
    for (const auto &r : rows_)
        if (auto label = canonicalLabel(r)) labels.insert(*label);
    for (const auto &[label, entry] : speakerMap_.entries())
        if (!entry.quarantined && entry.name) labels.insert(label);
    QList<SpeakerChoice> out;
    for (qint64 label : labels)
        out.push_back({label, speakerMap_.resolveLabelNumber(label).value_or(speakerLabelName(label))});
    return out;
}

QList<int> TranscriptTurnEdit::wordStarts(int id) const {
    const qsizetype index = indexOf(id);
    if (index < 0 || rows_[index].turn.isTimingGap) return {};
    const DraftRow &row = rows_[index];
    return transcript_split::splitOffsets({row.turn, row.effectiveFragments()},
                                          transcript_split::wordStarts(row.turn.text));
}

// Makes the same splitPoint call as split, so a true answer means split will go through as long as
// the row stays unchanged.
bool TranscriptTurnEdit::canSplit(int id, int offset) const {
    const qsizetype index = indexOf(id);
    if (index < 0) return false;
    const DraftRow &row = rows_[index];
    return transcript_split::splitPoint({row.turn, row.effectiveFragments()}, offset).has_value();
}

// Only blank rows that come from an edit or a split are left out. A row that was blank from the
// start keeps its stored segments.
bool TranscriptTurnEdit::omitFromSave(const DraftRow &row) {
    return isBlank(row.turn.text) && (row.isSplitPart || row.hasTextEdit());
}

int TranscriptTurnEdit::deletedTurnCount() const {
    return deletedCount_ + int(std::count_if(rows_.cbegin(), rows_.cend(), omitFromSave));
}

bool TranscriptTurnEdit::hasOriginalFragments(const DraftRow &row) const {
    const auto it = initialRows_.find(row.id);
    if (it == initialRows_.end() || row.isSplitPart || row.hasTextEdit()) return false;
    const DraftRow &initial = it->second;
    if (row.turn.speakerId != initial.turn.speakerId) return false;
    if (row.fragments == initial.fragments) return true;
    // withSpeaker builds a new list each time, so after a move to another speaker and back the
    // pointers differ though the content may not. The row counts as original again if the name
    // matches too; a stored name other than the generated one leaves it changed.
    const std::string name = toStd(row.turn.speakerName);
    return std::all_of(initial.fragments->cbegin(), initial.fragments->cend(), [&](const Json &f) {
        const Json id = valueOr(f, "speakerId");
        const Json n = valueOr(f, "speakerName");
        return id.is_number_integer() && id.get<qint64>() == row.turn.speakerId && n.is_string() &&
               n.get_ref<const std::string &>() == name;
    });
}

bool TranscriptTurnEdit::rowsHaveChanges() const {
    // Equal counts prove nothing yet: one deletion and one split cancel out, and the split parts
    // are then caught below.
    if (rows_.size() != qsizetype(initialRows_.size())) return true;
    return std::any_of(rows_.cbegin(), rows_.cend(), [this](const DraftRow &r) { return !hasOriginalFragments(r); });
}

void TranscriptTurnEdit::select(int id) {
    if (selected_.contains(id)) return;
    selected_.insert(id);
    selection_.push_back(id);
}

void TranscriptTurnEdit::toggle(int id, bool shift) {
    const qsizetype index = indexOf(id);
    if (index < 0) return;
    const qsizetype anchorIndex = anchor_ ? indexOf(*anchor_) : -1;
    // Without shift, or when the anchor row is gone, one row is flipped. With shift the range
    // between anchor and row is only added, and rows already selected stay so.
    if (!shift || anchorIndex < 0) {
        if (selected_.remove(id)) selection_.removeOne(id);
        else select(id);
    } else {
        for (qsizetype i = std::min(index, anchorIndex); i <= std::max(index, anchorIndex); ++i) select(rows_[i].id);
    }
    anchor_ = id;
}

void TranscriptTurnEdit::selectThrough(int id, bool below) {
    const qsizetype index = indexOf(id);
    if (index < 0) return;
    const qsizetype from = below ? index : 0;
    const qsizetype to = below ? rows_.size() - 1 : index;
    selected_.reserve(selected_.size() + (to - from + 1));
    for (qsizetype i = from; i <= to; ++i) select(rows_[i].id);
    anchor_ = id;
}

void TranscriptTurnEdit::cancelSelection() {
    selection_.clear();
    selected_.clear();
    anchor_.reset();
}

// Must run before rows_ or deletedCount_ change. It overwrites the previous snapshot, so just one
// step can be undone. Labels from addSpeaker are not part of it and stay taken.
void TranscriptTurnEdit::remember(int removedCount) {
    undo_ = UndoStep{deletedCount_, rows_};
    removedCount_ = removedCount;
}

void TranscriptTurnEdit::updateText(int id, const QString &text) {
    const qsizetype index = indexOf(id);
    if (index < 0 || rows_[index].turn.text == text) return;
    // The snapshot holds the rows as they were before this text, so restoring it later would lose
    // what was typed.
    undo_.reset();
    removedCount_ = 0;
    rows_[index].turn.text = text;
}

TranscriptTurnEdit::DraftRow TranscriptTurnEdit::withSpeaker(const DraftRow &row, qint64 speakerId,
                                                             const QString &name) const {
    DraftRow r = row;
    r.turn.speakerId = speakerId;
    r.turn.speakerName = name;
    r.turn.isTimingGap = false;
    // Works on a copy because initialRows_ and the snapshot may share the list. Only the speaker
    // keys are set; texts, times and other keys stay.
    TranscriptSegmentMaps fragments = *row.fragments;
    for (auto &f : fragments) {
        if (!f.is_object()) continue;
        f["speakerId"] = speakerId;
        f["speakerName"] = toStd(name);
    }
    r.fragments = std::make_shared<const TranscriptSegmentMaps>(std::move(fragments));
    return r;
}

TranscriptTurnEdit::DraftRow TranscriptTurnEdit::splitPart(const DraftRow &row, int id, const QString &text,
                                                           TranscriptSegmentMaps fragments) const {
    DraftRow r;
    r.id = id;
    r.turn.speakerId = row.turn.speakerId;
    const Json name = fragments.empty() ? Json() : valueOr(fragments.front(), "speakerName");
    r.turn.speakerName = name.is_string() ? fromStd(name.get_ref<const std::string &>()) : QString();
    r.turn.text = text;
    r.turn.startTime = fragments.empty() ? 0.0 : transcript_split::fragmentStartTime(fragments.front());
    r.turn.endTime = fragments.empty() ? 0.0 : transcript_split::fragmentEndTime(fragments.back());
    r.turn.isTimingGap = false;
    r.fragments = std::make_shared<const TranscriptSegmentMaps>(std::move(fragments));
    // The part's own text is its starting point, so hasTextEdit is false and the cut fragments are
    // used as they are until the user types.
    r.initialText = text;
    // Carried over instead of the current speaker, so a move made before the split still shows up
    // as a reassignment.
    r.initialSpeakerId = row.initialSpeakerId;
    r.isSplitPart = true;
    return r;
}

void TranscriptTurnEdit::split(int id, int offset) {
    const qsizetype index = indexOf(id);
    if (index < 0) return;
    // A copy is needed: the row's slot is overwritten below while its text is still being read for
    // the second half.
    const DraftRow row = rows_[index];
    const TranscriptSegmentMaps fragments = row.effectiveFragments();
    const auto point = transcript_split::splitPoint({row.turn, fragments}, offset);
    if (!point) return;
    const size_t i = size_t(point->fragmentIndex);
    TranscriptSegmentMaps first(fragments.begin(), fragments.begin() + qsizetype(i));
    TranscriptSegmentMaps second(fragments.begin() + qsizetype(i), fragments.end());
    // A cut time means the cut falls inside fragment i, which is divided in two. With A, B, C cut
    // in B at 3.5, the first half gets A and B up to 3.5, the second B from 3.5 and C. Without one
    // the cut lies between fragments and none is altered.
    if (point->cutTime) {
        const QString s = transcript_split::fragmentText(fragments[i]);
        Json head = fragments[i];
        head["text"] = toStd(trimmed(QStringView(s).first(point->fragmentOffset)));
        head["endTime"] = *point->cutTime;
        Json tail = fragments[i];
        tail["text"] = toStd(trimmed(QStringView(s).sliced(point->fragmentOffset)));
        tail["startTime"] = *point->cutTime;
        first.push_back(std::move(head));
        second.front() = std::move(tail);
    }
    // Comes after the checks so that a split that cannot be made leaves the earlier undo step
    // intact.
    remember();
    const QStringView text(row.turn.text);
    const int d = point->displayOffset;
    // The first half keeps the row's id and the second gets a new one. displayOffset counts in the
    // row's text, fragmentOffset in the fragment's own, so they are not interchangeable.
    rows_[index] = splitPart(row, row.id, trimmed(text.first(d)), std::move(first));
    const int newId = nextId_++;
    rows_.insert(index + 1, splitPart(row, newId, trimmed(text.sliced(d)), std::move(second)));
    if (selected_.contains(id)) select(newId);
}

void TranscriptTurnEdit::assignSpeaker(const QList<int> &ids, qint64 label) {
    if (label <= 0) return;
    const qint64 c = speakerMap_.canonicalLabelNumber(label);
    const QSet<int> wanted(ids.cbegin(), ids.cend());
    QList<qsizetype> targets;
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        const DraftRow &r = rows_[i];
        if (!wanted.contains(r.id) || r.turn.isTimingGap) continue;
        // Rows that already have this speaker, directly or through an alias, are skipped. If no
        // target is left, the earlier undo step is kept.
        if (canonicalLabel(r) == c) continue;
        targets.push_back(i);
    }
    if (targets.isEmpty()) return;
    remember();
    for (qsizetype i : targets) rows_[i] = withSpeaker(rows_[i], c - 1, speakerLabelName(c));
}

qint64 TranscriptTurnEdit::addSpeaker() {
    for (const auto &r : rows_) highestLabel_ = std::max(highestLabel_, r.turn.speakerId + 1);
    ++highestLabel_;
    addedLabels_.insert(highestLabel_);
    return highestLabel_;
}

void TranscriptTurnEdit::deleteSelected() {
    if (selection_.isEmpty()) return;
    remember(int(selection_.size()));
    deletedCount_ += int(selection_.size());
    // The test reads selected_, so the selection is cleared only afterwards.
    rows_.removeIf([this](const DraftRow &r) { return selected_.contains(r.id); });
    cancelSelection();
}

void TranscriptTurnEdit::undo() {
    if (!undo_) return;
    rows_ = std::move(undo_->rows);
    deletedCount_ = undo_->deletedCount;
    undo_.reset();
    removedCount_ = 0;
    cancelSelection();
}

TranscriptTurnEditResult TranscriptTurnEdit::buildResult() const {
    TranscriptTurnEditResult result;
    Json segments = Json::array();
    std::set<qint64> usedLabels;
    TranscriptTurnList turns;
    for (const DraftRow &row : rows_) {
        if (omitFromSave(row)) continue;
        for (const Json &f : row.effectiveFragments()) {
            // A fragment that cannot be parsed is still saved; it just adds no label. An id of -1
            // gives 0, which is no added label since those start at 1.
            try {
                usedLabels.insert(TranscriptTurn::fromJson(f).speakerId + 1);
            } catch (const std::exception &) {
            }
            segments.push_back(f);
        }
        turns.push_back(row.turn);
        result.hasSplits = result.hasSplits || row.isSplitPart;
        result.speakerReassigned = result.speakerReassigned || row.turn.speakerId != row.initialSpeakerId;
    }
    result.transcriptSegments = rowsHaveChanges() || !sourceSegments_ ? fromStd(dumpCompact(segments)) : *sourceSegments_;
    for (qint64 label : addedLabels_)
        if (usedLabels.count(label)) result.addedSpeakerLabels.push_back(label);
    if (result.speakerReassigned) {
        result.speakerLabelsChanged = true;
    } else if (result.hasSplits) {
        // Row ids were given out in transcript order and the map is sorted by id, so this lists
        // the segments in their first order for the comparison.
        Json old = Json::array();
        for (const auto &[id, initial] : initialRows_)
            for (const Json &f : *initial.fragments) old.push_back(f);
        result.speakerLabelsChanged = !isLabelPreservingEdit(old, segments);
    }
    // Neighbouring rows that now have the same speaker can be merged here under one heading, so
    // the text may show fewer turns than there are rows.
    result.transcript = TranscriptTurnCoalescer::toLabeledText(turns);
    result.removedTurnCount = deletedTurnCount();
    result.sourceSegments = sourceSegments_;
    return result;
}
