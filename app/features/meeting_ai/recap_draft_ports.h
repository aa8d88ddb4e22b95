#pragma once

// The recap drafts other features drive: the live session's background drafts of finished
// sessions while their recaps stream in, and the manual regenerations of one details screen with
// its draft. Grants numbered from a counter decide which generation may show a draft and which may
// store its result; a later grant for the same key makes the earlier one stale. Main thread only.
#include "features/meeting_ai/meeting_summary_ports.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The draft key a screen names a session by: its cloud id, else its local id as text, else empty.
QString sessionRecapDraftKey(const QString &firestoreId, const std::optional<qint64> &localId);

// One grant to show a streaming recap draft under a key.
struct RecapDraftLease {
    QString key;
    quint64 number = 0;
    bool operator==(const RecapDraftLease &) const = default;
};

// The background recap drafts of finished sessions, one per draft key. A newer lease of a key
// makes the older ones inert: they can neither update nor finish the draft.
class RecapDraftBoard : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap drafts READ drafts NOTIFY draftsChanged)
public:
    using QObject::QObject;

    // A lease under the processing key when not empty, else the cloud id when there is one, else
    // the local id as text; none when that key is empty. The draft exists at once, as an empty text.
    virtual std::optional<RecapDraftLease> beginResolved(const std::optional<QString> &firestoreId, const QString &processingKey,
                                                         const std::optional<qint64> &sessionId) = 0;
    virtual bool update(const RecapDraftLease &lease, const QString &text) = 0;
    virtual bool finish(const RecapDraftLease &lease) = 0;
    virtual void clear() = 0;

    virtual std::optional<QString> draft(const QString &key) const = 0;
    virtual QVariantMap drafts() const = 0;

signals:
    void draftsChanged();
};

// A new board owned by `parent`.
RecapDraftBoard *makeRecapDraftBoard(QObject *parent);

// The one manual recap draft of a details screen: any later grant makes the earlier one stale.
class ManualRecapDraft : public QObject {
    Q_OBJECT
    // The draft text, or null when no manual generation shows one.
    Q_PROPERTY(QVariant draft READ draftValue NOTIFY draftChanged)
public:
    using QObject::QObject;

    virtual const std::optional<QString> &draft() const = 0;
    virtual bool isActiveFor(const QString &key) const = 0;
    // On the screen's disposal: makes every lease stale, and no later grant shows a draft.
    virtual void close() = 0;

    QVariant draftValue() const { return draft() ? QVariant(*draft()) : QVariant(); }

signals:
    void draftChanged();
};

// The manual recap regenerations of one details screen: its draft and the commit tokens that let
// only the newest generation of a session store its result. Every path finishes the generation's
// token and lease.
class ManualRecapRegenerator {
public:
    enum class Outcome {
        stored,          // the newest generation's result is stored and applied
        superseded,      // a newer generation began meanwhile (or the screen closed): nothing stored
        discarded,       // the team artefact was discarded
        failed,          // the generation gave the failure summary: nothing stored
        accountChanged,  // the account the run began for is no longer signed in: nothing stored
    };
    // What the regenerations ask of the screen: the recap generation, the session's store and the
    // session shown now.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QCoro::Task<nlohmann::ordered_json> generate(MeetingSummaryRequest request) = 0;
        // Stores title and recap of a session (its local id, or cloud id as text); false: discarded.
        virtual QCoro::Task<bool> save(QVariant sessionId, QString recap, std::optional<QString> title) = 0;
        // The draft key of the session the screen shows now; none: the key given to setShownKey.
        virtual std::optional<QString> shownKey() = 0;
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

    virtual ~ManualRecapRegenerator() = default;

    virtual ManualRecapDraft *drafts() = 0;
    virtual const ManualRecapDraft *drafts() const = 0;

    // Regenerates the recap of the shown session from `request` (its cloud and local ids name the
    // session) with the caller's account check, title choice and apply; throws what the
    // generation or the store throws.
    virtual QCoro::Task<Result> regenerateWith(MeetingSummaryRequest request, Hooks hooks) = 0;
};

// The regenerations of one details screen over `sources`; null sources throw std::invalid_argument.
std::unique_ptr<ManualRecapRegenerator> makeManualRecapRegenerator(std::shared_ptr<ManualRecapRegenerator::Sources> sources);
