// The company contexts' material for prompts and the import of their files' vectors into the
// attachment store.
#include "features/attachments/company_context_service.h"
#include "features/attachments/company_context_service_internal.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/attachments/attachment_chunker.h"
#include "features/attachments/attachment_prompt_blocks.h"
#include "features/attachments/attachment_store.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"

#include <firebase/errors.h>

#include <QCryptographicHash>
#include <QPointer>

#include <algorithm>
#include <map>
#include <set>

using firebase::Map;
using firebase::Value;

namespace {

bool blank(const QString &text) {
    for (const QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

}  // namespace

// ---- material for prompts

QCoro::Task<std::optional<CompanyContextMaterial>> CompanyContextService::wholeMaterial(QString instruction, qint64 budget) {
    QPointer self(this);
    const std::optional<OrgAccount> a = account();
    const quint64 g = generation_;
    if (!a || !visible() || budget <= 0) co_return std::nullopt;
    const auto current = [self, g, a] { return self && self->generation_ == g && self->loadedAccount_ == a && self->account() == a; };
    QList<CompanyContext> list = contexts_;
    company_context_internal::sortByName(list);
    QStringList texts;
    for (const CompanyContext &c : list)
        if (!blank(c.text)) texts << c.text;
    CompanyContextMaterial material;
    material.text = texts.join(QStringLiteral("\n\n"));
    const qint64 tokens = AttachmentChunker::estimateTokens(material.text);
    material.textIncluded = tokens <= budget;
    if (!material.textIncluded) material.text.clear();
    ReferenceDocumentsBlockBuilder builder(material.textIncluded ? budget - tokens : budget, instruction, false);
    QPointer<AttachmentStore> store = neighbours_->store();
    if (!store) co_return std::nullopt;
    for (const CompanyContext &c : list) {
        QCoro::Task<QList<ContextAttachment>> reading = store->forParent(a->uid, AttachmentParentKind::orgContext, c.id);
        const QList<ContextAttachment> attachments = co_await std::move(reading);
        if (!current() || !store) co_return std::nullopt;
        for (const ContextAttachment &attachment : attachments) {
            if (!attachment.isUsableSource() || attachment.ownerScope != AttachmentOwnerScope::org || attachment.orgId != a->orgId ||
                attachment.mimeType == CompanyContextFile::kContextTextMimeType)
                continue;
            bool refused = false;
            bool moved = false;
            QCoro::Task<void> batches = store->chunkBatches(
                a->uid, QStringList{attachment.id}, kMaterialBatch, [&](const QList<AttachmentChunk> &batch) {
                    for (const AttachmentChunk &chunk : batch) {
                        if (blank(chunk.text)) continue;
                        if (!builder.add(RetrievedPassage{attachment.id, attachment.displayName, chunk.locator, chunk.source, chunk.text, {}})) {
                            refused = true;
                            return false;
                        }
                        material.passages.push_back({attachment, chunk});
                    }
                    if (!current()) {
                        moved = true;
                        return false;
                    }
                    return true;
                });
            co_await std::move(batches);
            if (moved || !current()) co_return std::nullopt;
            if (refused) {
                material.passages.clear();
                material.complete = false;
                co_return material;
            }
        }
    }
    if (!current()) co_return std::nullopt;
    material.complete = true;
    co_return material;
}

// ---- vectors

namespace {

// Lower-case hexadecimal SHA-256 of the compact JSON text (only the quotation mark, the backslash
// and control characters escaped).
QString digest(const nlohmann::ordered_json &value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex());
}

const QString kCursorPrefix = QStringLiteral("companyContexts.vectorCursor.");

bool eligible(const CompanyContextFile &file, const QString &profileTag) {
    return !file.revision.isEmpty() && file.searchIndex && file.searchIndex->status == QLatin1String("ready") &&
           file.searchIndex->modelTag == profileTag;
}

}  // namespace

QString CompanyContextService::cursorUserPrefix(const QString &uid) {
    return kCursorPrefix + digest(nlohmann::ordered_json(uid.toStdString())) + QLatin1Char('.');
}

QString CompanyContextService::cursorKey(const OrgAccount &account, const CompanyContextFile &file, const QString &profileTag) {
    const nlohmann::ordered_json parts = nlohmann::ordered_json::array(
        {account.orgId.toStdString(), file.id.toStdString(), file.revision.toStdString(), profileTag.toStdString()});
    return cursorUserPrefix(account.uid) + digest(parts);
}

PreferencesStore *CompanyContextService::preferences() const { return neighbours_->preferences(); }

void CompanyContextService::clearVectorCursors(const std::optional<QString> &uid) {
    PreferencesStore *prefs = preferences();
    if (!prefs) return;
    const QString prefix = uid ? cursorUserPrefix(*uid) : kCursorPrefix;
    for (const QString &key : prefs->keys())
        if (key.startsWith(prefix) && !prefs->remove(key)) throw std::runtime_error("Company vector cursor could not be cleared");
}

QCoro::Task<void> CompanyContextService::importVectors(OrgAccount a, QList<CompanyContext> contexts, std::function<bool()> current) {
    QPointer self(this);
    const auto check = [&current] {
        if (!current()) throw Stale();
    };
    QPointer<AttachmentStore> store = neighbours_->store();
    PreferencesStore *prefs = preferences();
    if (!store || !prefs) co_return;
    const std::optional<EmbeddingProfile> profile = store->activeEmbeddingProfile();
    const quint64 pg = store->embeddingProfileEpoch();
    check();
    QSet<QString> keep;
    if (profile)
        for (const CompanyContext &c : contexts)
            for (const CompanyContextFile &f : c.files)
                if (eligible(f, profile->tag())) keep.insert(cursorKey(a, f, profile->tag()));
    {
        QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
        std::shared_ptr<Turn> turn = co_await std::move(waiting);
        check();
        // Another embedding profile since the last import: every cursor of the member starts over.
        const bool resetAll = seenProfileGeneration_ && *seenProfileGeneration_ != pg;
        const QString prefix = cursorUserPrefix(a.uid);
        for (const QString &key : prefs->keys()) {
            if (!key.startsWith(prefix) || (!resetAll && keep.contains(key))) continue;
            if (!prefs->remove(key)) throw std::runtime_error("Company vector cursor could not be cleared");
            check();
        }
        seenProfileGeneration_ = pg;
    }
    check();
    if (!profile) co_return;
    for (const CompanyContext &c : contexts) {
        for (const CompanyContextFile &f : c.files) {
            if (!keep.contains(cursorKey(a, f, profile->tag()))) continue;
            std::exception_ptr failure;
            try {
                QCoro::Task<void> importing = importFileVectors(a, c.id, f, *profile, pg, current);
                co_await std::move(importing);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) throw Stale();
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const Stale &) {
                    throw;
                } catch (const firebase::FirebaseFunctionsException &e) {
                    check();
                    // A lost access or a revision gone is the refresh's to handle.
                    if (accessLost(e) || (e.code() == "failed-precondition" && e.message() == "Revision is no longer published")) throw;
                } catch (...) {
                    check();
                }
                logger().w(QStringLiteral("Company vector import failed (") + LogError::typeNameOf(failure) + QStringLiteral(")"));
            }
            check();
        }
    }
}

QCoro::Task<void> CompanyContextService::importFileVectors(OrgAccount a, QString contextId, CompanyContextFile file, EmbeddingProfile profile,
                                                           quint64 pg, std::function<bool()> current) {
    QPointer self(this);
    QPointer<AttachmentStore> store = neighbours_->store();
    PreferencesStore *prefs = preferences();
    if (!store || !prefs) co_return;
    const QString uid = a.uid;
    const auto live = [self, store, current, pg, tag = profile.tag(), contextId, id = file.id, revision = file.revision] {
        if (!self || !store || !current() || store->embeddingProfileEpoch() != pg || !store->activeEmbeddingProfile() ||
            store->activeEmbeddingProfile()->tag() != tag)
            return false;
        for (const CompanyContext &c : self->contexts_) {
            if (c.id != contextId) continue;
            for (const CompanyContextFile &f : c.files)
                if (f.id == id && f.revision == revision) return true;
        }
        return false;
    };
    // The stored row holds this very revision of the file.
    const auto matches = [&a, &contextId, &file](const std::optional<ContextAttachment> &row) {
        return row && row->ownerScope == AttachmentOwnerScope::org && row->orgId == a.orgId && row->parentId == contextId &&
               row->originDeviceId == file.revision;
    };
    const QString key = cursorKey(a, file, profile.tag());
    std::exception_ptr failure;
    try {
        for (;;) {
            if (!live()) break;
            QCoro::Task<std::optional<ContextAttachment>> reading = store->get(uid, file.id);
            const std::optional<ContextAttachment> row = co_await std::move(reading);
            if (!live() || !matches(row)) break;
            QCoro::Task<qint64> counting = store->currentVectorCount(uid, file.id, profile.tag());
            const qint64 have = co_await std::move(counting);
            if (!live() || have >= file.searchIndex->vectorCount) break;
            qint64 page = prefs->getInt(key).value_or(0);
            if (page < 0 || page >= file.pageCount) page = 0;
            while (page < file.pageCount) {
                if (!live()) break;
                Map request{{"orgId", Value(a.orgId)},
                            {"attachmentId", Value(file.id)},
                            {"revision", Value(file.revision)},
                            {"page", Value(page)},
                            {"modelTag", Value(profile.tag())}};
                QCoro::Task<Map> calling = neighbours_->call(QStringLiteral("teamGetOrgContextVectors"), std::move(request));
                const Map response = co_await std::move(calling);
                if (!live()) break;
                AttachmentStore::VectorEntries vectors = companyVectorPage(response, profile);
                bool done = false;
                {
                    QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
                    std::shared_ptr<Turn> turn = co_await std::move(waiting);
                    if (live()) {
                        QCoro::Task<std::optional<ContextAttachment>> rereading = store->get(uid, file.id);
                        const std::optional<ContextAttachment> stored = co_await std::move(rereading);
                        if (live() && matches(stored)) {
                            QCoro::Task<int> applying = store->applyVectors(uid, file.id, std::move(vectors), live);
                            co_await std::move(applying);
                        }
                        if (live()) {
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
        failure = std::current_exception();
    }
    if (!self || !current()) throw Stale();
    if (!live()) {
        // The file is no longer the one listed (another revision, file, context or profile): its cursor goes.
        QCoro::Task<std::shared_ptr<Turn>> waiting = writeTurn();
        std::shared_ptr<Turn> turn = co_await std::move(waiting);
        if (self && current() && !prefs->remove(key)) {
            const std::runtime_error cleared("Company vector cursor could not be cleared");
            if (!failure) throw cleared;
        }
    }
    if (failure) std::rethrow_exception(failure);
}
