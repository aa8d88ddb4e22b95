#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/meeting_ai/meeting_summary_ports.h"

// Recap generations of one session may overlap (the finalize job's, then one or more made on
// request on a details screen). Grants numbered from a counter decide which of them may show a
// draft and which may store its result: a later grant for the same key makes the earlier one stale,
// and a stale holder can neither update, finish nor commit. Main thread only; nothing waits or locks.

// The draft key a screen names a session by: its cloud id, else its local id as text, else empty.
QString sessionRecapDraftKey(const QString &firestoreId, const std::optional<qint64> &localId);

// One grant to show a streaming recap draft under a key.
struct RecapDraftLease {
    QString key;
    quint64 number = 0;
    bool operator==(const RecapDraftLease &) const = default;
};

// The background recap drafts of finished sessions, one per draft key, while their recaps stream
// in. A newer lease of a key makes the older ones inert: they can neither update nor finish the
// draft.
class RecapDraftRegistry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap drafts READ drafts NOTIFY draftsChanged)
public:
    using QObject::QObject;

    // The processing key when not empty, else the cloud id when there is one, else the local id
    // as text (empty when none of them is there).
    static QString resolveRecapDraftKey(const std::optional<QString> &firestoreId, const QString &processingKey,
                                        const std::optional<qint64> &sessionId);

    // Throws std::invalid_argument ("key: must not be empty") for an empty key. The draft exists at
    // once, as an empty text.
    RecapDraftLease begin(const QString &key);
    // None when the resolved key is empty.
    std::optional<RecapDraftLease> beginResolved(const std::optional<QString> &firestoreId, const QString &processingKey,
                                                 const std::optional<qint64> &sessionId);
    bool update(const RecapDraftLease &lease, const QString &text);
    bool finish(const RecapDraftLease &lease);
    void clear();
    bool isLatest(const RecapDraftLease &lease) const;

    std::optional<QString> draft(const QString &key) const;
    QVariantMap drafts() const;

signals:
    void draftsChanged();

private:
    QHash<QString, QString> drafts_;
    QHash<QString, quint64> latest_;
    quint64 counter_ = 0;
};

// One grant to show the manual draft of a details screen.
struct ManualRecapDraftLease {
    QString key;
    quint64 number = 0;
    bool operator==(const ManualRecapDraftLease &) const = default;
};

// The one manual recap draft of a details screen: any later grant makes the earlier one stale.
class ManualRecapDraftOwner : public QObject {
    Q_OBJECT
    // The draft text, or null when no manual generation shows one.
    Q_PROPERTY(QVariant draft READ draftValue NOTIFY draftChanged)
public:
    using QObject::QObject;

    // Makes the new lease current; the draft exists at once, as an empty text.
    ManualRecapDraftLease begin(const QString &key);
    // True, and the draft replaced, only for the current lease.
    bool update(const ManualRecapDraftLease &lease, const QString &text);
    // True for the current lease; then there is none and the draft is null.
    bool finish(const ManualRecapDraftLease &lease);
    // Makes every lease given so far stale and hides the draft at once.
    void invalidate();
    bool isActiveFor(const QString &key) const;
    // On the screen's disposal: invalidates, and no later grant shows a draft.
    void close();
    bool isClosed() const { return closed_; }

    const std::optional<QString> &draft() const { return draft_; }
    QVariant draftValue() const { return draft_ ? QVariant(*draft_) : QVariant(); }

signals:
    void draftChanged();

private:
    bool owns(const ManualRecapDraftLease &lease) const;
    void setDraft(std::optional<QString> text);

    std::optional<QString> draft_;
    std::optional<ManualRecapDraftLease> current_;
    quint64 counter_ = 0;
    bool closed_ = false;
};

// One grant to store the result of a manual regeneration.
struct ManualRecapCommitToken {
    QString key;
    quint64 number = 0;
    bool operator==(const ManualRecapCommitToken &) const = default;
};

// The commit tokens of a details screen: only the newest manual generation of a session stores
// its result. A token made stale by a newer one stays stale, even after the newer one finished.
class ManualRecapCommitTracker {
public:
    ManualRecapCommitToken begin(const QString &key);
    bool isLatest(const ManualRecapCommitToken &token) const;
    // True for the latest token of its key; then the key's entry goes.
    bool finish(const ManualRecapCommitToken &token);

private:
    QHash<QString, quint64> latest_;
    quint64 counter_ = 0;
};

enum class RecapPresentationSource { manualDraft, backgroundDraft, persisted };

// The recap a screen shows and where it comes from.
struct SessionRecapPresentation {
    QString recap;
    RecapPresentationSource source = RecapPresentationSource::persisted;
    bool operator==(const SessionRecapPresentation &) const = default;
};

// The screen's manual draft when its owner is active for the key, else the key's background
// draft, else the stored recap. Either source may be absent.
SessionRecapPresentation resolveSessionRecapPresentation(const QString &key, const QString &persistedRecap,
                                                         const RecapDraftRegistry *backgroundDrafts,
                                                         const ManualRecapDraftOwner *manualDrafts = nullptr);

// Commits a manual result only while its token is the latest: `store` (false: discarded) runs only
// then, and `apply` (the result on the shown session) only while the token is still the latest
// after storing. True when the result was stored.
// `stillLatest` asks the token's tracker (false once the screen is gone).
QCoro::Task<bool> commitLatestManualRecapResult(std::function<bool()> stillLatest, std::function<QCoro::Task<bool>()> store,
                                                std::function<void()> apply);

// The manual recap regenerations of one details screen: its draft owner and commit tracker, and the
// session it shows now. Every path finishes the generation's token and lease.
class ManualRecapRegeneration : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        stored,      // the newest generation's result is stored and applied
        superseded,  // a newer generation began meanwhile (or the screen closed): nothing stored
        discarded,   // the team artefact was discarded
        failed,      // the generation gave the failure summary: nothing stored
        accountChanged,  // the account the run began for is no longer signed in: nothing stored
    };
    struct Environment {
        std::function<QCoro::Task<nlohmann::ordered_json>(MeetingSummaryRequest request)> generate;
        // Stores title and recap of a session (its local id, or cloud id as text); false: discarded.
        std::function<QCoro::Task<bool>(QVariant sessionId, QString recap, std::optional<QString> title)> save;
        // The draft key of the session the screen shows now; unset: the key given to setShownKey.
        std::function<QString()> shownKey;
    };
    // What one regeneration asks of its caller beyond the request; every member may be unset.
    struct Hooks {
        // The draft key the run goes by (the one the screen names the session by); unset: the one
        // of the request's ids.
        std::optional<QString> draftKey;
        // The stored result (and the recap and title stored) while the screen still shows its session.
        std::function<void(const nlohmann::ordered_json &result, const QString &recap, const std::optional<QString> &title)> apply;
        // False once the account the run began for is gone: checked after the generation and
        // before storing and applying.
        std::function<bool()> sameAccount;
        // The title to store for a result; unset: the result's own, none when empty (the stored one stays).
        std::function<std::optional<QString>(const nlohmann::ordered_json &result)> title;
        // The run's own store (false: discarded); unset: the screen's.
        std::function<QCoro::Task<bool>(QVariant sessionId, QString recap, std::optional<QString> title)> save;
    };
    struct Result {
        Outcome outcome = Outcome::superseded;
        nlohmann::ordered_json answer;  // the generation's answer (the failure summary when failed)
    };

    explicit ManualRecapRegeneration(Environment environment, QObject *parent = nullptr);
    ~ManualRecapRegeneration() override;

    ManualRecapDraftOwner *drafts() { return &drafts_; }
    const ManualRecapDraftOwner *drafts() const { return &drafts_; }
    const ManualRecapCommitTracker &commits() const { return commits_; }

    // The draft key of the session the screen shows; partials of another key's generation stop
    // reaching the draft.
    void setShownKey(const QString &key) { shownKey_ = key; }
    QString shownKey() const { return env_.shownKey ? env_.shownKey() : shownKey_; }

    // Regenerates the recap of the shown session from `request` (its cloud and local ids name the
    // session); `apply` gets the stored result when it is still the newest and the screen still
    // shows that session.
    QCoro::Task<Outcome> regenerate(MeetingSummaryRequest request, std::function<void(nlohmann::ordered_json result)> apply);
    // The same with the caller's account check, title choice and apply; throws what the generation
    // or the store throws.
    QCoro::Task<Result> regenerateWith(MeetingSummaryRequest request, Hooks hooks);

private:
    Environment env_;
    ManualRecapDraftOwner drafts_;
    ManualRecapCommitTracker commits_;
    QString shownKey_;
};
