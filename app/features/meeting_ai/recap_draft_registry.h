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

#include "features/meeting_ai/recap_draft_ports.h"

// Recap generations of one session may overlap (the finalize job's, then one or more made on
// request on a details screen). Grants numbered from a counter decide which of them may show a
// draft and which may store its result: a later grant for the same key makes the earlier one stale,
// and a stale holder can neither update, finish nor commit. Main thread only; nothing waits or locks.

// The background recap drafts of finished sessions, one per draft key, while their recaps stream
// in. A newer lease of a key makes the older ones inert: they can neither update nor finish the
// draft.
class RecapDraftRegistry : public RecapDraftBoard {
    Q_OBJECT
public:
    using RecapDraftBoard::RecapDraftBoard;

    // The processing key when not empty, else the cloud id when there is one, else the local id
    // as text (empty when none of them is there).
    static QString resolveRecapDraftKey(const std::optional<QString> &firestoreId, const QString &processingKey,
                                        const std::optional<qint64> &sessionId);

    // Throws std::invalid_argument ("key: must not be empty") for an empty key. The draft exists at
    // once, as an empty text.
    RecapDraftLease begin(const QString &key);
    // None when the resolved key is empty.
    std::optional<RecapDraftLease> beginResolved(const std::optional<QString> &firestoreId, const QString &processingKey,
                                                 const std::optional<qint64> &sessionId) override;
    bool update(const RecapDraftLease &lease, const QString &text) override;
    bool finish(const RecapDraftLease &lease) override;
    void clear() override;
    bool isLatest(const RecapDraftLease &lease) const;

    std::optional<QString> draft(const QString &key) const override;
    QVariantMap drafts() const override;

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
class ManualRecapDraftOwner : public ManualRecapDraft {
    Q_OBJECT
public:
    using ManualRecapDraft::ManualRecapDraft;

    // Makes the new lease current; the draft exists at once, as an empty text.
    ManualRecapDraftLease begin(const QString &key);
    // True, and the draft replaced, only for the current lease.
    bool update(const ManualRecapDraftLease &lease, const QString &text);
    // True for the current lease; then there is none and the draft is null.
    bool finish(const ManualRecapDraftLease &lease);
    // Makes every lease given so far stale and hides the draft at once.
    void invalidate();
    bool isActiveFor(const QString &key) const override;
    // On the screen's disposal: invalidates, and no later grant shows a draft.
    void close() override;
    bool isClosed() const { return closed_; }

    const std::optional<QString> &draft() const override { return draft_; }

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
class ManualRecapRegeneration : public QObject, public ManualRecapRegenerator {
    Q_OBJECT
public:
    // Null sources throw std::invalid_argument.
    explicit ManualRecapRegeneration(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~ManualRecapRegeneration() override;

    ManualRecapDraftOwner *drafts() override { return &drafts_; }
    const ManualRecapDraftOwner *drafts() const override { return &drafts_; }
    const ManualRecapCommitTracker &commits() const { return commits_; }

    // The draft key of the session the screen shows; partials of another key's generation stop
    // reaching the draft.
    void setShownKey(const QString &key) { shownKey_ = key; }
    QString shownKey() const { return sources_->shownKey().value_or(shownKey_); }

    // Regenerates the recap of the shown session from `request` (its cloud and local ids name the
    // session); `apply` gets the stored result when it is still the newest and the screen still
    // shows that session.
    QCoro::Task<Outcome> regenerate(MeetingSummaryRequest request, std::function<void(nlohmann::ordered_json result)> apply);
    // The same with the caller's account check, title choice and apply; throws what the generation
    // or the store throws.
    QCoro::Task<Result> regenerateWith(MeetingSummaryRequest request, Hooks hooks) override;

private:
    std::shared_ptr<Sources> sources_;
    ManualRecapDraftOwner drafts_;
    ManualRecapCommitTracker commits_;
    QString shownKey_;
};
