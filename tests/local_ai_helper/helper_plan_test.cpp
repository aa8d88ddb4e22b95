// Context planning, the memory check, count mapping and argument parsing of the helper.
#include "helper_main.h"
#include "helper_plan.h"
#include "helper_worker.h"

#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <string>

namespace {

// Table cases print as their names, so test listings stay short and stable.
template <class Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    // The decltype in the return type limits this overload to types with a name member, so other
    // types keep their usual printing.
    return os << c.name;
}

using namespace rozi::local_ai_helper;

// Rows fill these fields by position. A training of 0 stands for no limit, and a current of 0 for
// no context yet.
struct PlanCase {
    const char *name;
    int64_t prompt, maxTokens, training, current;
    bool tooLong;
    int64_t effective;
    bool keep;
    int64_t newLength;
};
class HelperContextPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(HelperContextPlan, FollowsTheRoomLeftByThePrompt) {
    const PlanCase &c = GetParam();
    const ContextPlan p = plan_context(c.prompt, c.maxTokens, c.training, c.current);
    EXPECT_EQ(p.tooLong, c.tooLong);
    // A refused prompt has no plan to compare, so the zeros in the remaining columns of those rows
    // are fillers.
    if (c.tooLong) return;
    EXPECT_EQ(p.effectiveMaxTokens, c.effective);
    EXPECT_EQ(p.keepContext, c.keep);
    if (!c.keep) {
        EXPECT_EQ(p.newLength, c.newLength);
    }
}

// The accepted rows fit one sum: prompt + effective tokens + 256, rounded up to a multiple of 256
// and capped at the training length. So 100 + 300 + 256 = 656 becomes 768, which an existing 768
// context already covers; 100 + 644 + 256 = 1000 needs 1024; and 1000 + 700 + 256 = 1956 would
// round to 2048 but stops at 2000. A budget of 1000 with 512 left is cut to 256, while a budget of
// 2 with 257 left is refused rather than cut to 1.
const PlanCase kPlanCases[] = {
    {"exactly_256_left", 1792, 1, 2048, 0, true, 0, false, 0},
    {"257_left_budget_1", 1791, 1, 2048, 0, false, 1, false, 2048},
    {"257_left_budget_2", 1791, 2, 2048, 0, true, 0, false, 0},
    {"512_left_budget_cut_to_256", 1536, 1000, 2048, 0, false, 256, false, 2048},
    {"first_context_rounded_up", 100, 300, 8192, 0, false, 300, false, 768},
    {"fits_existing", 100, 300, 8192, 768, false, 300, true, 0},
    {"grows_past_existing", 100, 644, 8192, 768, false, 644, false, 1024},
    {"rounding_capped_at_training", 1000, 700, 2000, 0, false, 700, false, 2000},
    {"untrained_length_is_unlimited", 10, 5000, 0, 0, false, 5000, false, 5376},
    {"prompt_beyond_training", 3000, 1, 2048, 0, true, 0, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperContextPlan, ::testing::ValuesIn(kPlanCases),
                         [](const auto &info) { return std::string(info.param.name); });

// In order: weight bytes, parameters, layers, width, heads, kv heads. Equal head counts make the
// kv ratio 1, which keeps the estimates below easy to work out by hand.
ModelFacts tinyFacts() { return ModelFacts{1'000'000, 1000, 2, 64, 4, 4}; }

TEST(HelperContextMemory, NeedsTheEstimatePlusHeadroomWithinWhatWasGranted) {
    // kv known: 1.25 * 1 MiB + 256 MiB.
    const uint64_t need = 1310720ull + kMinimumHeadroomBytes;
    EXPECT_EQ(context_memory_need(tinyFacts(), 768, 1ull << 20, need, 0), need);
    EXPECT_FALSE(context_memory_need(tinyFacts(), 768, 1ull << 20, need - 1, 0));
    // What the current context holds counts toward the grant.
    EXPECT_EQ(context_memory_need(tinyFacts(), 768, 1ull << 20, 1, need - 1), need);
    // Unknown kv: 4 * layers * width * (kv heads / heads) * length.
    EXPECT_EQ(context_memory_need(tinyFacts(), 1024, 0, UINT64_MAX / 2, 0),
              static_cast<uint64_t>(1.25 * 4 * 2 * 64 * 1024) + kMinimumHeadroomBytes);
    // Large models take 5 % of their weights as headroom.
    ModelFacts big = tinyFacts();
    // 5 % of 20 GiB is exactly 1 GiB, and the known kv size of 1000 bytes becomes 1250 after the
    // factor 1.25.
    big.weightBytes = 20ull << 30;
    EXPECT_EQ(context_memory_need(big, 1024, 1000, UINT64_MAX / 2, 0), 1250ull + (1ull << 30));
}

struct MemoryRefusal {
    const char *name;
    ModelFacts facts;
    int64_t length;
    uint64_t granted, reserved;
};
class HelperContextMemoryRefusal : public ::testing::TestWithParam<MemoryRefusal> {};
TEST_P(HelperContextMemoryRefusal, RefusesUnusableFactsAndGrants) {
    const MemoryRefusal &c = GetParam();
    // The kv size is passed as 0, so the estimate has to come from the facts, which is what gives
    // bad facts a chance to matter.
    EXPECT_FALSE(context_memory_need(c.facts, c.length, 0, c.granted, c.reserved).has_value());
}
// Each row spoils one input. A zero grant is refused even with 1 TiB reserved, so reserved memory
// can't replace a grant, and UINT64_MAX + 1 would wrap to 0 if simply added. The other rows grant
// 1 TiB, so a shortage can't be the reason for the refusal.
const MemoryRefusal kMemoryRefusals[] = {
    {"nothing_granted", tinyFacts(), 768, 0, 1ull << 40},
    {"grant_overflows", tinyFacts(), 768, UINT64_MAX, 1},
    {"no_weight_bytes", ModelFacts{0, 1000, 2, 64, 4, 4}, 768, 1ull << 40, 0},
    {"no_parameters", ModelFacts{1, 0, 2, 64, 4, 4}, 768, 1ull << 40, 0},
    {"more_kv_heads", ModelFacts{1, 1, 2, 64, 4, 8}, 768, 1ull << 40, 0},
    {"no_length", tinyFacts(), 0, 1ull << 40, 0},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperContextMemoryRefusal, ::testing::ValuesIn(kMemoryRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// A negative answer carries the count, so -12 means 12 tokens, unless the cancelled flag is set,
// which wins. INT32_MIN is an error because its negation does not fit in 32 bits.
TEST(HelperCountResult, MapsTheLibraryAnswer) {
    EXPECT_EQ(map_native_count_result(-12, false).count, 12u);
    EXPECT_TRUE(map_native_count_result(-12, false).success);
    EXPECT_EQ(map_native_count_result(-12, true).code, "local_generation_cancelled");
    EXPECT_EQ(map_native_count_result(0, false).code, "local_native_invalid_input");
    EXPECT_EQ(map_native_count_result(INT32_MIN, false).code, "local_native_invalid_input");
    EXPECT_FALSE(map_native_count_result(INT32_MIN, false).success);
}

struct ArgCase {
    const char *name;
    const char *argument;
    bool ok;
    uint64_t value;
};
class HelperNumericArgument : public ::testing::TestWithParam<ArgCase> {};
TEST_P(HelperNumericArgument, AcceptsOnlyTheWholeDecimalForm) {
    // The starting value shows that a refused argument leaves the output untouched.
    uint64_t out = 12345;
    EXPECT_EQ(parse_numeric_argument(GetParam().argument, "helper-epoch", out), GetParam().ok);
    EXPECT_EQ(out, GetParam().ok ? GetParam().value : 12345u);
}
// The sign and space rows rule out a bare strtoull, which accepts both. The overflow row is
// UINT64_MAX + 1, the first value that no longer fits.
const ArgCase kArgCases[] = {
    {"plain", "--helper-epoch=42", true, 42},
    {"empty_reads_zero", "--helper-epoch=", true, 0},
    {"largest", "--helper-epoch=18446744073709551615", true, UINT64_MAX},
    {"overflow", "--helper-epoch=18446744073709551616", false, 0},
    {"trailing_letter", "--helper-epoch=5x", false, 0},
    {"sign", "--helper-epoch=+5", false, 0},
    {"space", "--helper-epoch= 5", false, 0},
    {"other_name", "--helper-epochs=5", false, 0},
    {"one_hyphen", "-helper-epoch=5", false, 0},
    {"no_equals", "--helper-epoch5", false, 0},
};
INSTANTIATE_TEST_SUITE_P(Helper, HelperNumericArgument, ::testing::ValuesIn(kArgCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
