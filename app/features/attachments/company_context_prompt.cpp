// The company context of prompts: the organisation's texts and files whole when they fit, else the
// company passages ranked against the query within what the texts leave.
#include "features/attachments/company_context_prompt.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/company_context_service.h"

#include <QPointer>

#include <stdexcept>

namespace attachments {

namespace {

bool allStillVisible(const QStringList &ids, const QStringList &visible) {
    for (const QString &id : ids)
        if (!visible.contains(id)) return false;
    return true;
}

}  // namespace

QCoro::Task<SessionPromptContextSource::CompanyPrompt> companyContextForPrompt(std::shared_ptr<CompanyPromptSources> sources, QString purpose, QString query,
                                                                               RetrievalQueryMode mode, std::optional<QString> sessionType,
                                                                               qint64 budget) {
    using CompanyPrompt = SessionPromptContextSource::CompanyPrompt;
    if (!sources) throw std::invalid_argument("The company context of a prompt needs its sources");
    const auto visible = [&sources] { return sources->contextIds(); };
    const QStringList ids = visible();
    if (ids.isEmpty() || budget <= 0) co_return CompanyPrompt{};
    const QString instructions =
        purpose == QLatin1String("suggestions") ? reference_instructions::companySuggestion() : reference_instructions::company();
    QCoro::Task<std::optional<CompanyContextMaterial>> reading = sources->material(instructions, budget);
    const std::optional<CompanyContextMaterial> material = co_await std::move(reading);
    // Another account, or the member left the organisation, while the material was read.
    if (!allStillVisible(ids, visible())) co_return CompanyPrompt{};

    CompanyPrompt out;
    out.text = material ? material->text : QString();
    const qint64 textTokens = out.text.isEmpty() ? 0 : AttachmentChunker::estimateTokens(out.text);
    ReferenceDocumentsBlockBuilder builder(budget - textTokens, instructions, !sessionType.has_value());
    const bool filesWhole = material && material->complete;
    if (filesWhole)
        for (const auto &[attachment, chunk] : material->passages)
            builder.add(RetrievedPassage{attachment.id, attachment.displayName, chunk.locator, chunk.source, chunk.text, {}});
    const QString whole = builder.build();
    const qint64 filesTokens = whole.isEmpty() ? 0 : AttachmentChunker::estimateTokens(whole);
    const qint64 left = budget - textTokens - filesTokens;
    const bool textsWhole = material && material->textIncluded;
    QPointer<ContextRetrievalService> retrieval = sources->retrieval();
    if (left <= 0 || (textsWhole && filesWhole) || !retrieval) {
        out.documents = whole;
        co_return out;
    }
    // Live suggestions use company passages only when they can be matched by meaning.
    if (sessionType && !retrieval->semanticSearchAvailable(query)) {
        out.documents = whole;
        co_return out;
    }
    const std::optional<double> minimumCosine = sessionType ? std::optional<double>(suggestionMinimumCosine(*sessionType)) : std::nullopt;
    // What is already in the prompt is not searched again: the texts when they fit, else the
    // files when they fit.
    const std::optional<bool> contextText = textsWhole ? std::optional<bool>(false) : filesWhole ? std::optional<bool>(true) : std::nullopt;
    QCoro::Task<QList<RetrievedPassage>> ranking =
        retrieval->rankCompanyForPrompt(contextText, minimumCosine, std::move(purpose), std::move(query), mode, left);
    const QList<RetrievedPassage> passages = co_await std::move(ranking);
    if (!retrieval || !allStillVisible(ids, visible())) co_return CompanyPrompt{};
    for (const RetrievedPassage &p : passages) builder.add(p);
    out.documents = builder.build();
    co_return out;
}

}  // namespace attachments
