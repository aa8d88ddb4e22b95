// The assembly of a session's stored chat forms into one list without duplicates: local rows,
// legacy conversation text, web conversations and a cloud fallback list, and back into text.
#include "features/chat/chat_history_repository.h"
#include "features/chat/chat_history_fields.h"
#include "features/chat/chat_history_text.h"

#include "runtime/json_variant.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>
#include <QRegularExpression>

#include <algorithm>
#include <bitset>
#include <deque>
#include <map>
#include <memory>

namespace {

using chat_history_fields::fieldOf;
using chat_history_fields::textOf;

using Json = nlohmann::ordered_json;

using chat_history_text::kBlockBoundary;

QString normalised(QString text) {
    if (text.contains(u'\r')) {  // the replacements copy even a text without any
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text.trimmed();
}

// Indices of equal keys in the order they were added, taken from the front.
struct Bucket {
    std::vector<std::size_t> items;
    std::size_t next = 0;
};

QString normalisedQuestion(const QuestionAnswerModel &qa) { return normalised(qa.question.value_or(QString())); }

// The normalised question and answer: equal keys are the same exchange.
using ExchangeKey = std::pair<QString, QString>;
ExchangeKey exchangeKey(const QuestionAnswerModel &qa) { return {normalisedQuestion(qa), normalised(qa.answer)}; }

bool isResidue(const QuestionAnswerModel &qa) { return qa.rawResidue.has_value(); }

// The exchanges of a list that a probe can match, found by key instead of by a walk over the list.
// A probe matches a candidate when their keys are equal, or when the probe has no answer and the
// same question (so an unanswered question matches its answered exchange).
class ExchangeIndex {
public:
    // `wanted`: which keys can be looked up at all (none: every key); `questions`: the only
    // questions such a key can have (none: any), tested before the answer is normalised.
    explicit ExchangeIndex(const std::vector<QuestionAnswerModel> &list, const std::function<bool(const ExchangeKey &)> &wanted = {},
                           const QSet<QString> *questions = nullptr)
        : used_(list.size(), false) {
        if (!wanted) {
            byKey_.reserve(qsizetype(list.size()));
            byQuestion_.reserve(qsizetype(list.size()));
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            QString question = normalisedQuestion(list[i]);
            if (questions && !questions->contains(question)) continue;
            ExchangeKey key{std::move(question), normalised(list[i].answer)};
            if (wanted && !wanted(key)) continue;
            byQuestion_[key.first].items.push_back(i);
            byKey_[std::move(key)].items.push_back(i);
        }
    }
    // The first unused candidate the probe matches; none when there is none.
    std::optional<std::size_t> firstMatch(const QuestionAnswerModel &probe) {
        std::optional<std::size_t> best = firstUnused(byKey_, exchangeKey(probe));
        if (probe.answer.trimmed().isEmpty()) {
            const std::optional<std::size_t> byQuestion = firstUnused(byQuestion_, normalisedQuestion(probe));
            if (byQuestion && (!best || *byQuestion < *best)) best = byQuestion;
        }
        return best;
    }
    void use(std::size_t i) { used_[i] = true; }
    bool isUsed(std::size_t i) const { return used_[i]; }

private:
    template <typename Key>
    std::optional<std::size_t> firstUnused(QHash<Key, Bucket> &index, const Key &key) {
        const auto it = index.find(key);
        if (it == index.end()) return std::nullopt;
        Bucket &bucket = it.value();
        while (bucket.next < bucket.items.size() && used_[bucket.items[bucket.next]]) ++bucket.next;
        if (bucket.next == bucket.items.size()) return std::nullopt;
        return bucket.items[bucket.next];
    }

    std::vector<bool> used_;
    QHash<ExchangeKey, Bucket> byKey_;
    QHash<QString, Bucket> byQuestion_;
};

// The legacy text cut into blocks at every "\n\nQ: " (the separators are implied), so that whole
// blocks are found by their text. A block stands whole when it ends the text or is followed by a
// block still present: removing a block leaves its separators, so the block before it no longer
// stands before "\n\nQ: ".
// Blocks are most often asked for in the text's order: a search walks on from where the last one
// ended and indexes only the blocks it passes over, so a text read in order hashes none of them.
class LegacyBlocks {
public:
    // `boundaries`: where the text's separators stand, when the caller found them already.
    explicit LegacyBlocks(const QString &text, const QList<qsizetype> *boundaries = nullptr) { load(text, boundaries); }

    // Removes the first whole occurrence of `block`; false when there is none.
    bool remove(QStringView block) {
        // The next block in order, when nothing was passed over, is taken without a search: being a
        // block of the text, it holds no separator.
        if (passed_.isEmpty() && next_ < blocks_.size() && blocks_[next_] == block && block.startsWith(u"Q: ")) {
            removed_[next_++] = true;
            return true;
        }
        if (block.startsWith(u"Q: ") && !chat_history_text::contains(block, kBlockBoundary)) return removeIndexed(block);
        return removeBySearch(block);
    }
    // Removes the next block in order when nothing was passed over and it is the exchange's block
    // (as blockTextInto writes it) word for word, compared in pieces without writing the block;
    // false otherwise (and nothing changes).
    bool removeNext(const QuestionAnswerModel &qa) {
        if (!passed_.isEmpty() || next_ >= blocks_.size() || qa.rawResidue || qa.isWelcomeMessage) return false;
        const QStringView question = qa.question ? QStringView(*qa.question) : QStringView();
        const QStringView answer = qa.answer;
        // An answer that ends in anything but a blank leaves the written block untrimmed.
        if (answer.isEmpty() || answer.back().isSpace()) return false;
        constexpr QStringView kQuestion = u"Q: ", kAnswer = u"\nA: ";
        const QStringView block = blocks_[next_];
        if (block.size() != kQuestion.size() + question.size() + kAnswer.size() + answer.size()) return false;
        if (!block.startsWith(kQuestion) || block.sliced(kQuestion.size(), question.size()) != question ||
            block.sliced(kQuestion.size() + question.size(), kAnswer.size()) != kAnswer || !block.endsWith(answer))
            return false;
        removed_[next_++] = true;
        return true;
    }
    QString text() const {
        QString out;
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (i > 0) out += QStringLiteral("\n\n");
            if (!removed_[i]) out.append(blocks_[i]);
        }
        return out;
    }

private:
    void load(const QString &text, const QList<qsizetype> *boundaries = nullptr) {
        text_ = text;
        blocks_.clear();
        removed_.clear();
        passed_.clear();
        next_ = 0;
        const QStringView all(text_);
        const QList<qsizetype> found = boundaries ? QList<qsizetype>() : chat_history_text::boundaries(all);
        const QList<qsizetype> &at = boundaries ? *boundaries : found;
        // Each block after the first keeps its "Q: ": only the blank line before it is left out.
        blocks_.reserve(std::size_t(at.size()) + 1);
        qsizetype from = 0;
        for (const qsizetype boundary : at) {
            blocks_.push_back(all.mid(from, boundary - from));
            from = boundary + 2;
        }
        blocks_.push_back(all.mid(from));
        removed_.assign(blocks_.size(), false);
    }
    bool standsWhole(std::size_t i) const { return !removed_[i] && (i + 1 == blocks_.size() || !removed_[i + 1]); }
    bool removeIndexed(QStringView block) {
        // A block passed over comes before every block not yet reached: it is looked at first.
        if (!passed_.isEmpty()) {
            const auto it = passed_.find(block);
            if (it != passed_.end()) {
                Positions &at = it.value();
                for (auto i = at.begin(); i != at.end(); ++i) {
                    if (!standsWhole(*i)) continue;
                    removed_[*i] = true;
                    at.erase(i);
                    return true;
                }
            }
        }
        // No block from `next_` on has been removed, so each of them stands whole.
        while (next_ < blocks_.size()) {
            const std::size_t i = next_++;
            if (blocks_[i] == block) {
                removed_[i] = true;
                return true;
            }
            passed_[blocks_[i]].push_back(i);
        }
        return false;
    }
    // A block that spans separators or does not begin a question: the plain search of the text.
    bool removeBySearch(QStringView block) {
        QString current = text();
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = current.indexOf(block, from);
            if (at < 0) return false;
            const qsizetype end = at + block.size();
            const bool startsWhole = at == 0 || (at >= 2 && QStringView(current).mid(at - 2, 2) == u"\n\n");
            const bool endsWhole = end == current.size() || QStringView(current).mid(end).startsWith(kBlockBoundary);
            if (startsWhole && endsWhole) {
                current.remove(at, block.size());
                load(current);
                return true;
            }
            from = at + 1;
        }
    }

    QString text_;                   // the blocks are views into it
    std::vector<QStringView> blocks_;
    std::vector<bool> removed_;
    // The blocks before `next_` still present, by text; most occur once, their position kept inline.
    using Positions = QVarLengthArray<std::size_t, 1>;
    QHash<QStringView, Positions> passed_;
    std::size_t next_ = 0;  // the first block no search has reached
};

// One exchange's block of the text form: a residue's raw text, nothing for a welcome message or an
// exchange without question and answer, else "Q: …\nA: …" trimmed. Written into `buffer`, whose
// room is reused from one exchange to the next; the view is valid until the buffer changes.
QStringView blockTextInto(const QuestionAnswerModel &qa, QString &buffer) {
    if (qa.rawResidue) return *qa.rawResidue;
    if (qa.isWelcomeMessage) return QStringView();
    const QStringView question = qa.question ? QStringView(*qa.question) : QStringView();
    if (question.trimmed().isEmpty() && QStringView(qa.answer).trimmed().isEmpty()) return QStringView();
    buffer.resize(0);
    buffer.append(u"Q: ").append(question).append(u"\nA: ").append(qa.answer);
    return QStringView(buffer).trimmed();
}

QString blockText(const QuestionAnswerModel &qa) {
    QString buffer;
    const QStringView block = blockTextInto(qa, buffer);
    if (qa.rawResidue) return *qa.rawResidue;
    return block.size() == buffer.size() ? buffer : block.toString();
}

// The row's metadata object; null (read as empty, and allocating nothing) when it has none, when it
// does not decode to an object, or when it cannot hold the keys read here: without escapes a key
// stands in the text as written. The test looks for a part of each key that starts with a letter
// other metadata rarely holds, so that the search seldom stops before it is decided.
Json metadataOf(const SessionChatRow &row) {
    if (!row.metadataJson) return Json();
    const QString &text = *row.metadataJson;
    if (!text.contains(u'\\') && !chat_history_text::contains(text, u"WelcomeMessage") && !chat_history_text::contains(text, u"viceId"))
        return Json();
    std::optional<Json> parsed = JsonVariant::parseText<Json>(text.toStdString());
    return parsed && parsed->is_object() ? std::move(*parsed) : Json();
}

QuestionAnswerModel exchangeOf(const SessionChatRow &a, const SessionChatRow *q) {
    const Json metadata = metadataOf(a);
    QuestionAnswerModel qa;
    if (q) qa.question = q->text;
    qa.answer = (q == &a) ? QString() : a.text;
    qa.isSystemMessage = !q && a.role != u"user";
    const auto welcome = metadata.find("isWelcomeMessage");
    qa.isWelcomeMessage = welcome != metadata.end() && welcome->is_boolean() && welcome->get<bool>();
    qa.requestId = q && q->requestId ? q->requestId : a.requestId;
    qa.timestamp = a.timestampMs ? a.timestampMs : (q ? q->timestampMs : std::nullopt);
    qa.order = q ? q->orderValue : a.orderValue;
    const auto device = metadata.find("deviceId");
    if (device != metadata.end() && device->is_string()) qa.deviceId = QString::fromStdString(device->get<std::string>());
    return qa;
}

void clearTimestamps(std::vector<QuestionAnswerModel> &list) {
    for (QuestionAnswerModel &qa : list) qa.timestamp.reset();
}

// A normalised text as a view: of `text` itself unless it holds a carriage return, else of a
// normalised copy kept in `owned`.
QStringView normalisedView(QStringView text, std::deque<QString> &owned) {
    if (!text.contains(u'\r')) return text.trimmed();
    owned.push_back(normalised(text.toString()));
    return owned.back();
}

// An exchange key (normalised question and answer) as views; its hash is worked out when a lookup
// first needs it. The hash reads the question and only the answer's length and ends: answers are
// the long texts, and keys that agree on all of these are rare enough to be told apart by the
// comparison.
struct PoolKey {
    QStringView question, answer;
    std::size_t hash() const {
        if (!hashKnown) {
            constexpr qsizetype kEnd = 24;
            const qsizetype end = std::min(kEnd, answer.size());
            cachedHash = qHashMulti(QHashSeed::globalSeed(), question, answer.size(), answer.first(end), answer.last(end));
            hashKnown = true;
        }
        return cachedHash;
    }
    bool operator==(const PoolKey &other) const { return hash() == other.hash() && question == other.question && answer == other.answer; }

    mutable std::size_t cachedHash = 0;
    mutable bool hashKnown = false;
};
std::size_t qHash(const PoolKey &key, std::size_t) { return key.hash(); }
PoolKey poolKey(QStringView question, QStringView answer) { return {question, answer}; }
PoolKey poolKey(const QuestionAnswerModel &qa, std::deque<QString> &owned) {
    const QStringView question = qa.question ? QStringView(*qa.question) : QStringView();
    return poolKey(normalisedView(question, owned), normalisedView(qa.answer, owned));
}

// The times of one source of the assembly, by exchange key, each taken once in the source's order.
// Its keys view the source's texts, which outlive it. Keys are most often asked for in the source's
// order: a search walks on from where the last one ended and indexes only the entries it passes
// over, so a source read in order hashes none of them.
class RestorePool {
public:
    struct Restore {
        std::optional<qint64> timestamp;
        bool isSystemMessage = false;
    };
    void addAll(const std::vector<QuestionAnswerModel> &list) {
        entries_.reserve(entries_.size() + list.size());
        for (const QuestionAnswerModel &qa : list) {
            const QStringView question = qa.question ? QStringView(*qa.question) : QStringView();
            entries_.push_back({normalisedView(question, owned_), normalisedView(qa.answer, owned_), {qa.timestamp, qa.isSystemMessage}});
        }
    }
    // What convertLegacyConversations would make of the text, read in place.
    void addLegacy(const QString &text, const std::optional<QString> &date, const QList<qsizetype> *boundaries = nullptr) {
        // A text without a carriage return has none in any of its pieces: they need no search for one.
        const bool plain = !text.contains(u'\r');
        const auto normalisedPiece = [&](QStringView piece) { return plain ? piece.trimmed() : normalisedView(piece, owned_); };
        ChatHistoryRepository::forEachLegacyExchange(text, date, [&](ChatHistoryRepository::LegacyExchangeView &exchange) {
            QStringView question = exchange.question;
            if (!exchange.joinedQuestion.isNull()) {
                owned_.push_back(std::move(exchange.joinedQuestion));
                question = owned_.back();
            }
            const bool system = question.isEmpty();
            entries_.push_back({normalisedPiece(question), normalisedPiece(exchange.answer), {exchange.timestamp, system}});
        }, boundaries);
    }
    // The first entry of that key not yet taken; none when there is none.
    const Restore *take(const PoolKey &key) {
        // An entry passed over comes before every entry not yet reached: it is looked at first.
        // Only a key whose answer length some passed entry has can be there: others need no hash.
        if (!passed_.isEmpty() && passedAnswerSizes_.test(std::size_t(key.answer.size()) % passedAnswerSizes_.size())) {
            const auto it = passed_.find(key);
            if (it != passed_.end() && it.value().next < it.value().items.size())
                return &entries_[it.value().items[it.value().next++]].restore;
        }
        while (next_ < entries_.size()) {
            Entry &entry = entries_[next_++];
            if (entry.question == key.question && entry.answer == key.answer) return &entry.restore;
            passed_[poolKey(entry.question, entry.answer)].items.push_back(next_ - 1);
            passedAnswerSizes_.set(std::size_t(entry.answer.size()) % passedAnswerSizes_.size());
        }
        return nullptr;
    }

private:
    struct Entry {
        QStringView question, answer;  // normalised
        Restore restore;
    };
    // Most keys occur once: their entry is kept inline, without an allocation of its own.
    struct Bucket {
        QVarLengthArray<std::size_t, 1> items;
        qsizetype next = 0;
    };
    std::deque<QString> owned_;  // normalised or joined texts the keys view
    std::vector<Entry> entries_;
    QHash<PoolKey, Bucket> passed_;  // the entries before `next_` not yet taken
    std::bitset<1024> passedAnswerSizes_;  // the answer lengths (modulo 1024) of the passed entries
    std::size_t next_ = 0;           // the first entry no search has reached
};

}  // namespace

QuestionAnswerModel ChatHistoryRepository::residue(const QString &rawText) {
    QuestionAnswerModel qa;
    qa.answer = rawText;
    qa.isSystemMessage = true;
    qa.rawResidue = rawText;
    return qa;
}

std::vector<QuestionAnswerModel> ChatHistoryRepository::historyFromRows(const std::vector<SessionChatRow> &rows, bool includeWelcomeMessages) {
    // The last question of each request id; the keys view the rows' own texts.
    QHash<QStringView, std::size_t> questionById;
    questionById.reserve(qsizetype(rows.size() / 2 + 1));
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].role == u"user" && rows[i].requestId) questionById.insert(QStringView(*rows[i].requestId), i);
    std::vector<QuestionAnswerModel> out;
    out.reserve(rows.size());
    std::deque<std::size_t> waiting;
    // The questions paired with an answer, by row; a question row left over is dropped as well when
    // it shares its id with a paired one.
    std::vector<bool> claimed(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SessionChatRow &row = rows[i];
        if (row.role == u"system") {
            out.push_back(exchangeOf(row, nullptr));
        } else if (row.role != u"user") {
            const SessionChatRow *question = nullptr;
            if (row.requestId) {
                const auto it = questionById.constFind(QStringView(*row.requestId));
                if (it != questionById.constEnd()) question = &rows[it.value()];
            }
            if (!question && !waiting.empty()) {
                question = &rows[waiting.front()];
                waiting.pop_front();
            }
            if (question) claimed[std::size_t(question - rows.data())] = true;
            out.push_back(exchangeOf(row, question));
        } else if (!row.requestId && !row.text.isEmpty()) {
            waiting.push_back(i);
        }
    }
    std::optional<QSet<QString>> claimedIds;  // made only when a question was left over
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SessionChatRow &row = rows[i];
        if (claimed[i] || row.role != u"user" || row.text.isEmpty()) continue;
        if (!claimedIds) {
            claimedIds.emplace();
            for (std::size_t j = 0; j < rows.size(); ++j)
                if (claimed[j]) claimedIds->insert(rows[j].id);
        }
        if (!claimedIds->contains(row.id)) out.push_back(exchangeOf(row, &row));
    }
    const auto sortKey = [](const QuestionAnswerModel &qa) { return qa.timestamp ? *qa.timestamp : qa.order.value_or(0); };
    const auto before = [&](const QuestionAnswerModel &a, const QuestionAnswerModel &b) {
        const qint64 ka = sortKey(a), kb = sortKey(b);
        if (ka != kb) return ka < kb;
        const qint64 oa = a.order.value_or(0), ob = b.order.value_or(0);
        if (oa != ob) return oa < ob;
        return a.requestId.value_or(QString()) < b.requestId.value_or(QString());
    };
    // Rows in their stored order most often give the exchanges in order already: the stable sort
    // (and its buffer of every exchange) is needed only when they are not.
    if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
    return filterWelcomeMessages(std::move(out), includeWelcomeMessages);
}

std::vector<QuestionAnswerModel> ChatHistoryRepository::combineLocalHistory(const std::vector<QuestionAnswerModel> &localHistory,
                                                                            const QString &conversations, const Json &webConversations) {
    return combineExchanges(localHistory, conversations, convertWebConversations(webConversations));
}

std::vector<QuestionAnswerModel> ChatHistoryRepository::combineExchanges(std::vector<QuestionAnswerModel> localHistory, const QString &conversations,
                                                                         std::vector<QuestionAnswerModel> web, const QList<qsizetype> *boundaries) {
    std::erase_if(web, [](const QuestionAnswerModel &qa) {
        return qa.question.value_or(QString()).trimmed().isEmpty() && qa.answer.trimmed().isEmpty();
    });
    std::vector<QuestionAnswerModel> webOnly;
    if (!web.empty()) {
        // Only local exchanges a web exchange can match are indexed.
        QSet<ExchangeKey> webKeys;
        QSet<QString> webQuestions;
        QSet<QString> unansweredQuestions;
        for (const QuestionAnswerModel &w : web) {
            ExchangeKey key = exchangeKey(w);
            webQuestions.insert(key.first);
            if (key.second.isEmpty()) unansweredQuestions.insert(key.first);
            webKeys.insert(std::move(key));
        }
        // A local exchange matches only with a web exchange's question: the (longer) answer is
        // normalised and hashed only then.
        ExchangeIndex local(
            localHistory, [&](const ExchangeKey &key) { return unansweredQuestions.contains(key.first) || webKeys.contains(key); },
            &webQuestions);
        for (QuestionAnswerModel &w : web) {
            if (const auto match = local.firstMatch(w)) {
                local.use(*match);
            } else {
                webOnly.push_back(std::move(w));
            }
        }
    }
    // The candidates are the web-only exchanges, then the local ones.
    const std::size_t candidateCount = webOnly.size() + localHistory.size();
    const auto candidate = [&](std::size_t i) -> const QuestionAnswerModel & {
        return i < webOnly.size() ? webOnly[i] : localHistory[i - webOnly.size()];
    };
    std::vector<bool> used(candidateCount, false);
    LegacyBlocks legacy(conversations, boundaries);
    if (!conversations.isEmpty()) {
        QString buffer;
        for (std::size_t i = 0; i < candidateCount; ++i) {
            if (legacy.removeNext(candidate(i))) {
                used[i] = true;
                continue;
            }
            const QStringView block = blockTextInto(candidate(i), buffer);
            if (!block.isEmpty() && legacy.remove(block)) used[i] = true;
        }
    }
    const QString remaining = conversations.isEmpty() ? QString() : legacy.text();
    const std::optional<std::vector<QuestionAnswerModel>> parsed = parseLegacyForCopy(normalised(remaining), std::nullopt, true);
    std::vector<QuestionAnswerModel> out;
    if (!parsed) {
        out.reserve(1 + webOnly.size() + localHistory.size());
        out.push_back(residue(remaining));
    } else if (!parsed->empty()) {
        std::vector<QuestionAnswerModel> candidates;
        candidates.reserve(candidateCount);
        for (std::size_t i = 0; i < candidateCount; ++i) candidates.push_back(candidate(i));
        ExchangeIndex index(candidates);
        for (std::size_t i = 0; i < used.size(); ++i)
            if (used[i]) index.use(i);
        for (const QuestionAnswerModel &p : *parsed) {
            if (const auto match = index.firstMatch(p)) {
                index.use(*match);
            } else {
                out.push_back(p);
            }
        }
        out.reserve(out.size() + webOnly.size() + localHistory.size());
    }
    for (QuestionAnswerModel &w : webOnly) out.push_back(std::move(w));
    // Nothing goes ahead of the local exchanges: they are the result as they stand.
    if (out.empty()) return localHistory;
    clearTimestamps(out);
    out.insert(out.end(), std::make_move_iterator(localHistory.begin()), std::make_move_iterator(localHistory.end()));
    return out;
}

std::vector<QuestionAnswerModel> ChatHistoryRepository::ownedDisplayHistory(const Json &sessionDocument, const std::vector<SessionChatRow> &rows,
                                                                            const std::vector<QuestionAnswerModel> &cloudHistory,
                                                                            const Json &rowInputs, bool includeWelcomeMessages,
                                                                            const std::optional<std::vector<QuestionAnswerModel>> &priorHistory) {
    std::optional<QString> date = textOf(sessionDocument, "date");
    if (!date || date->trimmed().isEmpty()) date = textOf(rowInputs, "date");
    const Json &rowWeb = fieldOf(rowInputs, "webConversations");
    const Json &webSource = rowWeb.is_array() && !rowWeb.empty() ? rowWeb : fieldOf(sessionDocument, "webConversations");
    const QString documentText = textOf(sessionDocument, "conversations").value_or(QString());
    // The row's text is most often the document's own: decoded once.
    const Json &rowConversations = fieldOf(rowInputs, "conversations");
    const QString rowText = rowConversations.is_string() && rowConversations == fieldOf(sessionDocument, "conversations")
                                ? documentText
                                : textOf(rowInputs, "conversations").value_or(QString());
    LegacyStringInput legacy = legacyStringInput(documentText, rowText);

    std::vector<QuestionAnswerModel> fromRows = historyFromRows(rows, includeWelcomeMessages);
    if (!cloudHistory.empty()) fromRows = combineLocalHistory(cloudHistory, formatQa(fromRows));
    // The web list is converted once, for the combining and for the times.
    const std::vector<QuestionAnswerModel> webList = convertWebConversations(webSource);
    const std::size_t rowCount = fromRows.size();
    // Where a residue of the row's text goes: right after the legacy-only exchanges.
    std::optional<std::size_t> storedResidueTail;
    if (legacy.storedResidue) storedResidueTail = combineExchanges(fromRows, QString(), webList).size();
    // The document's text is cut into blocks once, for the combining and for the times.
    std::optional<QList<qsizetype>> documentBoundaries;
    const auto documentCuts = [&]() -> const QList<qsizetype> * {
        if (!documentBoundaries) documentBoundaries = chat_history_text::boundaries(documentText);
        return &*documentBoundaries;
    };
    const auto sameText = [](const QString &a, const QString &b) { return a.size() == b.size() && a.constData() == b.constData(); };
    std::vector<QuestionAnswerModel> list =
        combineExchanges(std::move(fromRows), legacy.text, webList, sameText(legacy.text, documentText) ? documentCuts() : nullptr);
    // Which entries are the rows' own: the tail that combining hands back unchanged.
    std::vector<bool> ownRow(list.size(), false);
    std::fill(ownRow.end() - qsizetype(rowCount), ownRow.end(), true);
    if (legacy.storedResidue) {
        const std::size_t at = list.size() - *storedResidueTail;
        list.insert(list.begin() + qsizetype(at), *legacy.storedResidue);
        ownRow.insert(ownRow.begin() + qsizetype(at), false);
    }
    if (legacy.snapshotResidue) {
        list.insert(list.begin(), *legacy.snapshotResidue);
        ownRow.insert(ownRow.begin(), false);
    }

    std::vector<QuestionAnswerModel> expanded;
    std::vector<bool> expandedOwn;
    // Without a residue the list is already expanded: it is taken over rather than moved entry by entry.
    if (std::none_of(list.begin(), list.end(), isResidue)) {
        expanded = std::move(list);
        expandedOwn = std::move(ownRow);
        list.clear();
    }
    expanded.reserve(expanded.size() + list.size());
    expandedOwn.reserve(expandedOwn.size() + list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (isResidue(list[i])) {
            std::vector<QuestionAnswerModel> parsed = convertLegacyConversations(*list[i].rawResidue, date);
            if (!parsed.empty()) {
                for (QuestionAnswerModel &p : parsed) {
                    p.timestamp.reset();
                    expanded.push_back(std::move(p));
                    expandedOwn.push_back(false);
                }
                continue;
            }
        }
        expanded.push_back(std::move(list[i]));
        expandedOwn.push_back(ownRow[i]);
    }

    // The pool of times, in this order: the prior history, the web list, the document's and the
    // row's legacy texts. Each source is read and indexed only when an exchange is not found in
    // those before it, so a prior history that holds everything spares the parses. The keys are
    // views of the sources' texts (normalised copies only where a text holds a carriage return).
    std::vector<std::function<void(RestorePool &)>> sources;
    if (priorHistory) sources.push_back([&](RestorePool &pool) { pool.addAll(*priorHistory); });
    sources.push_back([&](RestorePool &pool) { pool.addAll(webList); });
    sources.push_back([&](RestorePool &pool) { pool.addLegacy(documentText, date, documentCuts()); });
    sources.push_back([&](RestorePool &pool) { pool.addLegacy(rowText, date, sameText(rowText, documentText) ? documentCuts() : nullptr); });
    std::vector<std::unique_ptr<RestorePool>> pools(sources.size());
    std::deque<QString> probeTexts;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        if (!priorHistory && expandedOwn[i]) continue;
        probeTexts.clear();
        const PoolKey key = poolKey(expanded[i], probeTexts);
        const RestorePool::Restore *source = nullptr;
        for (std::size_t p = 0; p < sources.size() && !source; ++p) {
            if (!pools[p]) {
                pools[p] = std::make_unique<RestorePool>();
                sources[p](*pools[p]);
            }
            source = pools[p]->take(key);
        }
        if (!source) continue;
        expanded[i].timestamp = source->timestamp;
        expanded[i].isSystemMessage = source->isSystemMessage;
    }
    return filterWelcomeMessages(std::move(expanded), includeWelcomeMessages);
}

QString ChatHistoryRepository::formatQa(const std::vector<QuestionAnswerModel> &exchanges) {
    QStringList pieces;
    for (const QuestionAnswerModel &qa : exchanges) {
        QString block = blockText(qa);
        if (!block.isEmpty() || qa.rawResidue) pieces << std::move(block);
    }
    return pieces.join(QStringLiteral("\n\n"));
}

QString ChatHistoryRepository::retainRecordBytes(const QString &text, const std::function<bool(const QuestionAnswerModel &)> &keep) {
    static const QRegularExpression boundary(QStringLiteral("(?:\\r\\n|\\r(?!\\n)|\\n)(?:\\r\\n|\\r(?!\\n)|\\n)(?=Q: )"));
    struct Span {
        QString bytes;
        qsizetype start = 0;
        qsizetype end = 0;
    };
    std::vector<Span> removals;
    qsizetype recordStart = 0;
    qsizetype boundaryStart = 0;  // where the boundary before the record begins (the text start for the first)
    const auto consider = [&](qsizetype end) {
        const QString record = text.mid(recordStart, end - recordStart);
        const std::optional<std::vector<QuestionAnswerModel>> parsed = parseLegacyForCopy(normalised(record), std::nullopt, true);
        if (!parsed || parsed->size() != 1 || keep((*parsed)[0])) return;
        removals.push_back({text.mid(boundaryStart, end - boundaryStart), boundaryStart, end});
    };
    QRegularExpressionMatchIterator matches = boundary.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        consider(m.capturedStart());
        boundaryStart = m.capturedStart();
        recordStart = m.capturedEnd();
    }
    consider(text.size());
    QString out = text;
    for (auto it = removals.rbegin(); it != removals.rend(); ++it) {
        if (QStringView(out).mid(it->start, it->end - it->start) == it->bytes) out.remove(it->start, it->end - it->start);
    }
    return out;
}

LegacyStringInput ChatHistoryRepository::legacyStringInput(const QString &snapshotText, const QString &storedText) {
    // One text read twice (the session map's and the row's are most often the same): nothing to reconcile.
    if (snapshotText.size() == storedText.size() && snapshotText.constData() == storedText.constData()) return {snapshotText, std::nullopt, std::nullopt};
    const QString snapshot = normalised(snapshotText);
    const QString stored = normalised(storedText);
    if (snapshot.isEmpty()) return {storedText, std::nullopt, std::nullopt};
    if (stored.isEmpty() || snapshot == stored) return {snapshotText, std::nullopt, std::nullopt};

    const std::optional<std::vector<QuestionAnswerModel>> snapshotParsed = parseLegacyForCopy(snapshot, std::nullopt, true);
    const std::optional<std::vector<QuestionAnswerModel>> storedParsed = parseLegacyForCopy(stored, std::nullopt, true);
    if (!snapshotParsed || !storedParsed) {
        LegacyStringInput out;
        if (!storedParsed) out.storedResidue = residue(storedText);
        if (!snapshotParsed) out.snapshotResidue = residue(snapshotText);
        out.text = snapshotParsed ? snapshotText : storedParsed ? storedText : QString();
        return out;
    }

    const std::vector<QuestionAnswerModel> combined = combineLocalHistory(*snapshotParsed, storedText);
    std::vector<QuestionAnswerModel> extras(combined.begin(), combined.end() - qsizetype(snapshotParsed->size()));
    std::optional<QString> storedResidueText;
    if (extras.size() == 1 && extras.front().rawResidue) {
        storedResidueText = extras.front().rawResidue;
        extras.clear();
    }

    std::map<QString, int> answeredElsewhere;
    for (const QuestionAnswerModel &e : extras)
        if (!e.answer.trimmed().isEmpty()) ++answeredElsewhere[e.question.value_or(QString())];
    const QString snapshotPart = retainRecordBytes(snapshotText, [&](const QuestionAnswerModel &qa) {
        if (!qa.answer.trimmed().isEmpty()) return true;
        const auto it = answeredElsewhere.find(qa.question.value_or(QString()));
        if (it == answeredElsewhere.end() || it->second == 0) return true;
        --it->second;
        return false;
    });

    QString storedPart;
    if (storedResidueText) {
        storedPart = *storedResidueText;
    } else {
        std::map<QString, int> extraKeys;
        for (const QuestionAnswerModel &e : extras) ++extraKeys[historyEntryKey(e)];
        storedPart = retainRecordBytes(storedText, [&](const QuestionAnswerModel &qa) {
            const auto it = extraKeys.find(historyEntryKey(qa));
            if (it == extraKeys.end() || it->second == 0) return false;
            --it->second;
            return true;
        });
    }
    if (normalised(storedPart).isEmpty()) return {snapshotPart, std::nullopt, std::nullopt};
    if (normalised(snapshotPart).isEmpty()) return {storedPart, std::nullopt, std::nullopt};
    return {snapshotPart + QStringLiteral("\n\n") + storedPart, std::nullopt, std::nullopt};
}
