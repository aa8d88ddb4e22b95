#pragma once

// The English voice's front end: an answer text to the phoneme chunks the voice speaks, through the
// number normaliser, a pronunciation lexicon, letter-by-letter spelling and a word model.
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// Phoneme strings by word: one map matched exactly, one matched on the lower-cased word.
class AppleLexicon {
public:
    // From the decoded lexicon file's members "lower" and "caseSensitive" (each word → a non-empty
    // array of one-code-point texts). Throws OrvaneFormatError ("Missing Apple lexicon group",
    // "Invalid Apple lexicon entry" with the word as its source).
    explicit AppleLexicon(const nlohmann::ordered_json &json);
    // The phoneme string and the map that held it ("caseSensitive" or "lower").
    std::optional<std::pair<QString, QString>> lookup(const QString &word) const;

private:
    QHash<QString, QString> caseSensitive_;
    QHash<QString, QString> lower_;
};

// The phoneme chunks of one request, in speaking order.
struct FrontendResult {
    std::vector<std::vector<char32_t>> chunks;
};

class EnglishFrontend {
public:
    using G2p = std::function<QString(const QString &lowerWord)>;
    EnglishFrontend(AppleLexicon lexicon, G2p g2p, std::set<char32_t> phonemeSymbols)
        : lexicon_(std::move(lexicon)), g2p_(std::move(g2p)), symbols_(std::move(phonemeSymbols)) {}

    // Throws OrvaneFormatError for text the voice cannot say, and OrvaneStateError("Speech request
    // cancelled") once `isCancelled` answers true before a word.
    FrontendResult phonemize(const QString &text, const std::function<bool()> &isCancelled) const;

private:
    struct Call;
    QString resolve(const QString &word, Call &call) const;

    AppleLexicon lexicon_;
    G2p g2p_;
    std::set<char32_t> symbols_;
};

}  // namespace orvane
