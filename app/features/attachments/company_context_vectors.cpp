/*
 * Fetches embedding vectors for company context files page by page, applies them to the stored
 * attachments and keeps the next page of each file as a cursor in the preferences. `run` first
 * removes the member's cursors that no longer match an eligible listed file, then hands the
 * eligible files one by one to `importFile`. Both change cursors only while they hold a write
 * turn, and both test again after an await whether the account, and for a file its revision and
 * profile, still hold. Losing the account ends the import with `CompanyContextStale`.
 */
#include "features/attachments/company_context_vectors.h"

#include "features/attachments/attachment_store.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"

#include <firebase/errors.h>

#include <QCryptographicHash>
#include <QPointer>
#include <QSet>

#include <stdexcept>

using firebase::Map;
using firebase::Value;

namespace {

// Lower-case hexadecimal SHA-256 of the compact JSON text (only the quotation mark, the backslash
// and control characters escaped).
QString digest(const nlohmann::ordered_json &value) {
    // Invalid UTF-8 is replaced instead of throwing. These bytes decide the names of stored keys,
    // so a change of layout would leave existing cursors unfound, also by the removal for one uid.
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex());
}

const QString kCursorPrefix = QStringLiteral("companyContexts.vectorCursor.");

// `importFile` reads `searchIndex` without testing it and relies on this check having passed. The
// model tags must be equal because vectors of different models cannot be compared.
bool eligible(const CompanyContextFile &file, const QString &profileTag) {
    return !file.revision.isEmpty() && file.searchIndex && file.searchIndex->status == QLatin1String("ready") &&
           file.searchIndex->modelTag == profileTag;
}

}  // namespace

namespace company_context_vectors {

QString cursorUserPrefix(const QString &uid) {
    return kCursorPrefix + digest(nlohmann::ordered_json(uid.toStdString())) + QLatin1Char('.');
}

// The key is the common prefix, the uid's digest, a dot and the digest of the four parts. Hashing
// them as a JSON array keeps their borders: "ab", "c" and "a", "bc" give different keys. A new
// revision or profile gets a new key and so begins at page 0.
QString cursorKey(const OrgAccount &account, const CompanyContextFile &file, const QString &profileTag) {
    const nlohmann::ordered_json parts = nlohmann::ordered_json::array(
        {account.orgId.toStdString(), file.id.toStdString(), file.revision.toStdString(), profileTag.toStdString()});
    return cursorUserPrefix(account.uid) + digest(parts);
}

// Without a uid the cursors of every user go. A failed removal throws at once; keys removed before
// it stay removed, so the call can be repeated.
void clearCursors(PreferencesStore &prefs, const std::optional<QString> &uid) {
    const QString prefix = uid ? cursorUserPrefix(*uid) : kCursorPrefix;
    for (const QString &key : prefs.keys())
        if (key.startsWith(prefix) && !prefs.remove(key)) throw std::runtime_error("Company vector cursor could not be cleared");
}

// A "failed-precondition" counts as lost access unless its message is one of the three below. They
// are compared literally, so a reworded message would turn a passing failure into a loss of
// access. Other codes, such as "unavailable", are no loss.
bool accessLost(const std::exception &error) {
    const auto *f = dynamic_cast<const firebase::FirebaseFunctionsException *>(&error);
    if (!f) return false;
    const QString &code = f->code();
    if (code == "permission-denied" || code == "unauthenticated" || code == "user-token-expired" || code == "user-disabled") return true;
    if (code != "failed-precondition") return false;
    const QString &m = f->message();
    return m != "Published page is unavailable" && m != "Revision is no longer published" && m != "Organization routing is unavailable";
}

}  // namespace company_context_vectors

using company_context_vectors::cursorKey;
using company_context_vectors::cursorUserPrefix;

CompanyContextVectorImport::CompanyContextVectorImport(std::shared_ptr<Source> source) : source_(std::move(source)) {
    if (!source_) throw std::invalid_argument("The company vector import needs its source");
}

// `this` is touched only while `current` holds: the service that owns the import is then alive.
QCoro::Task<void> CompanyContextVectorImport::run(OrgAccount a, QList<CompanyContext> contexts, std::function<bool()> current) {
    // This copy keeps the source alive across the awaits even if the import object goes.
    const std::shared_ptr<Source> source = source_;
    const auto check = [&current] {
        if (!current()) throw CompanyContextStale();
    };
    QPointer<AttachmentStore> store = source->store();
    PreferencesStore *prefs = source->preferences();
    if (!store || !prefs) co_return;
    const std::optional<EmbeddingProfile> profile = store->activeEmbeddingProfile();
    // Read with no await after the profile, so that the tag and the epoch describe the same state.
    const quint64 pg = store->embeddingProfileEpoch();
    check();
    // Stays empty without a profile; the pass below then removes all cursors of the member before
    // the function returns.
    QSet<QString> keep;
    if (profile)
        for (const CompanyContext &c : contexts)
            for (const CompanyContextFile &f : c.files)
                if (eligible(f, profile->tag())) keep.insert(cursorKey(a, f, profile->tag()));
    {
        // The turn ends with this block. Holding it longer would block the import for good,
        // because `importFile` waits for turns of its own.
        QCoro::Task<std::shared_ptr<void>> waiting = source->writeTurn();
        std::shared_ptr<void> turn = co_await std::move(waiting);
        check();
        // Another embedding profile since the last import: every cursor of the member starts over.
        const bool resetAll = seenProfileGeneration_ && *seenProfileGeneration_ != pg;
        const QString prefix = cursorUserPrefix(a.uid);
        for (const QString &key : prefs->keys()) {
            // With A in `keep` and A and B stored, only B goes; after a profile change both do. In
            // the first run of this object no epoch has been seen yet, so A survives and its
            // import resumes.
            if (!key.startsWith(prefix) || (!resetAll && keep.contains(key))) continue;
            if (!prefs->remove(key)) throw std::runtime_error("Company vector cursor could not be cleared");
            check();
        }
        // Set only after the removals succeeded: if one throws, the next run still sees the old
        // epoch and resets again.
        seenProfileGeneration_ = pg;
    }
    check();
    if (!profile) co_return;
    for (const CompanyContext &c : contexts) {
        for (const CompanyContextFile &f : c.files) {
            if (!keep.contains(cursorKey(a, f, profile->tag()))) continue;
            std::exception_ptr failure;
            try {
                QCoro::Task<void> importing = importFile(a, c.id, f, *profile, pg, current);
                co_await std::move(importing);
            } catch (...) {
                failure = std::current_exception();
            }
            // Tested before the failure is looked at, so a changed account is reported as stale
            // whatever else went wrong.
            if (!current()) throw CompanyContextStale();
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const CompanyContextStale &) {
                    throw;
                } catch (const firebase::FirebaseFunctionsException &e) {
                    check();
                    // A lost access or a revision gone is the refresh's to handle.
                    if (company_context_vectors::accessLost(e) ||
                        (e.code() == "failed-precondition" && e.message() == "Revision is no longer published"))
                        throw;
                } catch (...) {
                    check();
                }
                logger().w(QStringLiteral("Company vector import failed (") + LogError::typeNameOf(failure) + QStringLiteral(")"));
            }
            check();
        }
    }
}

QCoro::Task<void> CompanyContextVectorImport::importFile(OrgAccount a, QString contextId, CompanyContextFile file, EmbeddingProfile profile,
                                                         quint64 pg, std::function<bool()> current) {
    const std::shared_ptr<Source> source = source_;
    QPointer<AttachmentStore> store = source->store();
    PreferencesStore *prefs = source->preferences();
    if (!store || !prefs) co_return;
    const QString uid = a.uid;
    // Narrower than `current`: the profile must be unchanged and the source must still list this
    // file at this revision. It holds copies, so it can be handed on to `applyVectors`.
    const auto live = [source, store, current, pg, tag = profile.tag(), contextId, id = file.id, revision = file.revision] {
        if (!store || !current() || store->embeddingProfileEpoch() != pg || !store->activeEmbeddingProfile() ||
            store->activeEmbeddingProfile()->tag() != tag)
            return false;
        return source->lists(contextId, id, revision);
    };
    // The stored row holds this very revision of the file.
    const auto matches = [&a, &contextId, &file](const std::optional<ContextAttachment> &row) {
        return row && row->ownerScope == AttachmentOwnerScope::org && row->orgId == a.orgId && row->parentId == contextId &&
               row->originDeviceId == file.revision;
    };
    const QString key = cursorKey(a, file, profile.tag());
    std::exception_ptr failure;
    try {
        // Runs at most once; the loop is there so that each `break` leads to the cursor cleanup
        // below.
        for (;;) {
            if (!live()) break;
            QCoro::Task<std::optional<ContextAttachment>> reading = store->get(uid, file.id);
            const std::optional<ContextAttachment> row = co_await std::move(reading);
            if (!live() || !matches(row)) break;
            QCoro::Task<qint64> counting = store->currentVectorCount(uid, file.id, profile.tag());
            const qint64 have = co_await std::move(counting);
            // With 120 of 120 vectors stored nothing is fetched; with 80 the import goes on from
            // the cursor.
            if (!live() || have >= file.searchIndex->vectorCount) break;
            // The cursor names the next page to fetch. For 3 pages, a stored 2 fetches only the
            // last one; a stored 3 means all were fetched although vectors are still missing, so
            // it starts over at 0.
            qint64 page = prefs->getInt(key).value_or(0);
            if (page < 0 || page >= file.pageCount) page = 0;
            while (page < file.pageCount) {
                if (!live()) break;
                Map request{{"orgId", Value(a.orgId)},
                            {"attachmentId", Value(file.id)},
                            {"revision", Value(file.revision)},
                            {"page", Value(page)},
                            {"modelTag", Value(profile.tag())}};
                QCoro::Task<Map> calling = source->call(QStringLiteral("teamGetOrgContextVectors"), std::move(request));
                const Map response = co_await std::move(calling);
                if (!live()) break;
                AttachmentStore::VectorEntries vectors = companyVectorPage(response, profile);
                bool done = false;
                {
                    // Taken only after the download, so other local writes do not wait for the
                    // network. Earlier writes may have changed the row in the meantime, which is
                    // why it is read again.
                    QCoro::Task<std::shared_ptr<void>> waiting = source->writeTurn();
                    std::shared_ptr<void> turn = co_await std::move(waiting);
                    if (live()) {
                        QCoro::Task<std::optional<ContextAttachment>> rereading = store->get(uid, file.id);
                        const std::optional<ContextAttachment> stored = co_await std::move(rereading);
                        if (live() && matches(stored)) {
                            QCoro::Task<int> applying = store->applyVectors(uid, file.id, std::move(vectors), live);
                            co_await std::move(applying);
                        }
                        if (live()) {
                            // Stored after the vectors were applied: an interruption in between
                            // repeats the page instead of skipping it. After page 1 the cursor is
                            // 2.
                            if (!prefs->setInt(key, page + 1)) throw std::runtime_error("Company vector cursor could not be stored");
                            done = true;
                        }
                    }
                }
                if (!done) break;
                ++page;
            }
            break;
        }
    } catch (...) {
        // C++ forbids `co_await` inside a handler, so the exception is kept until the cleanup
        // below has waited for its turn.
        failure = std::current_exception();
    }
    if (!current()) throw CompanyContextStale();
    if (!live()) {
        // The file is no longer the one listed (another revision, file, context or profile): its cursor goes.
        QCoro::Task<std::shared_ptr<void>> waiting = source->writeTurn();
        std::shared_ptr<void> turn = co_await std::move(waiting);
        // An earlier failure takes precedence over a failed removal and is the one thrown below.
        if (current() && !prefs->remove(key)) {
            const std::runtime_error cleared("Company vector cursor could not be cleared");
            if (!failure) throw cleared;
        }
    }
    if (failure) std::rethrow_exception(failure);
}
