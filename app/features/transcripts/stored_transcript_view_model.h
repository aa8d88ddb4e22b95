#pragma once

// The stored transcript view of one saved session: which version shows (original or cleaned),
// its turns as a list model (speaker, time, text, find highlights, the playing turn), the flat or
// cleaned text when there are no turns, the action column's buttons, find, timestamps and their
// seek, copy and download, the speaker roster with rename and merge, "Hear this speaker" and the
// labels-unavailable note. The QML view only lays these out.

#include "core/files/file_delivery_service.h"
#include "core/models/session_speaker_map.h"
#include "core/models/transcript_turn.h"
#include "core/transcript/transcript_find.h"
#include "features/history/ports.h"
#include "features/transcripts/stored_transcript_view_port.h"
#include "features/transcripts/transcript_find_state.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class SharedPlayerLease;

// One turn as the view lays it out. The searched (and copied) text of the turns is, per row, the
// separator (a blank line before every row but the first), `label` (name and ":" or name and " · "),
// `time`, a line break after either, then `text`.
struct StoredTranscriptRow {
    TranscriptTurn turn;
    bool hasSpeaker = false;
    QString label;
    QString time;  // empty when no time shows
    QRgb color = 0;
    int start = 0;  // offset of the label (or of the text without one) in the searched text
};

// The rows of `turns` and the searched text they make.
struct StoredTranscriptLayout {
    std::vector<StoredTranscriptRow> rows;
    QString text;
};
StoredTranscriptLayout layoutStoredTranscriptTurns(const TranscriptTurnList &turns, const TranscriptSpeakerLabels &speakers,
                                                   bool showTimestamps);

// Rich text of `text` (a piece of the searched text starting at `offset`) with the matches that fall
// in it marked: `current` strong, the others light. Empty when no match touches the piece.
QString highlightedPieceHtml(const QString &text, int offset, const QList<TextMatch> &matches, int current);

// The roster entries (one representative turn per canonical speaker, in order of first appearance).
TranscriptTurnList distinctSpeakerTurns(const TranscriptTurnList &turns, const SessionSpeakerMap &map);

// How many chips of `widths` fit on one line of `available` beside the overflow chip.
struct SpeakerRosterFit {
    bool overflows = false;
    int visibleCount = 0;
};
SpeakerRosterFit fitSpeakerRoster(const QList<double> &widths, double overflowChipWidth, double available);

class StoredTranscriptTurnsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        HasSpeakerRole = Qt::UserRole + 1,
        LabelRole,
        TimeRole,
        SeekableRole,
        ColorRole,
        TextRole,
        LabelHtmlRole,
        TextHtmlRole,
        PlayingRole,
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(std::vector<StoredTranscriptRow> rows, bool seekable);
    // Marks `matches` (of the searched text) in the rows they fall in; only changed rows notify.
    void setHighlights(const QList<TextMatch> &matches, int current);
    void setPlayingRow(int row);
    int playingRow() const { return playing_; }
    const std::vector<StoredTranscriptRow> &rows() const { return rows_; }
    QString labelHtml(int row) const { return html_.value(row).first; }
    QString textHtml(int row) const { return html_.value(row).second; }
    // The row holding the searched-text offset (the last row starting at or before it).
    int rowAt(int offset) const;

private:
    std::vector<StoredTranscriptRow> rows_;
    QHash<int, QPair<QString, QString>> html_;
    bool seekable_ = false;
    int playing_ = -1;
};

class StoredTranscriptViewModel : public StoredTranscriptView {
    Q_OBJECT
    Q_PROPERTY(StoredTranscriptTurnsModel *turns READ turns CONSTANT)
    Q_PROPERTY(TranscriptFindState *find READ find CONSTANT)
    // "turns", "plain" (the flat or the cleaned text) or "empty".
    Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY changed)
    Q_PROPERTY(QString plainText READ plainText NOTIFY changed)
    Q_PROPERTY(QString plainHtml READ plainHtml NOTIFY highlightsChanged)
    Q_PROPERTY(bool showingCleaned READ showingCleaned NOTIFY changed)
    Q_PROPERTY(bool hasCleaned READ hasCleaned NOTIFY changed)
    Q_PROPERTY(bool mayEdit READ mayEdit NOTIFY changed)
    Q_PROPERTY(bool editEnabled READ editEnabled NOTIFY changed)
    Q_PROPERTY(bool showCleanButton READ showCleanButton NOTIFY changed)
    Q_PROPERTY(bool hasDisplayText READ hasDisplayText NOTIFY changed)
    Q_PROPERTY(bool hasTimedTurns READ hasTimedTurns NOTIFY changed)
    Q_PROPERTY(bool showTimestamps READ showTimestamps NOTIFY changed)
    Q_PROPERTY(bool showSyncNotice READ showSyncNotice NOTIFY changed)
    Q_PROPERTY(bool labelsUnavailable READ labelsUnavailable NOTIFY changed)
    // The shown session's "id" and "firestore_id" (for the clean-up status of this session).
    Q_PROPERTY(QVariantMap sessionIds READ sessionIds NOTIFY changed)
    Q_PROPERTY(int currentMatchRow READ currentMatchRow NOTIFY highlightsChanged)
    // Roster: [{"label", "name", "color", "editable"}].
    Q_PROPERTY(QVariantList speakers READ speakers NOTIFY rosterChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY changed)
    Q_PROPERTY(bool rosterExpanded READ rosterExpanded NOTIFY rosterChanged)
    Q_PROPERTY(bool rosterOverflows READ rosterOverflows NOTIFY rosterChanged)
    Q_PROPERTY(int rosterVisibleCount READ rosterVisibleCount NOTIFY rosterChanged)
    Q_PROPERTY(int editingLabel READ editingLabel NOTIFY rosterChanged)
    Q_PROPERTY(QString editingName READ editingName NOTIFY rosterChanged)
    Q_PROPERTY(bool renameBusy READ renameBusy NOTIFY rosterChanged)
    // "", "invalidName", "duplicateName", "saveError".
    Q_PROPERTY(QString renameFeedback READ renameFeedback NOTIFY rosterChanged)
    Q_PROPERTY(QString renameFeedbackText READ renameFeedbackText NOTIFY rosterChanged)
    Q_PROPERTY(bool showRenameHint READ showRenameHint NOTIFY rosterChanged)
    // [{"label", "name"}] of the speakers the edited one may be merged into.
    Q_PROPERTY(QVariantList mergeTargets READ mergeTargets NOTIFY rosterChanged)
    Q_PROPERTY(bool canPlaySpeaker READ canPlaySpeaker NOTIFY rosterChanged)
    Q_PROPERTY(bool listeningToSpeaker READ listeningToSpeaker NOTIFY rosterChanged)
public:
    explicit StoredTranscriptViewModel(Host host, QObject *parent = nullptr);
    ~StoredTranscriptViewModel() override;

    void setInputs(Inputs inputs) override;
    const Inputs &inputs() const { return inputs_; }

    StoredTranscriptTurnsModel *turns() { return &turns_; }
    TranscriptFindState *find() { return &find_; }
    QString bodyKind() const;
    QString plainText() const { return plainText_; }
    QString plainHtml() const { return plainHtml_; }
    bool showingCleaned() const { return showCleaned_ && !cleanedText_.isEmpty(); }
    bool hasCleaned() const { return !cleanedText_.isEmpty(); }
    bool mayEdit() const;
    // The edit button works (the host decides whether editing is offered at all).
    bool editEnabled() const { return mayEdit() && !showingCleaned(); }
    bool showCleanButton() const { return !hasCleaned() && mayEdit(); }
    bool hasDisplayText() const;
    bool hasTimedTurns() const;
    bool showTimestamps() const;
    bool showSyncNotice() const { return inputs_.transcriptSyncError && !inputs_.readOnly; }
    bool labelsUnavailable() const { return labelsUnavailable_; }
    QVariantMap sessionIds() const;
    int currentMatchRow() const { return currentMatchRow_; }
    // The turns on screen (none while plain text shows).
    const std::optional<TranscriptTurnList> &displayedTurns() const { return displayed_; }
    const SessionSpeakerMap &speakerMap() const { return speakerMap_; }

    // The text Copy and Download use.
    QString displayedText() const;
    Q_INVOKABLE void copy();
    Q_INVOKABLE void download();
    Q_INVOKABLE void toggleVersion();
    Q_INVOKABLE void viewOriginal();
    Q_INVOKABLE void toggleTimestamps();
    // A tap on the time of row `row`.
    Q_INVOKABLE void seekToRow(int row);
    QCoro::Task<void> seekToRowTask(int row);

    // ---- roster
    QVariantList speakers() const;
    bool canRename() const;
    bool rosterExpanded() const { return rosterExpanded_; }
    bool rosterOverflows() const { return rosterOverflows_; }
    int rosterVisibleCount() const { return rosterVisibleCount_; }
    int editingLabel() const { return editingLabel_ ? int(*editingLabel_) : 0; }
    QString editingName() const { return editingName_; }
    bool renameBusy() const { return renameBusy_; }
    QString renameFeedback() const { return feedback_; }
    QString renameFeedbackText() const;
    bool showRenameHint() const;
    QVariantList mergeTargets() const;
    bool canPlaySpeaker() const;
    bool listeningToSpeaker() const;

    // The chips' laid-out widths, the overflow chip's and the row's width.
    Q_INVOKABLE void measureRoster(const QVariantList &widths, double overflowChipWidth, double available);
    Q_INVOKABLE void toggleRosterExpanded();
    Q_INVOKABLE void startRename(int label);
    Q_INVOKABLE void setEditingName(const QString &text);
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void submitRename();
    Q_INVOKABLE void mergeInto(int targetLabel);
    Q_INVOKABLE void toggleSpeakerPlayback();
    QCoro::Task<void> submitRenameTask();
    QCoro::Task<void> mergeIntoTask(int targetLabel);
    QCoro::Task<void> startSpeakerPlaybackTask();
    QCoro::Task<void> endSpeakerPlayback();

signals:
    void changed();
    void highlightsChanged();
    void rosterChanged();
    // The view scrolls row `row` into view (a find match or the playing turn).
    void revealRow(int row);
    // The name field takes the focus again (after feedback).
    void refocusName();

private:
    void rebuild();
    void refreshHighlights();
    void refreshLabelsNote();
    void discardEditor();
    std::optional<QString> sessionKey() const;
    QString shownName(const TranscriptTurn &turn) const;
    SpeakerLabelSet rosterLabels() const;
    TranscriptTurnList playableTurns() const;
    void handleSpeakerPlaybackChange();

    Host host_;
    Inputs inputs_;
    SessionRecord session_;  // inputs_.session, read once per change
    StoredTranscriptTurnsModel turns_;
    TranscriptFindState find_;
    SessionSpeakerMap speakerMap_;
    Json rawSpeakerMap_;
    bool showCleaned_ = false;
    QString cleanedText_;
    std::optional<TranscriptTurnList> displayed_;
    std::optional<TranscriptTurnList> fresh_;
    TranscriptTurnList rosterTurns_;
    QString plainText_;
    QString plainHtml_;
    QString searched_;
    int currentMatchRow_ = -1;
    bool labelsUnavailable_ = false;
    quint64 generation_ = 0;

    bool rosterExpanded_ = false;
    bool rosterOverflows_ = false;
    int rosterVisibleCount_ = -1;
    std::optional<qint64> editingLabel_;
    QString editingName_;
    QString nameAtEditStart_;
    bool editingHadMapName_ = false;
    bool renameBusy_ = false;
    QString feedback_;
    std::optional<QString> pendingDuplicate_;
    bool namesChanged_ = false;

    struct PlaybackSnapshot {
        bool showingCleaned = false;
        SessionSpeakerMap map;
        TranscriptTurnList turns;
    };
    std::shared_ptr<PlaybackSnapshot> playbackSnapshot_;
    std::shared_ptr<SharedPlayerLease> playbackLease_;
    QMetaObject::Connection playbackConnection_;
    QMetaObject::Connection timestampsConnection_;
    QMetaObject::Connection labelsConnection_;
};
