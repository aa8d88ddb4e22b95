#pragma once

#include "core/models/session_filter.h"
#include "core/models/user_onboarding_data.h"
#include "features/sessions/session_list_entries.h"
#include "features/sessions/session_list_model.h"
#include "features/sessions/transcript_screen_sources.h"
#include "runtime/user_data_resettable.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"
#include <qcoro/qcorotask.h>

class ClockTimer;
class SessionShareCountFollower;
namespace firebase {
class Firestore;
}

// The number of people the user shared one of their own sessions with, as the sharing service
// counts it.
class SessionShareCounts {
public:
    virtual ~SessionShareCounts() = default;
    // Follows the count of the session `identifier`: `onCount` hears each count until the answered
    // token (a child of `owner`) is deleted. None while no sharing service is there.
    virtual QObject *follow(const QString &identifier, QObject *owner, std::function<void(qint64)> onCount) = 0;
};

// The Sessions screen (page 1 of the main window) behind TranscriptScreen.qml: its own state
// (multi-select, the finish flash, the onboarding challenge of the empty state, the details key),
// the list entries as one model, the layout, paging and the reloads that follow a session running
// on another device. The session list, filter, sort, selection and loading flags stay the history
// store's; the live session and its finalization the session controller's.
class TranscriptScreen : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool isMultiSelectMode READ isMultiSelectMode NOTIFY selectionChanged)
    Q_PROPERTY(QStringList selectedSessionIds READ selectedSessionIds NOTIFY selectionChanged)
    // The identifier of the session whose tile glints after its finalization; "" for none.
    Q_PROPERTY(QString finishFlashKey READ finishFlashKey NOTIFY finishFlashKeyChanged)
    Q_PROPERTY(SessionListModel *entries READ entries CONSTANT)
    // "skeleton", "empty", "filteredEmpty" or "list".
    Q_PROPERTY(QString viewState READ viewState NOTIFY listChanged)
    // "split" (a selection on an extra-large window) or "list".
    Q_PROPERTY(QString layout READ layout NOTIFY layoutChanged)
    // The store's selected session ({} for none) and what its details view needs.
    Q_PROPERTY(QVariantMap selectedSession READ selectedSession NOTIFY selectedSessionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectedSessionChanged)
    // A teammate's shared session is open in the detail pane ("owner uid/session id" names it).
    Q_PROPERTY(bool teammateOpen READ teammateOpen NOTIFY teammateChanged)
    Q_PROPERTY(QString teammateKey READ teammateKey NOTIFY teammateChanged)
    // Under the list when the teammate shares were cut to the most recent and some are listed.
    Q_PROPERTY(QString teammateFooter READ teammateFooter NOTIFY teammateChanged)
    Q_PROPERTY(QString detailsKey READ detailsKey NOTIFY selectedSessionChanged)
    Q_PROPERTY(bool selectedIsLive READ selectedIsLive NOTIFY selectedSessionChanged)
    Q_PROPERTY(bool selectedHiddenByFilter READ selectedHiddenByFilter NOTIFY selectedSessionChanged)
    // The empty view's description (the onboarding challenge's text, else the fallback).
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY emptyDescriptionChanged)
    // The empty view's start hint as words and badges: a token equal to kStartHintMarker stands
    // for the start button's badge.
    Q_PROPERTY(QStringList startHintTokens READ startHintTokens CONSTANT)
    Q_PROPERTY(QString startHintMarker READ startHintMarker CONSTANT)
    // The same hint as one centred styled text (the markup Text.StyledText reads): the words
    // escaped, each marker the start button's badge.
    Q_PROPERTY(QString startHintHtml READ startHintHtml CONSTANT)
    // The split layout shows an empty view across its whole width instead of its two panes: no
    // session is loaded, listed or open and nothing runs, loads or imports.
    Q_PROPERTY(bool splitShowsEmpty READ splitShowsEmpty NOTIFY splitShowsEmptyChanged)
    // The filtered-empty view: more pages may hold matches ("No matches in loaded sessions").
    Q_PROPERTY(bool moreMatchesAvailable READ moreMatchesAvailable NOTIFY listChanged)
    Q_PROPERTY(QString filteredEmptyText READ filteredEmptyText NOTIFY listChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY listChanged)
    Q_PROPERTY(bool filterEmpty READ filterEmpty NOTIFY listChanged)
    // The number of sessions the top bars show, and whether it is only a lower bound.
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY listChanged)
    // The list shows at least one session of the user's own (not shared with them).
    Q_PROPERTY(bool showsOwnSession READ showsOwnSession NOTIFY listChanged)
    Q_PROPERTY(bool sessionCountIsLowerBound READ sessionCountIsLowerBound NOTIFY listChanged)
    // Bumped whenever a followed share count changes (shareCountOf reads the counts).
    Q_PROPERTY(int shareCountsRevision READ shareCountsRevision NOTIFY shareCountsChanged)
public:
    using Json = nlohmann::ordered_json;

    static constexpr int kDebounceMs = 500;
    static constexpr int kFinishFlashMs = 3000;
    // The estimate of one row's height when scrolling a selected session into view.
    static constexpr double kRowEstimate = 108;

    using Watchers = TranscriptScreenWatchers;

    // What the screen reads and drives: the App's sources (required), the teammate shares and the
    // share counts of the user's own sessions (none: no shares, no counts).
    struct Environment {
        explicit Environment(std::shared_ptr<TranscriptScreenSources> sources) : sources(std::move(sources)) {}
        std::shared_ptr<TranscriptScreenSources> sources;
        std::shared_ptr<sharing::TeammateShareList> teammateShares;
        std::shared_ptr<SessionShareCounts> shareCounts;
    };

    explicit TranscriptScreen(Environment environment, QObject *parent = nullptr);
    ~TranscriptScreen() override;

    QCoro::Task<void> resetUserData() override;

    bool isMultiSelectMode() const { return isMultiSelectMode_; }
    QStringList selectedSessionIds() const { return selectedSessionIds_; }
    QString finishFlashKey() const { return finishFlashKey_.value_or(QString()); }
    SessionListModel *entries() const { return model_; }
    QString viewState() const;
    QString layout() const;
    QVariantMap selectedSession() const;
    bool hasSelection() const;
    QString detailsKey() const { return detailsKey_; }
    QString teammateFooter() const;
    bool teammateOpen() const { return env_.teammateShares && env_.teammateShares->openKey().has_value(); }
    QString teammateKey() const {
        return env_.teammateShares ? env_.teammateShares->openKey().value_or(QString()) : QString();
    }
    bool selectedIsLive() const;
    bool selectedHiddenByFilter() const;
    QString emptyDescription() const;
    QStringList startHintTokens() const;
    QString startHintMarker() const { return startHintMarkerText(); }
    static QString startHintMarkerText() { return QStringLiteral("\u200B\u200B\u200B"); }
    // The hint split at its markers: the words (each with its following space) and a marker token
    // between every two pieces; empty pieces give no word.
    static QStringList startHintTokensOf(const QString &hint);
    QString startHintHtml() const;
    static QString startHintHtmlOf(const QString &hint, const QString &badgeSource);
    static QString startHintBadgeSource() { return QStringLiteral("qrc:/Rozi/assets/images/start-hint-badge.svg"); }
    bool splitShowsEmpty() const;
    // Whether a running session's tile shows its status as a button at its right end rather than as
    // a label above its text: the live tile on a card wider than 640 pixels with text scaled at most
    // 1.3 times, the tile of a session on another device on a card wider than 500 pixels.
    static bool statusButtonShown(bool liveHere, double cardWidth, double textScale);
    Q_INVOKABLE bool liveTileShowsStatusButton(bool liveHere, double cardWidth, double textScale) const {
        return statusButtonShown(liveHere, cardWidth, textScale);
    }
    std::optional<SpecificChallenge> onboardingChallenge() const { return onboardingChallenge_; }
    bool moreMatchesAvailable() const;
    QString filteredEmptyText() const;
    bool isLoadingMore() const;
    bool filterEmpty() const;
    int sessionCount() const;
    bool showsOwnSession() const;
    bool sessionCountIsLowerBound() const;
    const session_list::Composition &composition() const { return composition_; }

    // ---- multi-select
    // A long press: the mode turns on and the session becomes the first ticked one.
    // A tile of an own session follows its share count while it shows; shareCountOf answers the
    // last count, -1 while none has come.
    Q_INVOKABLE void followShareCount(const QString &identifier);
    Q_INVOKABLE void unfollowShareCount(const QString &identifier);
    Q_INVOKABLE int shareCountOf(const QString &identifier) const;
    int shareCountsRevision() const;
    Q_INVOKABLE void enterMultiSelect(QString identifier);
    Q_INVOKABLE void toggleMultiSelectMode();
    Q_INVOKABLE void toggleSessionSelection(QString identifier);
    // Leaves the mode and clears the ticks (nothing when already out with no ticks).
    Q_INVOKABLE void exitMultiSelect();

    // ---- taps
    // A stored tile's tap: ticks in selection mode, else opens it, or closes it when open.
    Q_INVOKABLE void tapSession(QString identifier);
    // The live or remote tile: opens that session.
    Q_INVOKABLE void openLiveSession();
    Q_INVOKABLE void openRemoteSession();
    Q_INVOKABLE void closeSelection();
    // The system back action (Escape, the mouse's back button) on the page: while a session or a
    // teammate share is open it closes that detail and the page stays (true); else the page may be
    // left (false).
    Q_INVOKABLE bool back();
    // The details have closed and their items are gone: the pages the allocator keeps free are
    // handed back to the system (on a worker thread).
    Q_INVOKABLE void releaseClosedDetails();
    Q_INVOKABLE void toggleDay(QString isoDay);
    Q_INVOKABLE void startSession();
    // The screen came on view: the first time for the signed-in account it reads the onboarding
    // challenge; a pending request to scroll to the selected session is served.
    Q_INVOKABLE void screenShown();

    // ---- list, paging and reloads
    // A scroll update of the list: loads the next page near the end of an unfiltered list.
    Q_INVOKABLE void listScrolled(double maxScrollExtent, double position);
    Q_INVOKABLE void loadMoreSessions();
    // Pull to refresh; `refreshFinished` follows.
    Q_INVOKABLE void refreshSessions();
    Q_INVOKABLE void clearSessionFilters();

    // The screen's state once the watched services have changed (the watchers call these).
    void refreshList();
    void onSelectionChanged();
    void onFinalizingKeyChanged();
    void onRemoteStateChanged();
    void onLayoutChanged();
    // Composes the list again when the local day is not the one its texts were made for ("Today",
    // "Yesterday", this year's headings), and aims the day timer at the next local midnight.
    void onDayMayHaveChanged();
    // Reads the onboarding record once (started by the constructor).
    QCoro::Task<void> loadOnboardingChallenge();

signals:
    void shareCountsChanged();
    void teammateChanged();
    void selectionChanged();
    void finishFlashKeyChanged();
    void listChanged();
    void layoutChanged();
    void selectedSessionChanged();
    void emptyDescriptionChanged();
    void splitShowsEmptyChanged();
    // Scroll the list to `offset` pixels (the view clamps it to its extent), animated.
    void scrollRequested(double offset);
    // The list now shows another filter or order: the view goes back to its top. Paging, deletions
    // and synced changes keep the view where it is.
    void listRestarted();
    void refreshFinished();

private:
    std::optional<Json> findSession(const QString &identifier) const;
    void remoteChangeDebounced(bool remote);
    void activeIdDebounced(std::optional<QString> id);
    void requestScrollTo(const Json &session);
    void scrollToSelectedSession(const Json &session);
    void updateDetailsKey();
    bool processing() const;
    void publishRows();
    void setFinishFlashKey(std::optional<QString> key);
    void setOnboardingChallenge(std::optional<SpecificChallenge> challenge);
    void maybeLoadOnboardingChallenge();
    void armDayTimer();

    TranscriptScreenSources &src() const { return *env_.sources; }
    Environment env_;
    SessionListModel *model_ = nullptr;
    SessionShareCountFollower *shareCounts_ = nullptr;  // the tiles' followed share counts
    session_list::Composition composition_;
    // A stored session's map as the list shows it, shared with the list's entries, and its tile
    // texts: a later pass keeps both while the store's map is unchanged, so that a new filter or
    // sort neither copies nor formats the sessions again.
    struct RowState {
        SessionListRow source;  // the store's entry the map was made from
        std::shared_ptr<const Json> map;
        // With the day in the time text [0] and without it [1], for `typeName` and the texts
        // generation they were made in.
        std::optional<session_list::TileTexts> texts[2];
        QString typeName[2];
        quint64 generation[2] = {0, 0};
    };
    std::shared_ptr<RowState> rowStateFor(const SessionListRow &row);
    const session_list::TileTexts &tileTextsOf(RowState &state, const QString &typeName, bool suppressInlineDate,
                                               const QDateTime &now, const session_list::TileLabels &labels);
    std::vector<std::shared_ptr<RowState>> rowStates_;   // the composed rows, in list order
    QHash<QString, std::shared_ptr<RowState>> rowCache_;  // by session identifier
    std::unique_ptr<session_list::DateFormats> formats_;
    // What every tile text depends on besides its session (the language, the labels, today).
    QString textsContext_;
    quint64 textsGeneration_ = 1;
    // The local day of each date text read (a year heading or a day group), dropped with the texts.
    QHash<QByteArray, std::optional<QDate>> dayCache_;
    bool isMultiSelectMode_ = false;
    QStringList selectedSessionIds_;
    std::optional<QString> lastFinalizingKey_;
    std::optional<QString> finishFlashKey_;
    ClockTimer *finishFlashTimer_ = nullptr;
    ClockTimer *remoteDebounce_ = nullptr;
    ClockTimer *activeIdDebounce_ = nullptr;
    // Fires at the next local midnight; re-armed on each day change.
    ClockTimer *dayTimer_ = nullptr;
    // The local day the list was last composed for.
    QDate composedDay_;
    bool lastRemote_ = false;
    std::optional<QString> lastActiveId_;
    std::optional<QString> lastScrolledSessionId_;
    QString detailsKeySessionId_;
    QString detailsKey_;
    QString lastLayout_;
    std::optional<SpecificChallenge> onboardingChallenge_;
    bool viewShown_ = false;
    bool challengeRead_ = false;
    bool hadSelection_ = false;
    // The filter and order of the last list pass, to tell a new list from a changed one.
    std::optional<std::pair<SessionFilter, SessionSortType>> lastOrder_;
};
