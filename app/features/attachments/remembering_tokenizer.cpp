#include "features/attachments/remembering_tokenizer.h"

QCoro::Task<QList<TokenStats>> RememberingTokenizer::stats(QStringList texts, QStringList terms) {
    if (terms != terms_) {
        computed_.clear();
        byText_.clear();
        byBuffer_.clear();
        held_.clear();
        terms_ = terms;
    }
    // Each text's statistics by its buffer, else by its content; the texts not known yet are
    // computed together. A text not known by its buffer is hashed once: its entry is made
    // before it is computed, so a repeat of it in the same call finds it.
    std::vector<std::size_t> at(std::size_t(texts.size()), kUnknown);
    QStringList missing;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString &t = texts.at(i);
        if (const auto known = byBuffer_.find({t.constData(), t.size()}); known != byBuffer_.end()) {
            at[std::size_t(i)] = known->second;
            continue;
        }
        const auto [entry, added] = byText_.try_emplace(t, computed_.size() + std::size_t(missing.size()));
        if (added) missing.append(t);
        at[std::size_t(i)] = entry->second;
        remember(t, entry->second);
    }
    if (!missing.isEmpty()) {
        const QList<TokenStats> computed = LocalChunkTokenizer::compute(missing, terms);
        for (qsizetype i = 0; i < missing.size(); ++i) computed_.push_back(i < computed.size() ? computed.at(i) : TokenStats());
    }
    QList<TokenStats> out;
    out.reserve(texts.size());
    for (const std::size_t i : at) out.append(i < computed_.size() ? computed_[i] : TokenStats());
    co_return out;
}

void RememberingTokenizer::remember(const QString &text, std::size_t index) {
    if (byBuffer_.emplace(std::pair{text.constData(), text.size()}, index).second) held_.push_back(text);
}
