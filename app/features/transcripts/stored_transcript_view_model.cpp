/*
 * Turns one session's stored transcript into rows, one flat searchable text and highlight HTML,
 * and drives the speaker roster, renaming, merging and per-speaker playback on top of them. New
 * inputs, a version or timestamp switch and a saved rename or merge all end in rebuild(), which
 * picks the turns to show, lays them out and hands the flat text to the find state. Matches come
 * back as offsets into that text, and the rows' start offsets map them to rows. Rename, merge and
 * playback tasks outlive a change of session, so after waiting they check that the model, session
 * key, edited label or playback snapshot is still theirs.
 */
#include "features/transcripts/stored_transcript_view_model.h"

#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_cleanup_batches.h"
#include "core/transcript/transcript_display.h"
#include "core/transcript/transcript_normalizer.h"
#include "core/session/session_speaker_label_availability.h"
#include "features/recordings/ports.h"
#include "features/transcripts/transcript_text_export.h"
#include "features/transcripts/transcript_timestamp_seek.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

namespace {

using Json = nlohmann::ordered_json;

// Alpha runs from 0 to 255: 0.6 × 255 = 153, and 0.35 × 255 is about 89. The HTML names colours
// alpha first, so the current match is written as #99e26515.
constexpr QRgb kCurrentMatch = qRgba(0xE2, 0x65, 0x15, 153);  // opacity 0.6
constexpr QRgb kOtherMatch = qRgba(0xDA, 0x92, 0x7C, 89);     // opacity 0.35

// Wraps the transcript as a JSON string value. The constructor does not parse its argument, so a
// transcript that itself looks like JSON still reaches normalizeTranscript() as a string.
QString normalizedTranscript(const SessionRecord &session) { return normalizeTranscript(Json(session.transcript.toStdString())); }

std::optional<QString> nonEmpty(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The clock gives whole milliseconds, so the microsecond stamp ends in three zeros.
SpeakerMapTime utcNow() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        SpeakerMapTime(std::chrono::milliseconds(Clock::instance().now().toMSecsSinceEpoch())));
}

// Escaping comes first: done the other way round, the inserted <br> would itself be escaped and
// show up as text.
QString escapedPiece(QStringView text) {
    QString out = text.toString().toHtmlEscaped();
    out.replace(u'\n', QStringLiteral("<br>"));
    return out;
}

// Turns count speakers from 0 and the map counts labels from 1, hence the +1. With label 3 merged
// into label 1, a turn of speakerId 2 answers 1.
qint64 canonicalLabel(const TranscriptTurn &turn, const SessionSpeakerMap &map) {
    return map.canonicalLabelNumber(turn.speakerId + 1);
}

}  // namespace

// ---------------------------------------------------------------- layout and find

StoredTranscriptLayout layoutStoredTranscriptTurns(const TranscriptTurnList &turns, const TranscriptSpeakerLabels &speakers,
                                                   bool showTimestamps) {
    // Text and rows grow in one pass so that a row's start is its offset in the text being
    // searched. Untimed turns "Hi" by Ann and "Yo" by Bob give "Ann:\nHi\n\nBob:\nYo", with starts
    // 0 and 9.
    StoredTranscriptLayout out;
    out.rows.reserve(size_t(turns.size()));
    // Times need both the preference and a list that passes hasTimedTranscriptTurns(). Within such
    // a list, a turn without a time of its own still gets the plain "name:" label.
    const bool timestamps = showTimestamps && hasTimedTranscriptTurns(turns);
    for (qsizetype i = 0; i < turns.size(); ++i) {
        const TranscriptTurn &turn = turns[i];
        if (i > 0) out.text.append(u"\n\n");
        StoredTranscriptRow row;
        row.turn = turn;
        // Taken after the blank line was appended, so the separator counts as part of the row
        // before it.
        row.start = int(out.text.size());
        row.hasSpeaker = turn.speakerId >= 0;
        if (row.hasSpeaker) {
            const QString name = resolveTranscriptTurnLabel(turn, speakers);
            row.color = transcriptSpeakerColor(turn.speakerId, speakers);
            if (timestamps && hasTimedTranscriptTurn(turn)) {
                row.label = name + QStringLiteral(" · ");
                row.time = formatTranscriptTimestamp(turn.startTime);
            } else {
                row.label = name + u':';
            }
            // setHighlights() rebuilds this same heading (label, time, line break) to find where
            // the turn's text begins. Changing one without the other shifts the highlights in the
            // text.
            out.text.append(row.label + row.time + u'\n');
        }
        out.text.append(turn.text);
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Renders a piece of the flat text that begins at `offset`, or answers an empty string when no
// match touches it. Matches must be sorted and must not overlap, since the search is binary and
// the loop walks forward. For "Hello" at offset 10 with a match from 12 to 14, it writes "He", a
// coloured "ll", then "o".
QString highlightedPieceHtml(const QString &text, int offset, const QList<TextMatch> &matches, int current) {
    const int end = offset + int(text.size());
    // The first match that ends after the piece starts.
    auto it = std::upper_bound(matches.cbegin(), matches.cend(), offset,
                               [](int value, const TextMatch &m) { return value < m.end; });
    if (it == matches.cend() || it->start >= end) return {};
    // pre-wrap keeps runs of spaces, which rich text would otherwise collapse.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    int at = offset;
    for (; it != matches.cend() && it->start < end; ++it) {
        // A match may begin in the piece before or run on into the next one, for instance from a
        // heading into its text. Cutting it to this piece's bounds lets both pieces paint their
        // own share.
        const int a = std::max(it->start, offset);
        const int c = std::min(it->end, end);
        if (a > at) html += escapedPiece(QStringView(text).mid(at - offset, a - at));
        // The index counts from the start of the whole match list, not from this piece, because
        // `current` is a position in the whole list.
        const QColor color = QColor::fromRgba(int(it - matches.cbegin()) == current ? kCurrentMatch : kOtherMatch);
        html += QStringLiteral("<span style=\"background-color:%1\">").arg(color.name(QColor::HexArgb)) +
                escapedPiece(QStringView(text).mid(a - offset, c - a)) + QStringLiteral("</span>");
        at = c;
    }
    if (at < end) html += escapedPiece(QStringView(text).mid(at - offset));
    return html + QStringLiteral("</span>");
}

// Keeps one turn per canonical speaker, in order of first appearance, and skips turns without a
// speaker. With label 3 merged into 1, turns by labels 3, 2, 1 give two entries: label 1's turn,
// then label 2's.
TranscriptTurnList distinctSpeakerTurns(const TranscriptTurnList &turns, const SessionSpeakerMap &map) {
    TranscriptTurnList order;
    std::map<qint64, qsizetype> at;
    for (const TranscriptTurn &turn : turns) {
        if (turn.speakerId < 0) continue;
        const qint64 own = turn.speakerId + 1;
        const qint64 canonical = map.canonicalLabelNumber(own);
        const auto it = at.find(canonical);
        if (it == at.end()) {
            at[canonical] = order.size();
            order.push_back(turn);
        } else if (own == canonical) {
            // A merged label's turn holds the place until the canonical speaker's own turn turns
            // up. The entry keeps its position, and later own turns replace it again, so the last
            // one stays.
            order[it->second] = turn;
        }
    }
    return order;
}

// Chips stand 8 apart, and a sum that is over by up to 0.5 still counts as fitting. Widths 100,
// 100, 100 with an overflow chip of 40 in 260 need 316, so they overflow; the room left is 260 -
// 40 - 8 = 212, two chips take 208, and the answer is {true, 2}.
SpeakerRosterFit fitSpeakerRoster(const QList<double> &widths, double overflowChipWidth, double available) {
    const int n = int(widths.size());
    double total = 0;
    for (const double w : widths) total += w;
    total += 8.0 * std::max(0, n - 1);
    if (total <= available + 0.5) return {false, n};
    // The upper bound is raised to at least 0 because std::clamp is undefined when its upper bound
    // lies below the lower one. With no room at all the count can be 0.
    const double room = std::clamp(available - overflowChipWidth - 8.0, 0.0, std::max(0.0, available));
    int count = 0;
    double used = 0;
    for (const double w : widths) {
        const double next = used + (count > 0 ? 8.0 : 0.0) + w;
        if (next > room + 0.5) break;
        used = next;
        ++count;
    }
    return {true, count};
}

// ---------------------------------------------------------------- turns model

int StoredTranscriptTurnsModel::rowCount(const QModelIndex &parent) const {
    // The list is flat, so a valid parent (a row) has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant StoredTranscriptTurnsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= rows_.size()) return {};
    const StoredTranscriptRow &row = rows_[size_t(index.row())];
    switch (role) {
    case HasSpeakerRole: return row.hasSpeaker;
    case LabelRole: return row.label;
    case TimeRole: return row.time;
    case SeekableRole: return seekable_ && !row.time.isEmpty();
    case ColorRole: return QColor::fromRgba(row.color);
    case TextRole: return row.turn.text;
    case LabelHtmlRole: return labelHtml(index.row());
    case TextHtmlRole: return textHtml(index.row());
    case PlayingRole: return index.row() == playing_;
    default: return {};
    }
}

QHash<int, QByteArray> StoredTranscriptTurnsModel::roleNames() const {
    return {{HasSpeakerRole, "hasSpeaker"}, {LabelRole, "label"},         {TimeRole, "time"},
            {SeekableRole, "seekable"},     {ColorRole, "speakerColor"},  {TextRole, "text"},
            {LabelHtmlRole, "labelHtml"},   {TextHtmlRole, "textHtml"},   {PlayingRole, "playing"}};
}

// The highlight HTML and the playing row are keyed by row number and mean nothing for new rows, so
// both are dropped. The caller has to set them again, as rebuild() does right after.
void StoredTranscriptTurnsModel::reset(std::vector<StoredTranscriptRow> rows, bool seekable) {
    beginResetModel();
    rows_ = std::move(rows);
    html_.clear();
    seekable_ = seekable;
    playing_ = -1;
    endResetModel();
}

// Finds the last row that starts at or before `offset`. With starts 0 and 9, offset 8 gives row 0
// and offset 9 gives row 1. An empty model also answers 0, so callers may index with the result
// only when there are rows.
int StoredTranscriptTurnsModel::rowAt(int offset) const {
    const auto it = std::upper_bound(rows_.cbegin(), rows_.cend(), offset,
                                     [](int value, const StoredTranscriptRow &r) { return value < r.start; });
    return it == rows_.cbegin() ? 0 : int(it - rows_.cbegin()) - 1;
}

// The matches must be sorted offsets into the text these rows were laid out from. Passing matches
// while the model is empty would index a row that does not exist, which is why refreshHighlights()
// sends an empty list when the body is plain text.
void StoredTranscriptTurnsModel::setHighlights(const QList<TextMatch> &matches, int current) {
    QHash<int, QPair<QString, QString>> next;
    for (qsizetype m = 0; m < matches.size();) {
        const int first = rowAt(matches[m].start);
        // A match's end is exclusive, so its last character sits at end - 1. The max() keeps an
        // empty match in the row where it starts.
        const int last = rowAt(std::max(matches[m].start, matches[m].end - 1));
        for (int r = first; r <= last; ++r) {
            if (next.contains(r)) continue;
            const StoredTranscriptRow &row = rows_[size_t(r)];
            const QString head = row.hasSpeaker ? row.label + row.time + u'\n' : QString();
            next.insert(r, {highlightedPieceHtml(head, row.start, matches, current),
                            highlightedPieceHtml(row.turn.text, row.start + int(head.size()), matches, current)});
        }
        // Skip the matches that start in rows already done.
        const int lastStart = size_t(last) + 1 < rows_.size() ? rows_[size_t(last) + 1].start : INT_MAX;
        while (m < matches.size() && matches[m].start < lastStart) ++m;
    }
    // Views are told just about rows whose HTML differs. A row that lost its highlight is missing
    // from `next`, where value() answers an empty pair, so the first loop catches changed and
    // cleared rows and the second catches new ones.
    QList<int> touched;
    for (auto it = html_.cbegin(); it != html_.cend(); ++it)
        if (next.value(it.key()) != it.value()) touched << it.key();
    for (auto it = next.cbegin(); it != next.cend(); ++it)
        if (!html_.contains(it.key())) touched << it.key();
    // Stored before the signals go out, because a view may read data() again while dataChanged is
    // being delivered.
    html_ = std::move(next);
    for (const int r : touched) emit dataChanged(index(r), index(r), {LabelHtmlRole, TextHtmlRole});
}

// -1 stands for no playing row. The new value is set before either signal, so the old row already
// reads false and the new one true when the view asks.
void StoredTranscriptTurnsModel::setPlayingRow(int row) {
    if (row == playing_) return;
    const int old = playing_;
    playing_ = row;
    if (old >= 0 && size_t(old) < rows_.size()) emit dataChanged(index(old), index(old), {PlayingRole});
    if (row >= 0 && size_t(row) < rows_.size()) emit dataChanged(index(row), index(row), {PlayingRole});
}

// ---------------------------------------------------------------- view model

StoredTranscriptView *transcripts::makeStoredTranscriptView(StoredTranscriptView::Host host, QObject *parent) {
    return new StoredTranscriptViewModel(std::move(host), parent);
}

StoredTranscriptViewModel::StoredTranscriptViewModel(Host host, QObject *parent)
    : StoredTranscriptView(parent), host_(std::move(host)), session_(session_record::recordOf(inputs_.session)), turns_(this), find_(this) {
    timestampsConnection_ =
        connect(&settings(), &Settings::showTranscriptTimestampsChanged, this, &StoredTranscriptViewModel::rebuild);
    // A change in label availability touches the note alone, so it does not go through a full
    // rebuild.
    labelsConnection_ = connect(&SessionSpeakerLabelAvailability::instance(), &SessionSpeakerLabelAvailability::revisionChanged,
                                this, &StoredTranscriptViewModel::refreshLabelsNote);
    connect(&find_, &TranscriptFindState::matchesChanged, this, &StoredTranscriptViewModel::refreshHighlights);
    connect(&find_, &TranscriptFindState::openChanged, this, &StoredTranscriptViewModel::rebuild);
    // The find state knows text offsets, not rows, so the offset is translated here for the view.
    connect(&find_, &TranscriptFindState::revealRequested, this, [this](int start) { emit revealRow(turns_.rowAt(start)); });
    if (host_.speakerPlayback)
        playbackConnection_ = connect(host_.speakerPlayback, &SpeakerTurnPlayback::changed, this,
                                      &StoredTranscriptViewModel::handleSpeakerPlaybackChange);
    rebuild();
}

StoredTranscriptViewModel::~StoredTranscriptViewModel() {
    // Disconnecting comes first so that nothing set off by releasing the lease calls back into a
    // model that is being torn down.
    disconnect(playbackConnection_);
    disconnect(timestampsConnection_);
    disconnect(labelsConnection_);
    if (playbackLease_) playbackLease_->release();
}

// The cloud id wins over the list id. The key decides in setInputs() whether the session changed,
// and tells a resumed save whether the view still shows the session it was started for.
std::optional<QString> StoredTranscriptViewModel::sessionKey() const {
    if (session_.firestoreId) return session_.firestoreId;
    return nonEmpty(session_.listId);
}

void StoredTranscriptViewModel::setInputs(Inputs inputs) {
    // The old key, cleaned text and map are read before the inputs are replaced, because the
    // comparisons below need both sides.
    const std::optional<QString> oldKey = sessionKey();
    const QString oldCleaned = cleanedText_;
    const std::optional<SessionSpeakerMap> oldMap = session_.speakerMap;
    inputs_ = std::move(inputs);
    session_ = session_record::recordOf(inputs_.session);
    const QString newCleaned = session_.cleanedTranscript.value_or(QString());
    // A generation_ of 0 means no inputs have arrived yet, so the first call takes the new-session
    // path even if its key equals that of the default record.
    const bool sameSession = oldKey == sessionKey() && generation_ > 0;
    ++generation_;
    if (!sameSession) {
        discardEditor();
        showCleaned_ = !newCleaned.isEmpty();
        speakerMap_ = session_.speakerMap.value_or(SessionSpeakerMap());
        rosterExpanded_ = false;
        rosterOverflows_ = false;
        // A measured count is 0 or more, so -1 makes the next measureRoster() count as a change
        // whatever it finds.
        rosterVisibleCount_ = -1;
        namesChanged_ = false;
        find_.close();
    } else {
        // For the same session, the cleaned version comes forward when its text is new or changed.
        // Inputs repeated with the same text leave the user's choice of the original alone.
        if (!newCleaned.isEmpty() && newCleaned != oldCleaned) showCleaned_ = true;
        // Compared with the previous record's map, not with speakerMap_: after a rename saved
        // here, inputs that still carry the old map do not undo it.
        if (session_.speakerMap != oldMap) speakerMap_ = session_.speakerMap.value_or(SessionSpeakerMap());
    }
    rebuild();
    // Must follow rebuild(), since canRename() reads the freshly decoded turns. While a save is
    // running the editor stays, because the task finishing it expects its label.
    if (editingLabel_ && !renameBusy_ && !canRename()) discardEditor();
    refreshLabelsNote();
    emit rosterChanged();
}

// Recomputes what is shown from the session, the chosen version, the speaker map and the timestamp
// setting. The steps depend on each other in order: turns, roster, plain text, rows, find text,
// highlights, playing row.
void StoredTranscriptViewModel::rebuild() {
    cleanedText_ = session_.cleanedTranscript.value_or(QString());
    if (session_.cleanedTranscriptUnreadable)
        logger().w(QStringLiteral("StoredTranscriptView ignored non-string cleaned_transcript for session ") +
                   sessionKey().value_or(QString()));
    fresh_.reset();
    if (showingCleaned()) {
        const std::optional<QString> &segments = session_.cleanedTranscriptSegments;
        // Segments count just when they still belong to the cleaned text. If they are stale or do
        // not decode, fresh_ stays empty and the cleaned version is shown as plain text.
        if (cleanedSegmentsAreFresh(segments, cleanedText_)) fresh_ = decodeCleanedTranscriptSegments(segments);
    }
    const QString segmentsJson = session_.transcriptSegments.value_or(QString());
    const std::optional<TranscriptTurnList> original = decodeStoredTranscriptSegments(segmentsJson);
    // There is no fallback from cleaned to original turns here: that would show the original's
    // words under the cleaned version.
    if (showingCleaned()) displayed_ = fresh_;
    else displayed_ = original;

    if (playbackSnapshot_) {
        // Playback may go on if the shown turns are equal and the map still groups them alike. The
        // map is compared by canonical labels, so a new name alone does not stop the playback,
        // while a turn that moves to another speaker does.
        const bool sameTurns = displayed_ && displayed_->size() == playbackSnapshot_->turns.size() &&
                               std::equal(displayed_->cbegin(), displayed_->cend(), playbackSnapshot_->turns.cbegin(),
                                          [this](const TranscriptTurn &a, const TranscriptTurn &b) {
                                              return a == b && (a.speakerId < 0 ||
                                                                canonicalLabel(a, speakerMap_) ==
                                                                    canonicalLabel(b, playbackSnapshot_->map));
                                          });
        // The stop is queued so that its signals arrive once this rebuild is complete, not halfway
        // through.
        if (playbackSnapshot_->showingCleaned != showingCleaned() || !sameTurns)
            QMetaObject::invokeMethod(this, [self = QPointer(this)] {
                if (self) fireAndForget(self->endSpeakerPlayback(), QStringLiteral("Unable to stop speaker playback"));
            }, Qt::QueuedConnection);
    }
    // Without displayed turns the roster comes from the original ones, so a cleaned version shown
    // as plain text still lists its speakers.
    rosterTurns_ = distinctSpeakerTurns(displayed_ ? *displayed_ : original.value_or(TranscriptTurnList{}), speakerMap_);

    plainText_.clear();
    if (showingCleaned() && !fresh_) {
        plainText_ = cleanedText_;
        searched_ = plainText_;
    } else if (!displayed_) {
        // A text handed in with the inputs takes precedence over the session's own transcript,
        // even when it is empty.
        plainText_ = inputs_.transcriptText ? *inputs_.transcriptText : normalizedTranscript(session_);
        searched_ = plainText_;
    }
    const bool seekable = !inputs_.audioFilePath.isEmpty() && host_.playback;
    if (displayed_) {
        StoredTranscriptLayout layout =
            layoutStoredTranscriptTurns(*displayed_, speakerMap_.toTranscriptLabels(), settings().showTranscriptTimestamps());
        searched_ = std::move(layout.text);
        turns_.reset(std::move(layout.rows), seekable);
    } else {
        turns_.reset({}, false);
    }
    // The new rows have to be in place by now: if the matches change here, refreshHighlights()
    // maps them through turns_.
    find_.setSearchedText(searched_);
    // Needed even when the matches stay the same, because reset() dropped the rows' HTML. The
    // playing row is restored by the next call for the same reason.
    refreshHighlights();
    handleSpeakerPlaybackChange();
    emit changed();
    emit rosterChanged();
}

void StoredTranscriptViewModel::refreshHighlights() {
    const QList<TextMatch> &matches = find_.matches();
    const int current = find_.currentMatch();
    turns_.setHighlights(displayed_ ? matches : QList<TextMatch>{}, current);
    plainHtml_ = displayed_ ? QString() : highlightedPieceHtml(plainText_, 0, matches, current);
    // Plain text is a single piece and counts as row 0. With matches present, the find state's
    // current index must be a valid position in them.
    currentMatchRow_ = matches.isEmpty() ? -1 : (displayed_ ? turns_.rowAt(matches[current].start) : 0);
    emit highlightsChanged();
}

void StoredTranscriptViewModel::refreshLabelsNote() {
    // The note concerns finished, editable sessions with a local id and some text, on macOS. The
    // lookup uses the session's owner, or the signed-in user when the record names none.
    bool unavailable = false;
    const QString transcript = normalizedTranscript(session_).trimmed();
    if (PlatformInit::isMacOS() && !inputs_.readOnly && session_.localId && !session_.isActive && !transcript.isEmpty()) {
        const QString uid = session_.ownerId.value_or(inputs_.signedInUid);
        if (!uid.isEmpty()) unavailable = SessionSpeakerLabelAvailability::isUnavailable(uid, *session_.localId);
    }
    if (unavailable == labelsUnavailable_) return;
    labelsUnavailable_ = unavailable;
    emit changed();
}

QVariantMap StoredTranscriptViewModel::sessionIds() const {
    QVariantMap ids;
    if (session_.localId) ids.insert(QStringLiteral("id"), QVariant(*session_.localId));
    else if (!session_.listId.isEmpty()) ids.insert(QStringLiteral("id"), session_.listId);
    if (session_.firestoreId) ids.insert(QStringLiteral("firestore_id"), *session_.firestoreId);
    return ids;
}

// Turns win over plain text even if the decoded list is empty.
QString StoredTranscriptViewModel::bodyKind() const {
    if (displayed_) return QStringLiteral("turns");
    return plainText_.isEmpty() ? QStringLiteral("empty") : QStringLiteral("plain");
}

bool StoredTranscriptViewModel::mayEdit() const {
    return !inputs_.readOnly && !session_.isActive;
}

bool StoredTranscriptViewModel::hasDisplayText() const {
    if (displayed_ || !cleanedText_.isEmpty()) return true;
    const QString flat = inputs_.transcriptText ? *inputs_.transcriptText : normalizedTranscript(session_);
    return !flat.isEmpty();
}

bool StoredTranscriptViewModel::hasTimedTurns() const { return displayed_ && hasTimedTranscriptTurns(*displayed_); }

bool StoredTranscriptViewModel::showTimestamps() const { return settings().showTranscriptTimestamps(); }

// Collects the same state rebuild() works from, so that copy and download deliver the version
// currently on screen.
QString StoredTranscriptViewModel::displayedText() const {
    DisplayedTranscriptSource source;
    source.showCleaned = showingCleaned();
    source.freshCleanedTurns = fresh_;
    source.cleanedText = cleanedText_;
    source.segmentsJson = session_.transcriptSegments.value_or(QString());
    source.transcriptText = inputs_.transcriptText;
    source.transcript = session_.transcript.toStdString();
    source.speakers = speakerMap_.toTranscriptLabels();
    source.timestampPreference = settings().showTranscriptTimestamps();
    return displayedTranscriptText(source);
}

void StoredTranscriptViewModel::copy() { copyTranscriptText(displayedText()); }

void StoredTranscriptViewModel::download() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString text = displayedText();
    if (text.isEmpty()) {
        (void)ToastService::showError(t.error(), ToastService::described(t.noTranscriptToDownload()));
        return;
    }
    const QString name = transcriptDownloadFileName(nonEmpty(session_.title), nonEmpty(session_.date),
                                                    Clock::instance().now().toLocalTime());
    // Text and name are copied into the task, so a later switch of version or session does not
    // alter a download already under way.
    fireAndForget(
        [delivery = FileDeliveryService(host_.save), text, name, self = QPointer<QObject>(this)]() -> QCoro::Task<void> {
            const TranscriptDownloadOutcome outcome = co_await downloadTranscriptText(delivery, text, name, self);
            // If the model is gone by the time the download ends, its outcome is no longer
            // reported.
            if (!self) co_return;
            if (const auto error = transcriptDownloadErrorText(outcome)) {
                const AppLocalizations t = LocalizationManager::currentOrEnglish();
                (void)ToastService::showError(t.error(), ToastService::described(*error));
            }
        },
        QStringLiteral("Error downloading transcript"));
}

void StoredTranscriptViewModel::toggleVersion() {
    if (renameBusy_ || !hasCleaned()) return;
    // The editor's label and starting name belong to the version being left, so it is closed
    // before the switch.
    if (editingLabel_) discardEditor();
    showCleaned_ = !showCleaned_;
    rebuild();
}

void StoredTranscriptViewModel::viewOriginal() {
    // The task runs at once up to its first wait and clears the snapshot on the way, so the
    // rebuild below finds no playback left to stop.
    fireAndForget(endSpeakerPlayback(), QStringLiteral("Unable to stop speaker playback"));
    showCleaned_ = false;
    rebuild();
}

void StoredTranscriptViewModel::toggleTimestamps() {
    // Nothing is rebuilt here directly; the settings signal connected in the constructor does
    // that.
    settings().updateShowTranscriptTimestamps(!settings().showTranscriptTimestamps());
}

void StoredTranscriptViewModel::seekToRow(int row) {
    fireAndForget(seekToRowTask(row), QStringLiteral("Unable to play audio from transcript timestamp"));
}

QCoro::Task<void> StoredTranscriptViewModel::seekToRowTask(int row) {
    if (!host_.playback || inputs_.audioFilePath.isEmpty()) co_return;
    if (row < 0 || size_t(row) >= turns_.rows().size()) co_return;
    // Copied, because a rebuild during the wait below replaces the rows.
    const TranscriptTurn turn = turns_.rows()[size_t(row)].turn;
    if (!hasTimedTranscriptTurn(turn)) co_return;
    QPointer self(this);
    TranscriptSeekRequest request;
    request.audioFilePath = inputs_.audioFilePath;
    request.owner = host_.playbackOwner;
    request.stopSpeakerPlayback = [self]() -> QCoro::Task<void> {
        if (self) co_await self->endSpeakerPlayback();
    };
    co_await seekToTranscriptTurn(*host_.playback, std::move(request), turn);
}

// ---------------------------------------------------------------- roster

QString StoredTranscriptViewModel::shownName(const TranscriptTurn &turn) const {
    return resolveTranscriptTurnLabel(turn, speakerMap_.toTranscriptLabels());
}

SpeakerLabelSet StoredTranscriptViewModel::rosterLabels() const {
    SpeakerLabelSet labels;
    for (const TranscriptTurn &turn : rosterTurns_) labels.insert(turn.speakerId + 1);
    return labels;
}

QVariantList StoredTranscriptViewModel::speakers() const {
    QVariantList out;
    const TranscriptSpeakerLabels labels = speakerMap_.toTranscriptLabels();
    for (const TranscriptTurn &turn : rosterTurns_) {
        out.push_back(QVariantMap{{QStringLiteral("label"), turn.speakerId + 1},
                                  {QStringLiteral("name"), resolveTranscriptTurnLabel(turn, labels)},
                                  {QStringLiteral("color"), QColor::fromRgba(transcriptSpeakerColor(turn.speakerId, labels))}});
    }
    return out;
}

bool StoredTranscriptViewModel::canRename() const {
    // A cleaned version without usable turns is one block of text with no speaker headings, so
    // renaming is refused there.
    return host_.renameSpeaker && mayEdit() && !(showingCleaned() && !fresh_);
}

QString StoredTranscriptViewModel::renameFeedbackText() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (feedback_ == u"invalidName") return t.speakerNameInvalidError();
    if (feedback_ == u"duplicateName") return t.speakerDuplicateNameWarning();
    if (feedback_ == u"saveError") return t.speakerNameSaveError();
    return {};
}

// canRename() already rules out the cleaned version without fresh turns, so together with !fresh_
// the hint can appear on the original version alone.
bool StoredTranscriptViewModel::showRenameHint() const { return canRename() && namesChanged_ && !fresh_; }

QVariantList StoredTranscriptViewModel::mergeTargets() const {
    QVariantList out;
    if (!editingLabel_ || !host_.updateSpeakerMap) return out;
    for (const TranscriptTurn &turn : rosterTurns_) {
        const qint64 label = turn.speakerId + 1;
        if (label == *editingLabel_) continue;
        const auto entry = speakerMap_.entries().find(speakerMap_.canonicalLabelNumber(label));
        // Offers speakers with a stored name that is not quarantined. The entry is looked up under
        // the canonical label, since a merged label takes its name from there.
        if (entry == speakerMap_.entries().end() || entry->second.quarantined || !entry->second.name) continue;
        out.push_back(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("name"), *entry->second.name}});
    }
    return out;
}

void StoredTranscriptViewModel::measureRoster(const QVariantList &widths, double overflowChipWidth, double available) {
    if (!std::isfinite(available) || available <= 0) return;
    QList<double> w;
    for (const QVariant &v : widths) w << v.toDouble();
    const SpeakerRosterFit fit = fitSpeakerRoster(w, overflowChipWidth, available);
    // Signalling just real changes keeps a view that measures again on rosterChanged from going
    // round in circles.
    if (fit.overflows == rosterOverflows_ && fit.visibleCount == rosterVisibleCount_) return;
    rosterOverflows_ = fit.overflows;
    rosterVisibleCount_ = fit.visibleCount;
    emit rosterChanged();
}

void StoredTranscriptViewModel::toggleRosterExpanded() {
    if (renameBusy_) return;
    cancelRename();
    rosterExpanded_ = !rosterExpanded_;
    emit rosterChanged();
}

void StoredTranscriptViewModel::startRename(int label) {
    if (!canRename() || label < 1 || !rosterLabels().contains(label)) return;
    if (renameBusy_) return;
    discardEditor();
    // The search cannot fail: the label was just checked against rosterLabels(), which is built
    // from these same turns.
    const auto it = std::find_if(rosterTurns_.cbegin(), rosterTurns_.cend(),
                                 [label](const TranscriptTurn &t) { return t.speakerId + 1 == label; });
    nameAtEditStart_ = shownName(*it);
    // Tells a stored name from a default label. submitRenameTask() needs this to close without
    // saving when a default label was left untouched.
    editingHadMapName_ = speakerMap_.resolveLabelNumber(label).has_value();
    editingLabel_ = label;
    editingName_ = nameAtEditStart_;
    feedback_.clear();
    pendingDuplicate_.reset();
    rosterExpanded_ = true;
    emit rosterChanged();
}

void StoredTranscriptViewModel::setEditingName(const QString &text) {
    if (!editingLabel_ || text == editingName_) return;
    editingName_ = text;
    feedback_.clear();
    // A duplicate name is confirmed for one exact text, so further typing withdraws the
    // confirmation.
    pendingDuplicate_.reset();
    if (listeningToSpeaker() && host_.speakerPlayback)
        host_.speakerPlayback->updateDisplayName(text.trimmed().isEmpty() ? nameAtEditStart_ : text.trimmed());
    emit rosterChanged();
}

void StoredTranscriptViewModel::cancelRename() {
    if (!editingLabel_ || renameBusy_) return;
    discardEditor();
    emit rosterChanged();
}

// Emits nothing itself; callers follow up with rosterChanged or a rebuild. It also clears
// renameBusy_, which frees the roster when the session changes during a save.
void StoredTranscriptViewModel::discardEditor() {
    if (playbackSnapshot_)
        QMetaObject::invokeMethod(this, [self = QPointer(this)] {
            if (self) fireAndForget(self->endSpeakerPlayback(), QStringLiteral("Unable to stop speaker playback"));
        }, Qt::QueuedConnection);
    editingLabel_.reset();
    editingName_.clear();
    renameBusy_ = false;
    feedback_.clear();
    pendingDuplicate_.reset();
}

void StoredTranscriptViewModel::submitRename() { fireAndForget(submitRenameTask(), QStringLiteral("Unable to rename speaker")); }

QCoro::Task<void> StoredTranscriptViewModel::submitRenameTask() {
    if (renameBusy_ || !host_.renameSpeaker || !editingLabel_) co_return;
    const qint64 label = *editingLabel_;
    const SpeakerLabelSet labels = rosterLabels();
    const QString name = editingName_.trimmed();
    // An untouched default label is not written into the map as if the user had chosen it.
    if (!editingHadMapName_ && name == nameAtEditStart_.trimmed()) {
        cancelRename();
        co_return;
    }
    // A trial run for its exception: a name the map rejects is reported before the host is asked
    // to write. The result is discarded, and speakerMap_ later takes the map the host returns.
    try {
        (void)speakerMap_.apply(SpeakerMapUpdate::userRename(label, name, utcNow(), labels));
    } catch (const SpeakerMapFormatError &) {
        feedback_ = QStringLiteral("invalidName");
        pendingDuplicate_.reset();
        emit rosterChanged();
        emit refocusName();
        co_return;
    }
    bool duplicate = false;
    for (const TranscriptTurn &turn : rosterTurns_)
        if (turn.speakerId + 1 != label && shownName(turn) == name) duplicate = true;
    // The first submit of a taken name warns and the second one saves. If label 1 shows "Ann" and
    // label 2 is renamed to "Ann", the warning stores "Ann" as pending, and submitting it again
    // unchanged passes this test.
    if (duplicate && pendingDuplicate_ != name) {
        feedback_ = QStringLiteral("duplicateName");
        pendingDuplicate_ = name;
        emit rosterChanged();
        emit refocusName();
        co_return;
    }
    renameBusy_ = true;
    feedback_.clear();
    pendingDuplicate_.reset();
    emit rosterChanged();
    QPointer self(this);
    // The view may show another session when the write ends; its map and editor are not this one's.
    const std::optional<QString> key = sessionKey();
    std::optional<SessionSpeakerMap> saved;
    QString failure;
    try {
        saved = co_await host_.renameSpeaker(label, name, labels);
    } catch (const SpeakerMapFormatError &) {
        failure = QStringLiteral("invalidName");
    } catch (...) {
        failure = QStringLiteral("saveError");
    }
    // When the session or the edited label has changed, discardEditor() has already cleared
    // renameBusy_, and clearing it here could release a save that belongs to another editor.
    if (!self || self->sessionKey() != key || self->editingLabel_ != label) co_return;
    renameBusy_ = false;
    if (!saved) {
        feedback_ = failure;
        emit rosterChanged();
        emit refocusName();
        co_return;
    }
    const std::optional<QString> newName = saved->resolveLabelNumber(label);
    if (newName && *newName != nameAtEditStart_.trimmed()) namesChanged_ = true;
    // The saved map goes in before rebuild(), which derives roster, labels and text from it.
    speakerMap_ = *saved;
    discardEditor();
    rebuild();
}

void StoredTranscriptViewModel::mergeInto(int targetLabel) {
    fireAndForget(mergeIntoTask(targetLabel), QStringLiteral("Unable to merge speakers"));
}

QCoro::Task<void> StoredTranscriptViewModel::mergeIntoTask(int targetLabel) {
    if (renameBusy_ || !host_.updateSpeakerMap || !editingLabel_) co_return;
    const qint64 label = *editingLabel_;
    const QVariantList targets = mergeTargets();
    // The target is checked against the current list, because the one the user picked from may be
    // out of date.
    if (std::none_of(targets.cbegin(), targets.cend(),
                     [targetLabel](const QVariant &v) { return v.toMap().value(QStringLiteral("label")).toInt() == targetLabel; }))
        co_return;
    renameBusy_ = true;
    emit rosterChanged();
    QPointer self(this);
    const std::optional<QString> key = sessionKey();
    std::optional<SessionSpeakerMap> saved;
    // An exception and an empty answer are treated alike: `saved` stays empty and the save error
    // is shown.
    try {
        saved = co_await host_.updateSpeakerMap(SpeakerMapUpdate::userMerge(label, targetLabel, utcNow(), rosterLabels()));
    } catch (...) {
    }
    if (!self || self->sessionKey() != key || self->editingLabel_ != label) co_return;
    renameBusy_ = false;
    if (!saved) {
        feedback_ = QStringLiteral("saveError");
        emit rosterChanged();
        emit refocusName();
        co_return;
    }
    discardEditor();
    speakerMap_ = *saved;
    namesChanged_ = true;
    rebuild();
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    ToastService::showSuccess(t.speakerMergeSuccess());
}

// ---------------------------------------------------------------- speaker playback

TranscriptTurnList StoredTranscriptViewModel::playableTurns() const {
    TranscriptTurnList out;
    if (inputs_.audioFilePath.isEmpty() || !host_.speakerPlayback || !host_.playback || !displayed_ || !editingLabel_)
        return out;
    const qint64 canonical = speakerMap_.canonicalLabelNumber(*editingLabel_);
    // Matching by canonical label brings in the turns of speakers merged into this one. Gaps and
    // turns without times are left out, since there is nothing to play for them.
    for (const TranscriptTurn &turn : *displayed_)
        if (!turn.isTimingGap && hasTimedTranscriptTurn(turn) && canonicalLabel(turn, speakerMap_) == canonical) out << turn;
    return out;
}

bool StoredTranscriptViewModel::canPlaySpeaker() const { return !playableTurns().isEmpty(); }

bool StoredTranscriptViewModel::listeningToSpeaker() const {
    // False until the player has been leased. A second tap during that wait therefore goes to the
    // start task, which returns because a snapshot is already set.
    return playbackLease_ && host_.speakerPlayback && editingLabel_ && host_.speakerPlayback->speakerLabel() == *editingLabel_;
}

void StoredTranscriptViewModel::toggleSpeakerPlayback() {
    if (renameBusy_) return;
    if (listeningToSpeaker()) fireAndForget(endSpeakerPlayback(), QStringLiteral("Unable to stop speaker playback"));
    else fireAndForget(startSpeakerPlaybackTask(), QStringLiteral("Unable to start speaker playback"));
}

QCoro::Task<void> StoredTranscriptViewModel::startSpeakerPlaybackTask() {
    const TranscriptTurnList turns = playableTurns();
    if (turns.isEmpty() || playbackSnapshot_) co_return;
    // Set before the first wait, the snapshot marks this start as the current one. Later checks
    // compare the pointer itself, so a newer start with equal contents is still told apart.
    auto snapshot = std::make_shared<PlaybackSnapshot>(PlaybackSnapshot{showingCleaned(), speakerMap_, *displayed_});
    playbackSnapshot_ = snapshot;
    const qint64 label = *editingLabel_;
    // Six colours repeat: labels 1 and 7 both give 0, and label 8 gives 1. Adding 6 before the
    // second remainder keeps the index from going negative.
    const int colorIndex = int(((speakerMap_.canonicalLabelNumber(label) - 1) % 6 + 6) % 6);
    const QString displayName = editingName_.trimmed().isEmpty() ? nameAtEditStart_ : editingName_.trimmed();
    QPointer self(this);
    QPointer<SpeakerTurnPlayback> controller = host_.speakerPlayback;
    bool failed = false;
    try {
        std::shared_ptr<AudioPlaybackOwner> owner = host_.playbackOwner ? host_.playbackOwner() : nullptr;
        auto acquiring = host_.playback->leasePlayer(inputs_.audioFilePath, std::move(owner));
        auto lease = co_await std::move(acquiring);
        // Playback was ended or replaced during the wait. This task is then the lease's sole
        // holder here and has to release it itself.
        if (!self || self->playbackSnapshot_ != snapshot || !controller) {
            lease->release();
            co_return;
        }
        // Stored before start(), so that an end of playback during that call finds the lease and
        // can release it.
        playbackLease_ = lease;
        co_await controller->start(colorIndex, displayName, label, lease->player(), turns);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Unable to start speaker playback"), QString::fromUtf8(e.what()));
        // Noted and handled further down, because C++ does not allow co_await inside a catch
        // block.
        failed = true;
    }
    if (!self) co_return;
    if (failed && playbackSnapshot_ == snapshot) co_await endSpeakerPlayback();
    if (self) emit self->rosterChanged();
}

// Snapshot and lease move into locals before the first wait, so a second call in the meantime
// finds nothing and the lease is released once.
QCoro::Task<void> StoredTranscriptViewModel::endSpeakerPlayback() {
    auto snapshot = std::move(playbackSnapshot_);
    auto lease = std::move(playbackLease_);
    playbackSnapshot_.reset();
    playbackLease_.reset();
    if (snapshot) emit rosterChanged();
    // A snapshot without a lease means a start is still waiting for its player. That task sees the
    // snapshot gone and releases the lease when it gets it.
    if (!lease) co_return;
    QPointer<SpeakerTurnPlayback> controller = host_.speakerPlayback;
    try {
        const auto current = controller ? controller->currentTurn() : std::nullopt;
        // The controller belongs to the host and may be playing something else by now, so it is
        // stopped just when its current turn is one from this snapshot.
        if (controller && current && snapshot && snapshot->turns.contains(*current)) co_await controller->stop();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Unable to stop speaker playback"), QString::fromUtf8(e.what()));
    }
    lease->release();
}

void StoredTranscriptViewModel::handleSpeakerPlaybackChange() {
    SpeakerTurnPlayback *controller = host_.speakerPlayback;
    const auto current = controller ? controller->currentTurn() : std::nullopt;
    // No current turn while a lease is held means playback ended by itself. The members are
    // emptied before release(), so a call back into this method does not release twice.
    if (!current && playbackLease_) {
        auto lease = std::move(playbackLease_);
        playbackLease_.reset();
        playbackSnapshot_.reset();
        lease->release();
        emit rosterChanged();
    }
    int row = -1;
    if (current && playbackSnapshot_ && displayed_) {
        const auto &rows = turns_.rows();
        // Rows are matched by equal turns; if two turns are identical, the first is marked.
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].turn == *current) {
                row = int(i);
                break;
            }
    }
    // Scrolls just when the playing row changes, so repeated signals for the same turn do not pull
    // the reader back. A rebuild resets the playing row to -1, after which the row is revealed
    // again.
    const bool moved = row >= 0 && row != turns_.playingRow();
    turns_.setPlayingRow(row);
    if (moved) emit revealRow(row);
}
