// Parsing about 1 MB of JSON into the node table against simdjson's DOM parser (Debian's
// libsimdjson) over the same text, in the same run. Two documents: records of mixed objects,
// arrays, strings with escapes and numbers, as a game server sends them; and a token-dense
// document of small numbers, where the token array must grow most. Prints MB/s and the ratio.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <stdio.h>

#include <string>

#include <qvlib/json.h>

#include "rate_reporter.h"

namespace
{
    // Both parsers read the same two texts, chosen by the benchmark argument: 0 for the mixed
    // document, anything else for the dense one. The texts are built once and shared, so neither
    // side times their construction. main rebuilds the benchmark names from the same argument to
    // pair up the two rates, so the registered arguments and the list in main have to agree.
    const size_t TARGET_SIZE = 1 << 20;

    // Records are added until the text reaches TARGET_SIZE, so it ends slightly above that size
    // but is closed properly. Values follow from the index: record 1 has score 7.01, active true,
    // x 1.5, y -1.25 and items 3 and 4.
    std::string MixedDocument()
    {
        std::string text = "{\"version\":3,\"players\":[";
        char record[512];
        for (int i = 0; text.size() < TARGET_SIZE; ++i)
        {
            // The doubled backslashes leave the escapes in the JSON text, so the parser has to
            // decode them, including a surrogate pair. A longer format needs a larger buffer,
            // since a truncated record would break the document.
            snprintf(record, sizeof(record),
                "%s{\"id\":%d,\"name\":\"player \\\"%d\\\" caf\\u00e9\",\"score\":%d.%02d,\"active\":%s,"
                "\"tags\":[\"t%d\",\"level\",\"\\ud83c\\udf89\"],\"pos\":{\"x\":%d.5,\"y\":-%d.25,\"z\":0},"
                "\"inventory\":[{\"item\":%d,\"count\":%d},{\"item\":%d,\"count\":1}],\"note\":null}",
                i == 0 ? "" : ",", i, i, i * 7, i % 100, (i % 3) ? "true" : "false", i % 10, i % 640, i % 480,
                i * 3, i % 5, i * 3 + 1);
            text += record;
        }
        text += "]}";
        return text;
    }

    std::string DenseDocument()
    {
        std::string text = "[";
        // The text starts [[0,0,0],[1,1,0] and index 8 gives [8,1,0].
        for (int i = 0; text.size() < TARGET_SIZE; ++i)
            text += (i == 0 ? "[" : ",[") + std::to_string(i % 10) + "," + std::to_string(i % 7) + ",0]";
        text += "]";
        return text;
    }

    const std::string& Document(int64_t which)
    {
        // The first call builds both texts, whichever was asked for. Callers fetch the reference
        // before their timed loop.
        static const std::string mixed = MixedDocument();
        static const std::string dense = DenseDocument();
        return which == 0 ? mixed : dense;
    }

    const char* DocumentName(int64_t which)
    {
        return which == 0 ? "mixed" : "dense";
    }

    void BM_qvJsonParse(benchmark::State& state)
    {
        const std::string& text = Document(state.range(0));
        int32_t nodes = 0;
        for (auto _ : state)
        {
            qvJson::Document doc;
            int result = qvJson::Parse(text.data(), (uint32_t)text.size(), &doc);
            if (result != 0)
            {
                state.SkipWithError("parse failed");
                break;
            }
            nodes = doc.m_NodeCount;
            benchmark::DoNotOptimize(doc.m_Nodes);
            // Freeing sits inside the loop, so each iteration pays for building and releasing the
            // node table.
            qvJson::Free(&doc);
        }
        state.SetLabel(DocumentName(state.range(0)));
        state.counters["nodes"] = nodes;
        state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
    }

    void BM_simdjsonDom(benchmark::State& state)
    {
        const std::string& text = Document(state.range(0));
        // simdjson reads past the end of its input, so it gets a padded copy, made before timing
        // starts.
        simdjson::padded_string padded(text);
        // One parser serves the whole loop and reuses its buffers between iterations.
        simdjson::dom::parser parser;
        for (auto _ : state)
        {
            simdjson::dom::element root;
            if (parser.parse(padded).get(root) != simdjson::SUCCESS)
            {
                state.SkipWithError("parse failed");
                break;
            }
            benchmark::DoNotOptimize(root);
        }
        state.SetLabel(DocumentName(state.range(0)));
        state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
    }
}

BENCHMARK(BM_qvJsonParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_simdjsonDom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    RateReporter reporter;
    if (!RunBenchmarks(&argc, argv, &reporter))
        return 1;

    printf("\n%-8s %10s %14s %14s %8s\n", "document", "bytes", "qvJson", "simdjson DOM", "ratio");
    for (int64_t which : { 0, 1 })
    {
        std::string suffix = "/" + std::to_string(which);
        double ours = reporter.Rate("BM_qvJsonParse" + suffix);
        double peer = reporter.Rate("BM_simdjsonDom" + suffix);
        // A zero on either side drops the row, which also keeps the ratio from dividing by zero.
        if (ours == 0.0 || peer == 0.0)
            continue;
        printf("%-8s %10zu %9.1f MB/s %9.1f MB/s %8.3f\n", DocumentName(which), Document(which).size(),
               ours / 1e6, peer / 1e6, ours / peer);
    }
    benchmark::Shutdown();
    return 0;
}
