// Text paths that see whole transcripts and error bodies: transcript normalisation, term
// corrections and the error-body excerpt. Each runs at 1×, 10× and 100× its base input; the
// per-character time ("per_char") staying flat across the three is the linear growth asked of them
// (a quadratic path multiplies it by ten at each step). Rates are of CPU time, which a loaded
// machine disturbs less than wall time.
#include "core/refinement/Characters.h"
#include "core/refinement/TermDictionary.h"
#include "core/speech/TranscriptNormalization.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <random>

namespace {

using kestrune::TermDictionary;

// "per_char": CPU seconds per input character (shown with an SI prefix, "n" for nanoseconds).
void countPerCharacter(benchmark::State& state, qsizetype characters)
{
    state.counters["chars"] = double(characters);
    state.counters["per_char"] = benchmark::Counter(double(characters),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// What a recogniser caught in a repetition loop writes: brackets that never close.
void NormalizeUnclosedBrackets(benchmark::State& state)
{
    const qsizetype units = state.range(0);
    const QString text = QString(units, u'(') + QStringLiteral("[a ").repeated(units) + QStringLiteral(u"♪ x");
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrune::normalizeTranscript(text));
    countPerCharacter(state, text.size());
}
BENCHMARK(NormalizeUnclosedBrackets)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// A long transcript of ordinary words with the usual span markers.
QString transcript(qsizetype bytes, unsigned seed)
{
    static const QStringList words{"the", "cube", "kestrun", "open", "ai", "deploys", "to", "cluster", "zoe",
                                   "quickly", "and", "then", "[BLANK_AUDIO]", "(laughs)", "postgres", "c#", "react",
                                   "kubernetis", "on", "monday", "we", "shipped", "it", "again", "ok."};
    std::mt19937 random(seed);
    std::uniform_int_distribution<qsizetype> pick(0, words.size() - 1);
    QString text;
    while (text.size() < bytes)
        text += words[pick(random)] + u' ';
    return text;
}

// The machine's own pace for a trivial pass over the same text (white space collapsed by
// QString::simplified), as the yardstick for the per-character figures in this run.
void SimplifiedBaseline(benchmark::State& state)
{
    const QString text = transcript(state.range(0), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(text.simplified());
    countPerCharacter(state, text.size());
}
BENCHMARK(SimplifiedBaseline)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void NormalizeTranscript(benchmark::State& state)
{
    const QString text = transcript(state.range(0), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrune::normalizeTranscript(text));
    countPerCharacter(state, text.size());
}
BENCHMARK(NormalizeTranscript)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Fifty terms, one to three words, some with symbols, against a transcript of that size.
TermDictionary fiftyTerms()
{
    TermDictionary dictionary;
    const QStringList stems{"Kestrune", "Kubernetes", "PostgreSQL", "React Native", "Open AI", "Zoë", "C#", "Node.js",
                            "Grafana", "Wrocław"};
    for (int i = 0; i < 5; ++i) {
        for (const QString& stem : stems)
            dictionary.terms.append(i == 0 ? stem : stem + QString::number(i));
    }
    return dictionary;
}

void TermCorrections(benchmark::State& state)
{
    const TermDictionary dictionary = fiftyTerms();
    const QString text = transcript(state.range(0), 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(dictionary.applyCorrections(text));
    countPerCharacter(state, text.size());
}
BENCHMARK(TermCorrections)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The 200-character excerpt of an error body costs the same whatever the body's length.
void ErrorBodyExcerpt(benchmark::State& state)
{
    const QString body = transcript(state.range(0), 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrune::firstCharacters(body, 200));
    state.counters["chars"] = double(body.size());
}
BENCHMARK(ErrorBodyExcerpt)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
