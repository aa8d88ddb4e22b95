// The read-aloud chain over a 60,000-character Markdown answer with citations, links, lists and
// numbers: speakableText, normalizeOrvaneNumberSeparators("fr") and answerSpeechChunks of the
// result's code points (words are short, so no window fails). The anchor, in the same run: Qt's
// own Markdown reader turning the same answer into plain text (QTextDocument::setMarkdown, then
// toPlainText). Target: median at most 2x the anchor, for the answer and for a text of opening
// brackets alike.
#include <QGuiApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "features/read_aloud/answer_speech_text.h"
#include "support/bench_pairs.h"

#include <cstdio>
#include <vector>

namespace {

// Qt's Markdown reader: the outside measure of turning the same Markdown into plain text.
QString qtPlainText(const QString &markdown) {
    QTextDocument document;
    document.setMarkdown(markdown);
    return document.toPlainText();
}

const QString &answer() {
    static const QString text = [] {
        const QString block = QStringLiteral(
            "## Résumé de la réunion\n\n"
            "Le chiffre d'affaires a progressé de 1.234,5 € [1] et la marge de -3,2 %[^2]. "
            "Voir [le tableau de bord](https://example.com/dashboard/q3) pour le détail【4:2†source】.\n\n"
            "- Prochaine étape : valider le budget de 12 500 € avant le 10.30.2024\n"
            "- Relancer l'équipe commerciale, puis l'équipe produit ; ensuite le support\n"
            "1. Premier point avec 3,14 et 1,000\n"
            "2. Deuxième point https://example.com/x\n\n"
            "> Une citation du client sur le délai de 45 jours.\n\n"
            "---\n\n");
        QString out;
        while (out.size() < 60000) out += block;
        out.truncate(60000);
        return out;
    }();
    return text;
}

void BM_SpeakableChain(benchmark::State &state) {
    const QString &text = answer();
    for (auto _ : state) {
        const QString spoken = answer_speech::normalizeOrvaneNumberSeparators(answer_speech::speakableText(text), QStringLiteral("fr"));
        const QList<uint> ucs4 = spoken.toUcs4();
        const std::vector<char32_t> codePoints(ucs4.begin(), ucs4.end());
        auto chunks = answer_speech::answerSpeechChunks(codePoints);
        benchmark::DoNotOptimize(chunks);
    }
}
BENCHMARK(BM_SpeakableChain)->Unit(benchmark::kMillisecond);

// The chain's parts, to tell where its time goes.
void BM_PartSpeakableText(benchmark::State &state) {
    const QString &text = answer();
    for (auto _ : state) {
        QString spoken = answer_speech::speakableText(text);
        benchmark::DoNotOptimize(spoken);
    }
}
BENCHMARK(BM_PartSpeakableText)->Unit(benchmark::kMillisecond);

void BM_PartFrenchNumbers(benchmark::State &state) {
    const QString spoken = answer_speech::speakableText(answer());
    for (auto _ : state) {
        QString numbers = answer_speech::normalizeOrvaneNumberSeparators(spoken, QStringLiteral("fr"));
        benchmark::DoNotOptimize(numbers);
    }
}
BENCHMARK(BM_PartFrenchNumbers)->Unit(benchmark::kMillisecond);

// Opening brackets that start no citation, 100,000 and 200,000 of them with the citations of the
// answer after them: each bracket is looked at once, so twice the brackets take about twice the
// time. The anchor of this pair is Qt's Markdown reader on the same text.
QString brackets(qsizetype count) {
    return QString(count, u'[') + QStringLiteral(" after [1] and [^2] and \u3010source\u3011 and [^3]: a note\n");
}

void BM_Brackets(benchmark::State &state) {
    const QString text = brackets(state.range(0));
    for (auto _ : state) {
        QString spoken = answer_speech::speakableText(text);
        benchmark::DoNotOptimize(spoken);
    }
}
BENCHMARK(BM_Brackets)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_AnchorBracketsPlainText(benchmark::State &state) {
    const QString text = brackets(state.range(0));
    for (auto _ : state) {
        QString plain = qtPlainText(text);
        benchmark::DoNotOptimize(plain);
    }
}
BENCHMARK(BM_AnchorBracketsPlainText)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_AnchorPlainText(benchmark::State &state) {
    const QString &text = answer();
    for (auto _ : state) {
        QString plain = qtPlainText(text);
        benchmark::DoNotOptimize(plain);
    }
}
BENCHMARK(BM_AnchorPlainText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (qtPlainText(answer()).size() < answer().size() / 2) {
        std::fprintf(stderr, "the anchor read less than half the answer\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    return bench::runPaired({
        {"speakable_text_answer", {"BM_SpeakableChain"}, {"BM_AnchorPlainText"}, 2.0},
        {"speakable_text_brackets_100k", {"BM_Brackets/100000"}, {"BM_AnchorBracketsPlainText/100000"}, 2.0},
        {"speakable_text_brackets_200k", {"BM_Brackets/200000"}, {"BM_AnchorBracketsPlainText/200000"}, 2.0},
    });
}
