// The built-in library as start-up runs it before the dashboard: PromptLibrary::importPrompts(),
// KnownSessionTypes::all() and one MeetingTypesService::getMeetingTypes() deep copy, on a fresh
// service each time. The anchor, in the same run: nlohmann::json::parse of the same library as
// compact text, then a plain loop copying each text into std::string structs.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <vector>

#include "core/models/meeting_type.h"
#include "core/prompts/known_session_types.h"
#include "core/prompts/prompt_library.h"
#include "features/meeting_types/meeting_types_service.h"
#include "features/meeting_types/prompt_library.h"
#include "runtime/logger.h"

namespace {

// Start-up's log lines cost what the logger costs without a console or crash reports.
struct SilentSink : LogSink {
    void addBreadcrumb(const QString &, const QDateTime &, CrashLevel) override {}
    QCoro::Task<QString> captureException(LogError, std::optional<LogScope>, QString) override { co_return QString(); }
    void send(CrashLogLevel, const QString &, const std::map<QString, CrashLogAttribute> &) override {}
};

void silenceLogger() {
    logger().setSink(std::make_shared<SilentSink>());
    logger().setPrinter([](const QString &) {});
}

void BM_ImportKnownTypesAndCopy(benchmark::State &state) {
    silenceLogger();
    for (auto _ : state) {
        MeetingTypesService service;
        QCoro::waitFor(PromptLibrary::importPrompts(&service));
        QStringList ids = KnownSessionTypes::all();
        nlohmann::ordered_json copy = QCoro::waitFor(service.getMeetingTypes());
        if (importedPrompts().size() != 13 || ids.size() != 13) state.SkipWithError("not the 13 built-in types");
        benchmark::DoNotOptimize(ids);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ImportKnownTypesAndCopy)->Unit(benchmark::kMicrosecond);

struct PlainPrompt {
    std::string shortPrompt, friendlyPrompt, longPrompt;
};
struct PlainGoal {
    std::string goal;
    std::vector<PlainPrompt> prompts;
};
struct PlainType {
    std::string id, name, description, icon;
    std::vector<PlainGoal> goals;
};

// The anchor: the same library parsed from compact text and its texts copied into plain structs.
void BM_AnchorParseAndCopy(benchmark::State &state) {
    const std::string text = meetingTypesDefault().dump();
    for (auto _ : state) {
        const nlohmann::json map = nlohmann::json::parse(text);
        std::vector<PlainType> types;
        for (const auto &entry : map["meetingTypes"]) {
            PlainType type{entry["meetingType"].get<std::string>(), entry["meetingTypeName"].get<std::string>(),
                           entry["meetingTypeDescription"].get<std::string>(), entry["meetingTypeIcon"].get<std::string>(),
                           {}};
            for (const auto &goal : entry["meetingTypeJSONDefault"]["goals"]) {
                PlainGoal g{goal["goal"].get<std::string>(), {}};
                for (const auto &p : goal["prompts"])
                    g.prompts.push_back({p["shortPrompt"].get<std::string>(), p["friendlyPrompt"].get<std::string>(),
                                         p["longPrompt"].get<std::string>()});
                type.goals.push_back(std::move(g));
            }
            types.push_back(std::move(type));
        }
        if (types.size() != 13) state.SkipWithError("not the 13 built-in types");
        benchmark::DoNotOptimize(types);
    }
}
BENCHMARK(BM_AnchorParseAndCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::runPaired({
        {"prompt_library_import", {"BM_ImportKnownTypesAndCopy"}, {"BM_AnchorParseAndCopy"}, 1.5},
    });
    return 0;
}
