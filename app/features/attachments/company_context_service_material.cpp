// The company contexts' material for prompts.
#include "features/attachments/company_context_service.h"
#include "features/attachments/company_context_service_internal.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/attachment_prompt_blocks.h"
#include "features/attachments/attachment_store.h"

#include <QPointer>

namespace {

// Empty text counts as blank too, since the loop then finds nothing to reject.
bool blank(const QString &text) {
    for (const QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

}  // namespace

// ---- material for prompts

QCoro::Task<std::optional<CompanyContextMaterial>> CompanyContextService::wholeMaterial(QString instruction, qint64 budget) {
    // The service can be destroyed while this coroutine is suspended, so `current` tests this
    // pointer before it reads a member.
    QPointer self(this);
    const std::optional<OrgAccount> a = account();
    const quint64 g = generation_;
    if (!a || !visible() || budget <= 0) co_return std::nullopt;
    const auto current = [self, g, a] { return self && self->generation_ == g && self->loadedAccount_ == a && self->account() == a; };
    // Works on a copy, because `contexts_` may be replaced during the awaits below.
    QList<CompanyContext> list = contexts_;
    company_context_internal::sortByName(list);
    QStringList texts;
    for (const CompanyContext &c : list)
        if (!blank(c.text)) texts << c.text;
    CompanyContextMaterial material;
    material.text = texts.join(QStringLiteral("\n\n"));
    // The texts take their share of the budget first. With a budget of 1000, texts of 300 tokens
    // leave 700 for passages; texts of 1200 are dropped whole and the passages get all 1000.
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
            // Attachments skipped here do not make the material incomplete: only a passage the
            // builder refuses does that.
            if (!attachment.isUsableSource() || attachment.ownerScope != AttachmentOwnerScope::org || attachment.orgId != a->orgId ||
                attachment.mimeType == CompanyContextFile::kContextTextMimeType)
                continue;
            bool refused = false;
            bool moved = false;
            // The callback writes to locals by reference, which stay alive because the coroutine
            // waits for the reading right here. It returns false for two reasons, and the two
            // flags keep them apart: a full budget still yields a result, a changed account yields
            // none.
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
            // Passages are all or nothing: if the fifth does not fit, the four already collected
            // go as well, also those of earlier contexts. The texts stay if they were within the
            // budget.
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
