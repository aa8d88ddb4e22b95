// Choosing the three quick prompts beside a chat input: the custom type's prompts, the built-in
// ones (hidden ones skipped, translated texts shown) and the user's own, ranked by use.
#include "core/prompts/quick_prompt_resolver.h"

#include <gtest/gtest.h>

namespace {

// Runs resolveQuickPrompts() on small hand-made inputs and checks which options come back and in
// what order. The candidates come from a custom type snapshot, a built-in meeting type and the
// user's own prompts, while this stub supplies the usage counts. Keys tie the two together:
// "cst:t:0" is the snapshot's first prompt, "v11:1:0" the first prompt of the built-in type's
// second goal, "custom:c0" the user's own. The first test compares keys only, the second whole
// options.
class FixedUsage : public PromptUsageLookup {
public:
    explicit FixedUsage(PromptUsageMap map) : map_(std::move(map)) {}
    PromptUsageMap getUsageForType(const QString &typeId) const override {
        // Counts are served under the built-in id alone, so the resolver must ask with that id
        // even when snapshot "t" is in use; otherwise the ranked cases would fall back to place
        // order.
        return typeId == "business_meetings" ? map_ : PromptUsageMap();
    }

private:
    PromptUsageMap map_;
};

// The prompts sit at 0:0, 0:1 and 1:0. Their texts all differ, so an option that picks the wrong
// one is noticed.
MeetingType businessType() {
    return {"business_meetings", "Business", "", "briefcase",
            {Goal{"First", {Prompt{"S0", "F0", "L0"}, Prompt{"S1", "F1", "L1"}}}, Goal{"Second", {Prompt{"S2", "F2", "L2"}}}}};
}

CustomSessionTypeSnapshot snapshot() {
    CustomSessionTypeSnapshot s;
    s.customSessionTypeId = "t";
    s.quickPrompts = {CustomQuickPrompt{"Q0", "Ask Q0"}, CustomQuickPrompt{"Q1", "Ask Q1"}};
    return s;
}

std::vector<CustomPrompt> ownPrompts() {
    CustomPrompt c;
    c.id = "c0";
    c.prompt = "Mine";
    return {c};
}

// Without atMs the time stays unset instead of becoming zero; at equal counts such an entry ranks
// below one that has a time.
UsageEntry used(qint64 count, std::optional<qint64> atMs = std::nullopt) {
    UsageEntry e;
    e.count = count;
    if (atMs) e.lastUsed = firebase::Timestamp::fromMilliseconds(*atMs);
    return e;
}

struct RankCase {
    const char *name;
    bool withSnapshot;
    // Entries are JSON arrays of type id and prompt text, not positions. Hiding S0 therefore
    // leaves S1 at v11:0:1.
    QSet<QString> hidden;
    PromptUsageMap usage;
    QStringList keys;
};

// Place order is custom type, built-in, own, and the result stops at three of the six candidates.
// With v11:1:0 used twice and cst:t:1 once, those two lead and the unused cst:t:0 fills the third
// place.
TEST(AppPromptsQuickPromptResolver, RanksByUseThenRecencyThenPlace) {
    const RankCase cases[] = {
        {"no_usage_custom_type_first", true, {}, {}, {"cst:t:0", "cst:t:1", "v11:0:0"}},
        {"hidden_first_keeps_the_others_indices", false, {R"(["business_meetings","S0"])"}, {}, {"v11:0:1", "v11:1:0", "custom:c0"}},
        {"built_in_twice_beats_custom_type_once", true, {}, {{"v11:1:0", used(2)}, {"cst:t:1", used(1)}},
         {"v11:1:0", "cst:t:1", "cst:t:0"}},
        {"equal_counts_latest_first", true, {}, {{"v11:0:0", used(1, 1000)}, {"custom:c0", used(1, 2000)}},
         {"custom:c0", "v11:0:0", "cst:t:0"}},
        {"a_last_use_beats_none", false, {}, {{"v11:0:1", used(1)}, {"v11:1:0", used(1, 1000)}}, {"v11:1:0", "v11:0:1", "v11:0:0"}},
        {"usage_of_other_keys_only_keeps_place_order", false, {}, {{"v11:9:9", used(3)}}, {"v11:0:0", "v11:0:1", "v11:1:0"}},
    };
    for (const auto &c : cases) {
        const FixedUsage usage(c.usage);
        const auto s = c.withSnapshot ? std::optional(snapshot()) : std::nullopt;
        const auto options = resolveQuickPrompts(ownPrompts(), std::nullopt, c.hidden, businessType(), std::nullopt, &usage, s);
        QStringList keys;
        for (const auto &o : options) keys << o.promptKey;
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

TEST(AppPromptsQuickPromptResolver, OptionsCarryTranslatedShownTextsAndTheirOwnSendText) {
    // Translations are keyed by goal and prompt index, without the "v11:" prefix of the option
    // keys.
    const QMap<QString, QString> shown{{"0:1", "Gezeigt"}};
    const QMap<QString, QString> shortTexts{{"0:1", "Kurz"}};
    // Falling counts of 3, 2 and 1 fix the order, so the options can be checked by index.
    const FixedUsage usage({{"v11:0:1", used(3)}, {"custom:c0", used(2)}, {"cst:t:0", used(1)}});
    const auto options = resolveQuickPrompts(ownPrompts(), shown, {}, businessType(), shortTexts, &usage, snapshot());
    ASSERT_EQ(options.size(), 3);
    // Translation changes what is shown, never what is sent: L1 stays.
    EXPECT_EQ(options[0], (QuickPromptOption{"business_meetings", "v11:0:1", "Gezeigt", "Kurz", "L1", false}));
    EXPECT_EQ(options[1], (QuickPromptOption{"business_meetings", "custom:c0", "Mine", "Mine", "Mine", true}));
    EXPECT_EQ(options[2], (QuickPromptOption{"business_meetings", "cst:t:0", "Q0", "Q0", "Ask Q0", false}));
    // Without a usage service, and with fewer than three candidates.
    const MeetingType one{"journalism", "J", "", "mic", {Goal{"G", {Prompt{"S", "F", "L"}}}}};
    // A null usage pointer means place order, and a single candidate gives a single option, with
    // no padding up to three.
    const auto few = resolveQuickPrompts(std::nullopt, std::nullopt, {}, one, std::nullopt, nullptr);
    ASSERT_EQ(few.size(), 1);
    EXPECT_EQ(few[0].promptKey, "v11:0:0");
    EXPECT_EQ(few[0].displayText, "F");
}

}  // namespace
