/*
 * Collects the inputs QML sets into one save object when the component completes, then carries the
 * screen's edits to it and its state back as properties and signals. Before that there is no save
 * object, so the turn calls do nothing and the row queries answer empty; afterwards the input
 * setters do nothing. In turn mode, selection and row edits go to the turn edit owned by the save,
 * then through rowsEdited, which updates the unsaved-changes state before QML reads the rows
 * again. Typed speaker names are held here for display and in the save for writing. Saving is a
 * coroutine that can outlive the editor, so it checks for the editor before reporting.
 */
#include "features/transcripts/transcript_edit_qml.h"

#include "core/transcript/transcript_display.h"
#include "features/settings/ports.h"
#include "features/transcripts/transcript_view_services.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QPointer>
#include <QRegularExpression>

#include <array>
#include <set>

// Labels start at 1, so 1 and 7 both get index 0. The added 6 is there because a C++ remainder
// keeps its sign: label 0 gives -1 % 6 = -1, which becomes 5 and not a negative array index.
QString TranscriptEditor::speakerColor(qint64 label) {
    static const std::array<const char *, 6> palette{"#3D6E8F", "#5C7F5A", "#B4652A", "#6B5B8A", "#A34D43", "#3F7F7A"};
    const qint64 index = ((label - 1) % 6 + 6) % 6;
    return QString::fromLatin1(palette[std::size_t(index)]);
}

TranscriptEditor::TranscriptEditor(QObject *parent) : QObject(parent) {
    connect(&find_, &TextFindPanel::changed, this, &TranscriptEditor::findChanged);
    // The match is read from the panel when the request arrives; -1, -1 stands for no current
    // match.
    connect(&find_, &TextFindPanel::selectionRequested, this, [this] {
        if (const auto match = find_.current()) emit selectRequested(match->start, match->end);
        else emit selectRequested(-1, -1);
    });
}

TranscriptEditor::~TranscriptEditor() = default;

// Like the other input setters, this ignores writes after completion: the save has its own copy of
// the inputs by then, so a later value would change the property without reaching the save.
void TranscriptEditor::setTranscript(const QString &value) {
    if (complete_ || value == transcript_) return;
    transcript_ = value;
    emit inputsChanged();
}
void TranscriptEditor::setLocalId(const QVariant &value) {
    if (complete_ || value == localId_) return;
    localId_ = value;
    emit inputsChanged();
}
void TranscriptEditor::setCloudId(const QString &value) {
    if (complete_ || value == cloudId_) return;
    cloudId_ = value;
    emit inputsChanged();
}
void TranscriptEditor::setTranscriptSegments(const QString &value) {
    if (complete_ || value == segments_) return;
    segments_ = value;
    emit inputsChanged();
}
void TranscriptEditor::setSpeakerMap(const QVariant &value) {
    if (complete_ || value == speakerMap_) return;
    speakerMap_ = value;
    emit inputsChanged();
}

void TranscriptEditor::componentComplete() {
    complete_ = true;
    TranscriptEditSave::Inputs inputs;
    inputs.transcript = transcript_;
    bool ok = false;
    // Going through text accepts the id as a number or as a numeric string. Anything else leaves
    // the session id unset, and the save then addresses the session by its cloud id.
    const qint64 local = localId_.toString().toLongLong(&ok);
    if (ok && localId_.isValid() && !localId_.isNull()) inputs.sessionId = local;
    if (!cloudId_.trimmed().isEmpty()) inputs.firestoreId = cloudId_;
    if (!segments_.isEmpty()) inputs.transcriptSegments = segments_;
    if (speakerMap_.isValid() && !speakerMap_.isNull()) {
        // A map that fails to decode must not stop the edit from opening: the error is logged,
        // decodedMap_ stays empty and the turns fall back to their own labels.
        try {
            decodedMap_ = SessionSpeakerMap::tryDecode(JsonVariant::fromVariant(speakerMap_));
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[TranscriptEdit] The speaker map does not decode"), QString::fromUtf8(e.what()));
        }
    }
    // The decoded map is needed twice: here for the shown names and for checking typed ones, and
    // in the save as the base of the corrected map.
    inputs.speakerMap = decodedMap_;
    text_ = transcript_;
    // The save decides flat or turn mode in its constructor, so every input has to be in place
    // before this line.
    save_ = std::make_unique<TranscriptEditSave>(std::move(inputs), &TranscriptViewServices::namedWriter(),
                                                 &TranscriptViewServices::namedMarker());
    connect(save_.get(), &TranscriptEditSave::changed, this, &TranscriptEditor::changed);
    // Both signals are needed: the first makes ready and turnMode readable, the second makes QML
    // fetch the rows, which were empty while save_ was null.
    emit changed();
    emit rowsChanged();
}

// ---- flat mode

void TranscriptEditor::textEdited(const QString &text) {
    // The find panel searches this copy, so it has to follow every edit for match positions to fit
    // the text on screen.
    text_ = text;
    if (save_) save_->setText(text);
}

void TranscriptEditor::find(const QString &query) { find_.find(text_, query); }

// ---- turn mode

QString TranscriptEditor::nameFor(const TranscriptTurn &turn) const {
    // Speaker ids count from 0 and labels from 1, so id 0 is label 1. The map may fold several
    // labels into one canonical label, and typed names are looked up by that one, so merged
    // speakers share a name. A typed name wins over the map's.
    const qint64 label = turn.speakerId + 1;
    const qint64 canonical = decodedMap_ ? decodedMap_->canonicalLabelNumber(label) : label;
    if (const auto it = names_.find(canonical); it != names_.end() && !it->second.trimmed().isEmpty()) return it->second.trimmed();
    const TranscriptSpeakerLabels labels = decodedMap_ ? decodedMap_->toTranscriptLabels() : TranscriptSpeakerLabels::empty();
    const QString resolved = resolveTranscriptTurnLabel(turn, labels);
    // A turn without a name shows its label's placeholder.
    return resolved.trimmed().isEmpty() ? QStringLiteral("Speaker %1").arg(canonical) : resolved;
}

QVariantList TranscriptEditor::rows() const {
    QVariantList out;
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit) return out;
    const QList<int> selected = edit->selectedIds();
    for (const TranscriptTurnEdit::Row &row : edit->rows()) {
        // Timing gaps and turns without a speaker id get label -1 and an empty name and colour.
        const bool speaker = row.turn.speakerId >= 0 && !row.turn.isTimingGap;
        const qint64 label = speaker ? (decodedMap_ ? decodedMap_->canonicalLabelNumber(row.turn.speakerId + 1) : row.turn.speakerId + 1) : -1;
        out << QVariantMap{{QStringLiteral("id"), row.id},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("speaker"), speaker ? nameFor(row.turn) : QString()},
                           {QStringLiteral("color"), speaker ? speakerColor(label) : QString()},
                           {QStringLiteral("time"), hasTimedTranscriptTurn(row.turn) ? formatTranscriptTimestamp(row.turn.startTime) : QString()},
                           {QStringLiteral("text"), row.turn.text},
                           {QStringLiteral("selected"), selected.contains(row.id)},
                           {QStringLiteral("gap"), row.turn.isTimingGap},
                           {QStringLiteral("splitNew"), row.id == splitNewRowId_},
                           {QStringLiteral("canSplit"), !edit->wordStarts(row.id).isEmpty()}};
    }
    return out;
}

int TranscriptEditor::selectedCount() const {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    return edit ? int(edit->selectedIds().size()) : 0;
}

QString TranscriptEditor::selectionText() const {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit || edit->selectedIds().isEmpty()) return {};
    return LocalizationManager::currentOrEnglish().transcriptTurnsSelected(edit->selectedIds().size(), edit->selectedSpeakerCount());
}

QString TranscriptEditor::deleteText() const {
    // With nothing selected the text still counts one turn, so the wording never says zero.
    return LocalizationManager::currentOrEnglish().transcriptDeleteTurns(std::max(1, selectedCount()));
}

QString TranscriptEditor::undoText() const {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit || !edit->canUndo()) return {};
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // The turn edit knows whether a step can be undone, while undoKind_ remembers which edit made
    // it. Each edit that creates an undo step must therefore set undoKind_, or the text describes
    // the previous one.
    switch (undoKind_) {
    case UndoKind::Speaker: return t.transcriptSpeakerChanged(speakerChangeCount_);
    case UndoKind::Split: return t.transcriptTurnSplit();
    case UndoKind::Delete: break;
    }
    return t.transcriptRemovedTurns(edit->removedCount());
}

QVariantList TranscriptEditor::speakerChoices() const {
    QVariantList out;
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit) return out;
    for (const auto &choice : edit->speakerChoices()) {
        // A name typed in this edit is not in the turn edit's choices yet, so it replaces the
        // listed name here, as it does in nameFor.
        const auto typed = names_.find(choice.label);
        const QString name = typed != names_.end() && !typed->second.trimmed().isEmpty() ? typed->second.trimmed() : choice.name;
        out << QVariantMap{{QStringLiteral("label"), choice.label},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("color"), speakerColor(choice.label)}};
    }
    return out;
}

// Common end of the row changes. The picker closes first, as its offsets belong to the old text;
// the save then compares the rows before QML is told to read them. A caller that wants the picker
// open must set splittingRowId_ after this call.
void TranscriptEditor::rowsEdited() {
    splittingRowId_ = -1;
    if (save_) save_->rowsChanged();
    emit rowsChanged();
}

void TranscriptEditor::toggleRow(int id, bool shift) {
    if (TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr) {
        // A new selection ends the highlight of the row made by the last split.
        splitNewRowId_ = -1;
        edit->toggle(id, shift);
        rowsEdited();
    }
}

void TranscriptEditor::selectThrough(int id, bool below) {
    if (TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr) {
        splitNewRowId_ = -1;
        edit->selectThrough(id, below);
        rowsEdited();
    }
}

void TranscriptEditor::cancelSelection() {
    if (TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr) {
        edit->cancelSelection();
        rowsEdited();
    }
}

void TranscriptEditor::updateText(int id, const QString &text) {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    // Content edits are refused while a save runs, because its result was built from the rows as
    // they stood and a later edit would not be in it. Selection changes stay allowed.
    if (!edit || save_->isSaving()) return;
    edit->updateText(id, text);
    // The field keeps its own text: only the save state follows.
    save_->rowsChanged();
}

bool TranscriptEditor::canSplitAt(int id, int offset) const {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    return edit && edit->canSplit(id, offset);
}

bool TranscriptEditor::splitAt(int id, int offset) {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit || save_->isSaving() || !edit->canSplit(id, offset)) return false;
    // Success is judged by comparing the rows before and after. The first half keeps the id, so
    // the new half is the row right behind it; if the count did not grow, splitNewRowId_ stays -1
    // and the answer is false.
    const QList<TranscriptTurnEdit::Row> before = edit->rows();
    edit->split(id, offset);
    const QList<TranscriptTurnEdit::Row> after = edit->rows();
    splitNewRowId_ = -1;
    if (after.size() > before.size()) {
        for (int i = 0; i + 1 < after.size(); ++i)
            if (after[i].id == id) splitNewRowId_ = after[i + 1].id;
        undoKind_ = UndoKind::Split;
    }
    rowsEdited();
    return splitNewRowId_ >= 0;
}

void TranscriptEditor::startSplit(int id, int caret) {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit || save_->isSaving() || edit->wordStarts(id).isEmpty()) return;
    // A caret at a place that can be split needs no picker. Otherwise the call goes on to open one
    // for the same row.
    if (caret >= 0 && edit->canSplit(id, caret)) {
        splitAt(id, caret);
        return;
    }
    edit->cancelSelection();
    splitNewRowId_ = -1;
    // This has to come before splittingRowId_ is set, since rowsEdited resets it to -1. The second
    // rowsChanged then shows the open picker.
    rowsEdited();
    splittingRowId_ = id;
    emit rowsChanged();
}

void TranscriptEditor::cancelSplit() {
    if (splittingRowId_ < 0) return;
    splittingRowId_ = -1;
    emit rowsChanged();
}

QVariantList TranscriptEditor::splitPieces(int id) const {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit) return {};
    for (const TranscriptTurnEdit::Row &row : edit->rows())
        if (row.id == id) return splitPickerPieces(row.turn.text, edit->wordStarts(id));
    return {};
}

// Cuts the text at the word starts and keeps offsets into the original text, so a picked word's
// offset can be used for a split. For "Hi there\n\nBob" with starts 3 and 10 the bounds are 0, 3,
// 10: "Hi " at 0 is not pickable, "there" at 3 is, two breaks follow, then "Bob" at 10. The starts
// must ascend.
QVariantList splitPickerPieces(const QString &text, const QList<int> &wordStarts) {
    QList<int> bounds{0};
    // Bound 0 is already in the list, and a start at or past the end would leave an empty piece,
    // so both are dropped.
    for (int start : wordStarts)
        if (start > 0 && start < text.size()) bounds << start;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QVariantList out;
    for (qsizetype k = 0; k < bounds.size(); ++k) {
        const int from = bounds[k];
        const int to = k + 1 < bounds.size() ? bounds[k + 1] : int(text.size());
        // Skips empty pieces, as from a repeated start; an empty text therefore gives an empty
        // list.
        if (to <= from) continue;
        const QStringList lines = text.mid(from, to - from).split(u'\n');
        QString word = lines.front();
        word.replace(spaces, QStringLiteral(" "));
        out << QVariantMap{{QStringLiteral("kind"), QStringLiteral("word")},
                           {QStringLiteral("text"), word},
                           {QStringLiteral("offset"), from},
                           {QStringLiteral("pickable"), k > 0}};
        for (qsizetype i = 1; i < lines.size(); ++i) {
            out << QVariantMap{{QStringLiteral("kind"), QStringLiteral("break")}};
            if (!lines[i].trimmed().isEmpty())
                out << QVariantMap{{QStringLiteral("kind"), QStringLiteral("text")}, {QStringLiteral("text"), lines[i]}};
        }
    }
    return out;
}

int TranscriptEditor::assignSpeaker(int id, int label) {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit || save_->isSaving()) return -1;
    QList<int> ids;
    if (id >= 0) ids << id;
    else ids = edit->selectedIds();
    // Only rows that can have a speaker count. Checking this before addSpeaker keeps a selection
    // of nothing but timing gaps from creating a speaker nobody uses; the count also feeds the
    // undo text.
    int targets = 0;
    for (const auto &row : edit->rows())
        if (ids.contains(row.id) && !row.turn.isTimingGap) ++targets;
    if (targets == 0) return -1;
    const qint64 chosen = label == 0 ? edit->addSpeaker() : qint64(label);
    edit->assignSpeaker(ids, chosen);
    undoKind_ = UndoKind::Speaker;
    speakerChangeCount_ = targets;
    splitNewRowId_ = -1;
    rowsEdited();
    return int(chosen);
}

bool TranscriptEditor::commitName(int label, const QString &name) {
    if (!save_) return false;
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) {
        // A trial run: the update is applied to a copy of the map and the result thrown away, just
        // to see whether the name is accepted. Without it a bad name would only surface as a
        // failed save.
        try {
            const SpeakerMapTime now = std::chrono::time_point_cast<std::chrono::microseconds>(
                SpeakerMapTime(std::chrono::milliseconds(Clock::instance().now().toMSecsSinceEpoch())));
            (void)decodedMap_.value_or(SessionSpeakerMap()).apply(SpeakerMapUpdate::userReaffirm({{label, trimmed}}, now, {label}));
        } catch (const SpeakerMapFormatError &) {
            if (!nameInvalid_) {
                nameInvalid_ = true;
                emit nameInvalidChanged();
            }
            return false;
        }
    }
    if (trimmed.isEmpty()) names_.erase(label);
    else names_[label] = trimmed;
    // An empty name is passed on too, so that it overwrites one typed earlier for the label; the
    // save skips empty names.
    save_->setNewSpeakerName(label, trimmed);
    clearNameInvalid();
    emit rowsChanged();
    return true;
}

void TranscriptEditor::openHelp() {
    // Without a localization manager the locale is empty.
    const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
    help_links::openArticle(this, locale, HelpArticle::editingTranscripts);
}

void TranscriptEditor::reportInvalidName() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    (void)ToastService::showError(t.error(), ToastService::described(t.speakerNameInvalidError()));
}

void TranscriptEditor::clearNameInvalid() {
    if (!nameInvalid_) return;
    nameInvalid_ = false;
    emit nameInvalidChanged();
}

void TranscriptEditor::deleteSelected() {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit || save_->isSaving() || edit->selectedIds().isEmpty()) return;
    edit->deleteSelected();
    undoKind_ = UndoKind::Delete;
    splitNewRowId_ = -1;
    rowsEdited();
}

void TranscriptEditor::undo() {
    TranscriptTurnEdit *edit = save_ ? save_->turnEdit() : nullptr;
    if (!edit || save_->isSaving() || !edit->canUndo()) return;
    edit->undo();
    // The row made by a split may be gone after the undo, so its highlight must not stay.
    splitNewRowId_ = -1;
    rowsEdited();
}

// ---- save

void TranscriptEditor::save() {
    // The editor is handed over as a coroutine parameter, not a lambda capture: parameters are
    // copied into the coroutine's frame, while captures would die with the lambda at the first
    // suspension.
    QPointer self(this);
    fireAndForget([](QPointer<TranscriptEditor> editor) -> QCoro::Task<void> {
        if (!editor) co_return;
        const std::optional<QVariantMap> result = co_await editor->saveEdit();
        if (editor && result) emit editor->saved(*result);
    }(self), QStringLiteral("[TranscriptEdit] Save failed"));
}

QCoro::Task<std::optional<QVariantMap>> TranscriptEditor::saveEdit() {
    if (!save_) co_return std::nullopt;
    QPointer self(this);
    QPointer<TranscriptEditSave> save = save_.get();
    const TranscriptEditSave::Result result = co_await save->save();
    // The screen may have closed during the write, taking the editor and its save along. Both are
    // checked before the result is used, and any outcome but Saved gives no result, so the saved
    // signal is not sent.
    if (!self || !save || result.outcome != TranscriptEditSave::Outcome::Saved) co_return std::nullopt;
    // A flat save answers with the plain text. It wrote an empty segment list, so the result
    // reports the same and no speaker map.
    if (const auto *text = std::get_if<QString>(&result.value)) {
        co_return QVariantMap{{QStringLiteral("turns"), false},
                              {QStringLiteral("transcript"), *text},
                              {QStringLiteral("transcriptSegments"), QStringLiteral("[]")},
                              {QStringLiteral("speakerMap"), QVariant()},
                              {QStringLiteral("removedTurnCount"), 0},
                              {QStringLiteral("speakersChanged"), false}};
    }
    if (const auto *turns = std::get_if<TranscriptTurnEditResult>(&result.value)) {
        // The map is dumped as compact JSON, with invalid UTF-8 replaced, as the strict default
        // would throw after the save had already succeeded.
        co_return QVariantMap{{QStringLiteral("turns"), true},
                              {QStringLiteral("transcript"), turns->transcript},
                              {QStringLiteral("transcriptSegments"), turns->transcriptSegments},
                              {QStringLiteral("speakerMap"), turns->speakerMap ? QVariant(QString::fromStdString(turns->speakerMap->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)))
                                                                                 : QVariant()},
                              {QStringLiteral("removedTurnCount"), turns->removedTurnCount},
                              {QStringLiteral("speakersChanged"), turns->speakerLabelsChanged || turns->speakerReassigned}};
    }
    co_return std::nullopt;
}
