/*
 * Picks up to three quick prompts for a session type. Candidates from the built-in library, the
 * user's own prompts and a custom session type are gathered into one list, each with its group and
 * its place in that group. The list is then sorted, by recorded use when there is any and
 * otherwise by group and place, and cut to three. Usage is found by promptKey, so a key must stay
 * stable for its counts to keep applying.
 */
#include "core/prompts/quick_prompt_resolver.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// A candidate plus the two numbers that break ties in sorting. The pair is unique for each
// candidate, which makes the order repeatable although std::sort is not stable.
struct RankedCandidate {
    QuickPromptOption option;
    int index = 0;
    int group = 0;  // 0 the custom type's prompts, 1 built-in, 2 the user's own
};

// The hidden-set member of a built-in prompt: the compact JSON text of [type, short prompt], written
// as the picker visibility record writes it.
QString hiddenKey(const QString &typeId, const QString &shortPrompt) {
    // Matching is by exact text, so element order and compact spacing matter: type "a" with short
    // prompt "Recap" gives ["a","Recap"].
    return QString::fromUtf8(QJsonDocument(QJsonArray{typeId, shortPrompt}).toJson(QJsonDocument::Compact));
}

}  // namespace

QString builtInQuickPromptKey(int goalIndex, int promptIndex) {
    return QStringLiteral("v11:%1:%2").arg(goalIndex).arg(promptIndex);
}

std::vector<IndexedPrompt> flattenPromptsWithIndices(const MeetingType &type) {
    std::vector<IndexedPrompt> out;
    for (int g = 0; g < type.goals.size(); ++g)
        for (int p = 0; p < type.goals[g].prompts.size(); ++p) out.push_back({type.goals[g].prompts[p], g, p});
    return out;
}

QList<QuickPromptOption> resolveQuickPrompts(const std::optional<std::vector<CustomPrompt>> &customPrompts,
                                             const std::optional<QMap<QString, QString>> &displayTexts,
                                             const QSet<QString> &hiddenPrompts, const MeetingType &type,
                                             const std::optional<QMap<QString, QString>> &shortTexts,
                                             const PromptUsageLookup *usage,
                                             const std::optional<CustomSessionTypeSnapshot> &customSessionTypeSnapshot) {
    const QString typeId = type.meetingType;
    std::vector<RankedCandidate> candidates;
    const std::vector<IndexedPrompt> flat = flattenPromptsWithIndices(type);
    const int builtInCount = int(flat.size());
    for (int i = 0; i < builtInCount; ++i) {
        // The hidden test uses the library's own short prompt, not the translated one, so hiding
        // holds across languages.
        const IndexedPrompt &p = flat[size_t(i)];
        // A hidden prompt keeps its index, so the later ones do not move.
        if (hiddenPrompts.contains(hiddenKey(typeId, p.prompt.shortPrompt))) continue;
        const QString position = QStringLiteral("%1:%2").arg(p.goalIndex).arg(p.promptIndex);
        QuickPromptOption o;
        o.meetingTypeId = typeId;
        o.promptKey = builtInQuickPromptKey(p.goalIndex, p.promptIndex);
        // A translation is used whenever its position is present, even if the text is empty. Only
        // the shown texts are replaced; sendText stays the library's long prompt.
        o.displayText = displayTexts && displayTexts->contains(position) ? displayTexts->value(position) : p.prompt.friendlyPrompt;
        o.shortText = shortTexts && shortTexts->contains(position) ? shortTexts->value(position) : p.prompt.shortPrompt;
        o.sendText = p.prompt.longPrompt;
        candidates.push_back({std::move(o), i, 1});
    }
    if (customPrompts) {
        for (int j = 0; j < int(customPrompts->size()); ++j) {
            const CustomPrompt &c = (*customPrompts)[size_t(j)];
            // Own prompts have a single text, which serves as shown, short and sent text alike.
            // Their index continues after the built-in ones, hidden ones included.
            candidates.push_back({{typeId, QStringLiteral("custom:") + c.id, c.prompt, c.prompt, c.prompt, true}, builtInCount + j, 2});
        }
    }
    if (customSessionTypeSnapshot) {
        const auto &prompts = customSessionTypeSnapshot->quickPrompts;
        for (int k = 0; k < prompts.size(); ++k) {
            // The key is built from the position k, so reordering a custom type's prompts changes
            // which key each one gets.
            const QString key = customSessionTypeQuickPromptKey(customSessionTypeSnapshot->customSessionTypeId, k);
            candidates.push_back({{typeId, key, prompts[k].label, prompts[k].label, prompts[k].prompt, false}, k, 0});
        }
    }

    const PromptUsageMap counts = usage ? usage->getUsageForType(typeId) : PromptUsageMap();
    const auto byPlace = [](const RankedCandidate &a, const RankedCandidate &b) {
        // Group has to be compared first, because the indices of groups 0 and 1 both start at 0.
        return a.group != b.group ? a.group < b.group : a.index < b.index;
    };
    if (counts.isEmpty()) {
        std::sort(candidates.begin(), candidates.end(), byPlace);
    } else {
        std::sort(candidates.begin(), candidates.end(), [&](const RankedCandidate &a, const RankedCandidate &b) {
            // A key without recorded use yields a default UsageEntry, so unused prompts can be
            // compared too.
            const UsageEntry ua = counts.value(a.option.promptKey);
            const UsageEntry ub = counts.value(b.option.promptKey);
            if (ua.count != ub.count) return ua.count > ub.count;
            if (ua.lastUsed && ub.lastUsed && *ua.lastUsed != *ub.lastUsed) return *ua.lastUsed > *ub.lastUsed;
            // With equal counts, a prompt with a known last use goes ahead of one without; if both
            // lack it or the times are equal, place decides.
            if (ua.lastUsed.has_value() != ub.lastUsed.has_value()) return ua.lastUsed.has_value();
            return byPlace(a, b);
        });
    }
    QList<QuickPromptOption> out;
    for (size_t i = 0; i < candidates.size() && i < 3; ++i) out << candidates[i].option;
    return out;
}
