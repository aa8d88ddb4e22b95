#pragma once

#include "features/attachments/keyword_ranker.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

// The final corpus of a ranking is scored for its first page and again for every further page,
// each time in two readings: this tokenizer computes a text's statistics for the same terms once
// and answers repeats from what it kept. Asked for other terms, it forgets what it kept.
class RememberingTokenizer : public ChunkTokenizer {
public:
    QCoro::Task<QList<TokenStats>> stats(QStringList texts, QStringList terms) override;

private:
    static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();
    // A buffer is looked up by its address only while it is held here: unshared it could be
    // freed and its address reused by another text.
    void remember(const QString &text, std::size_t index);
    QStringList terms_;
    std::vector<TokenStats> computed_;
    // Texts by content, hashed by their UTF-16 units (the standard library's byte hash, quicker
    // on texts of a chunk's length than Qt's string hash).
    struct ContentHash {
        std::size_t operator()(const QString &s) const noexcept {
            return std::hash<std::u16string_view>{}(std::u16string_view(reinterpret_cast<const char16_t *>(s.constData()), std::size_t(s.size())));
        }
    };
    std::unordered_map<QString, std::size_t, ContentHash> byText_;
    std::map<std::pair<const QChar *, qsizetype>, std::size_t> byBuffer_;
    std::vector<QString> held_;
};
