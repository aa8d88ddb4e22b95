// CalendarSessionContextFactory::build for an event with a 5,000-character HTML agenda (links,
// script, fences, zero-width characters) and 60 attendees: every text sanitised, the attendees
// chosen, the prompt block rendered and shortened to its bound. The anchor, in the same run:
// gumbo_parse of the agenda and a plain walk joining its text nodes. Target: median ≤ 3× the anchor.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <gumbo.h>

#include <string>
#include <vector>

#include "features/calendar/calendar_session_context_factory.h"

namespace {

// One fragment is 123 UTF-16 units, so 41 copies make 5043 and the cut to 5000 ends the text
// inside the last script tag, at "<scr". Both benchmarks therefore also handle unfinished markup.
QString agenda() {
    QString html;
    while (html.size() < 5000)
        html += QStringLiteral("<p>Review <a href=\"https://docs.example/q1\">the plan</a> \u200bwith the team.</p>"
                               "<script>track()</script><pre>```budget```</pre>");
    return html.left(5000);
}

CalendarEventPreview largeEvent() {
    CalendarEventPreview e;
    e.id = QStringLiteral("ev-bench");
    e.title = QStringLiteral("Quarterly planning");
    e.description = agenda();
    e.location = QStringLiteral("Room 4 https://zoom.us/j/123456789");
    e.start = QDateTime(QDate(2025, 3, 4), QTime(9, 0));
    e.end = e.start->addSecs(3600);
    for (int i = 0; i < 60; ++i) {
        CalendarAttendeePreview a;
        a.displayName = QStringLiteral("Attendee %1 of the planning group").arg(i);
        a.email = QStringLiteral("person%1@example.com").arg(i);
        // The user's own entry sits at index 41, beyond the first 25 of the 60 attendees.
        a.isSelf = i == 41;
        e.attendees.push_back(a);
    }
    return e;
}

void BM_BuildContext(benchmark::State &state) {
    const CalendarEventPreview event = largeEvent();
    for (auto _ : state) {
        CalendarSessionContext context = CalendarSessionContextFactory::build(event);
        // Any other count would mean that different work was measured, so the run is reported as
        // an error.
        if (context.attendees.size() != 25) state.SkipWithError("not 25 attendees");
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMicrosecond);

void BM_AnchorParseAndJoinText(benchmark::State &state) {
    // Gumbo reads UTF-8. Each zero-width space takes three bytes, so 5000 units become 5082 bytes.
    // The conversion is done once, untimed.
    const QByteArray html = agenda().toUtf8();
    for (auto _ : state) {
        GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), std::size_t(html.size()));
        std::string text;
        // An explicit stack replaces recursion for the depth-first walk.
        std::vector<const GumboNode *> stack{output->root};
        while (!stack.empty()) {
            const GumboNode *node = stack.back();
            stack.pop_back();
            if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
                text += node->v.text.text;
            } else if (node->type == GUMBO_NODE_ELEMENT) {
                const GumboVector &children = node->v.element.children;
                // Pushed last to first so that they pop in document order: children a, b, c are
                // pushed c, b, a. Counting down to 1 keeps the unsigned index from wrapping, and
                // an element without children pushes nothing.
                for (unsigned int i = children.length; i > 0; --i) stack.push_back(static_cast<const GumboNode *>(children.data[i - 1]));
            }
        }
        // The tree is freed in every iteration, inside the timing; the text was copied out before.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_AnchorParseAndJoinText)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows, so whatever is left is a mistyped option and ends the
    // program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // These names must equal the registered function names; no iteration count is fixed above, so
    // they carry no suffix.
    bench::runPaired({
        {"calendar_context_build", {"BM_BuildContext"}, {"BM_AnchorParseAndJoinText"}, 3.0},
    });
    return 0;
}
