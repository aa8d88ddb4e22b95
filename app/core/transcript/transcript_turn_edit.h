#pragma once

// The editing model behind the turn-by-turn transcript editor: rows of displayed turns with the
// stored segments they stand for, selection, text edits, splits, speaker moves, deletes, one undo
// step, and the result to save. Rows the user did not touch give back their segments unchanged.
#include "core/models/transcript_speaker_labels.h"
#include "core/models/transcript_turn.h"

#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <map>
#include <set>

// The turns of stored segments when they can be edited turn by turn; nullopt otherwise.
std::optional<TranscriptTurnList> editableTranscriptTurns(const std::optional<QString> &segmentsJson);

class TranscriptTurnEditResult {
public:
    QString transcript;
    QString transcriptSegments;
    int removedTurnCount = 0;
    std::optional<QString> sourceSegments;
    bool speakerLabelsChanged = false;
    QList<qint64> addedSpeakerLabels;
    bool hasSplits = false;
    bool speakerReassigned = false;
    // The stored form of the corrected speaker map; absent from buildResult.
    std::optional<nlohmann::ordered_json> speakerMap;

    // Both fields within the field limit and their sum within the combined limit.
    bool fitsFirestore() const;
    TranscriptTurnEditResult withSpeakerCorrectionMap(nlohmann::ordered_json map) const;
};

class TranscriptTurnEdit {
public:
    struct Row {
        int id;
        TranscriptTurn turn;
    };
    struct SpeakerChoice {
        qint64 label;
        QString name;
    };

    TranscriptTurnEdit(const TranscriptTurnList &turns, std::optional<TranscriptSpeakerLabels> speakerMap,
                       std::optional<QString> segmentsJson);

    QList<Row> rows() const;
    QList<int> selectedIds() const { return selection_; }
    int selectedSpeakerCount() const;
    QList<SpeakerChoice> speakerChoices() const;
    QList<int> wordStarts(int id) const;
    bool canSplit(int id, int offset) const;
    bool canUndo() const { return undo_.has_value(); }
    int removedCount() const { return removedCount_; }
    int deletedTurnCount() const;
    bool rowsHaveChanges() const;

    void toggle(int id, bool shift = false);
    void selectThrough(int id, bool below);
    void cancelSelection();
    void updateText(int id, const QString &text);
    void split(int id, int offset);
    void assignSpeaker(const QList<int> &ids, qint64 label);
    qint64 addSpeaker();
    void deleteSelected();
    void undo();
    TranscriptTurnEditResult buildResult() const;

private:
    using Fragments = std::shared_ptr<const TranscriptSegmentMaps>;
    struct DraftRow {
        int id = 0;
        TranscriptTurn turn;
        Fragments fragments;
        QString initialText;
        qint64 initialSpeakerId = -1;
        bool isSplitPart = false;

        bool hasTextEdit() const { return turn.text != initialText; }
        TranscriptSegmentMaps effectiveFragments() const;
    };
    struct UndoStep {
        int deletedCount;
        QList<DraftRow> rows;
    };

    qsizetype indexOf(int id) const;
    void select(int id);
    std::optional<qint64> canonicalLabel(const DraftRow &row) const;
    bool hasOriginalFragments(const DraftRow &row) const;
    static bool omitFromSave(const DraftRow &row);
    void remember(int removedCount = 0);
    DraftRow withSpeaker(const DraftRow &row, qint64 speakerId, const QString &name) const;
    DraftRow splitPart(const DraftRow &row, int id, const QString &text, TranscriptSegmentMaps fragments) const;

    QList<DraftRow> rows_;
    std::map<int, DraftRow> initialRows_;
    std::optional<QString> sourceSegments_;
    TranscriptSpeakerLabels speakerMap_;
    std::optional<UndoStep> undo_;
    int removedCount_ = 0;
    std::set<qint64> addedLabels_;
    qint64 highestLabel_ = 0;
    int nextId_ = 0;
    int deletedCount_ = 0;
    // The selection in the order rows were selected, and the same ids for lookups.
    QList<int> selection_;
    QSet<int> selected_;
    std::optional<int> anchor_;
};
