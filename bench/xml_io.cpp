// XML layer throughput: the streaming writer, the SAX well-formedness test and the DOM load of
// one generated master-data-like file, with xmllint's streaming parse of the same file as the
// reference ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "support/TempDir.h"
#include "xml/QuorXmlSax.h"
#include "xml/quorxmlneu.h"

namespace {

constexpr int kRecords = 50000;

// Builds the whole document in memory. Record 2, for example, has nr 2, price 2.5 and a name
// ending in <2.
std::string BuildDocument() {
    quor::TQuorEventWriter w;
    w.SetUseIndent(true);
    w.SetUseLineBreak(true);
    w.WriteDeclaration("1.0", "UTF-8");
    w.WriteStartElement("ARTICLES");
    for (int i = 0; i < kRecords; ++i) {
        quor::TAttributeNameValueList a;
        a.Add(quor::TAttributeNameValuePair("nr", static_cast<int32_t>(i)));
        a.Add(quor::TAttributeNameValuePair("price", i * 1.25));
        // The two escaped bytes are a UTF-8 a-umlaut, and the space after them also ends the hex
        // escape. The < here and the & in the text below make the writer escape characters in both
        // an attribute and an element.
        a.Add(quor::TAttributeNameValuePair("name", std::string("Profil \xC3\xA4 <") + std::to_string(i)));
        w.WriteStartElement("ARTICLE", a);
        w.WriteTextElement("TEXT", std::string("Beschreibung & mehr"));
        w.WriteEndElement();
    }
    w.Flush();
    return w.Buffer();
}

struct Fixture {
    quor::test::TempDir tmp{"quor-bench-xml"};
    std::string file;
    Fixture() {
        std::string doc = BuildDocument();
        file = tmp.Write("articles.xml", doc).string();
    }
};

// The document is generated and written on the first call. The benchmarks that use it call this
// ahead of their loops, so that work stays out of their times.
Fixture& Shared() {
    static Fixture f;
    return f;
}

// Measures the generation as a whole, including the attribute lists and the returned string, not
// the writer alone.
void BM_WriterBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(BuildDocument());
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_TryParseXmlFile(benchmark::State& state) {
    const std::string& file = Shared().file;
    for (auto _ : state) {
        std::string err;
        // The error text is new for each pass, and a failed parse marks the benchmark as failed
        // instead of giving a time for it.
        if (!quor::TryParseXmlFile(file, err)) state.SkipWithError(err.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DomLoadFromFile(benchmark::State& state) {
    const std::string& file = Shared().file;
    for (auto _ : state) {
        // Each pass loads into a new document, and destroying the previous tree is part of the
        // measured time.
        auto x = quor::TQuorXMLNeu::CreateNew("", "", "UTF-8", true);
        if (!x->LoadFromFile(file, true)) state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The parse runs in a child process, so compare the real time: the CPU time covers only this
// program. Starting the shell and xmllint is included in each pass.
void BM_XmllintStreamReference(benchmark::State& state) {
    std::string cmd = "xmllint --noout --stream '" + Shared().file + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("xmllint failed");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_WriterBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TryParseXmlFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomLoadFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmllintStreamReference)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
