// qdf loading against libprotobuf's generated parser, same schema, same bytes, same run.
//   qvQDF::LoadMessage + FreeMessage    one block, no per-field allocation
//   protobuf ParseFromArray (fresh)     a new message per parse, destroyed after it
//   protobuf ParseFromArray (reused)    one message parsed into again and again (keeps capacity)
// The closing table gives MB/s (medians of nine interleaved runs) and the ratio qdf / protobuf for
// each input.

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <qdf/qdf.h>

#include "bench.pb.h"
#include "qdf/bench/proto/bench_qdf.h"

namespace
{
    // Adds items in batches of 256 until the encoding reaches 1,048,576 - 24,576 = 1,024,000
    // bytes, so the item count is a multiple of 256. The result runs past that threshold by what
    // the last batch overshoots plus the 4,000-byte blob, which is added after the loop.
    std::string MakeLarge()
    {
        qdf_bench::document doc;
        doc.set_title("level/main.collection");
        char text[96];
        // The size is checked every 256 items: asking after each one would take quadratic time.
        for (int i = 0; i % 256 != 0 || doc.ByteSizeLong() < 1024 * 1024 - 24 * 1024; ++i)
        {
            qdf_bench::item* item = doc.add_items();
            item->set_id((uint32_t)i);
            snprintf(text, sizeof(text), "object_%d", i);
            item->set_name(text);
            snprintf(text, sizeof(text), "/assets/characters/group_%d/sprite_%d.spritec", i % 37, i);
            item->set_path(text);
            // The unsigned product wraps modulo 2^64, and an odd multiplier keeps the hashes
            // distinct; i + 1 keeps the first one from being zero.
            item->set_name_hash(0x9e3779b97f4a7c15ull * (uint64_t)(i + 1));
            item->mutable_position()->set_x((float)i);
            item->mutable_position()->set_y((float)i * 0.5f);
            item->mutable_position()->set_z(-1.0f);
            for (int w = 0; w < 8; ++w)
                item->add_weights((float)w / 8.0f);
            for (int k = 0; k < 6; ++k)
                item->add_indices(i * 6 + k);
            item->set_visible(i % 3 != 0);
            item->set_scale(1.0 + i * 0.001);
            // Sparse lists next to the dense ones: a batch of 256 items adds 64 offsets (0, 4000,
            // 8000 and so on) and 4 tags.
            if (i % 4 == 0)
                doc.add_offsets((uint32_t)i * 1000u);
            if (i % 64 == 0)
                doc.add_tags(std::string("tag_") + std::to_string(i));
        }
        doc.set_blob(std::string(4000, '\x5a'));
        return doc.SerializeAsString();
    }

    // One item, so the fixed cost of a load weighs more than in the large input. It leaves z,
    // visible and scale unset, which the large input sets on every item.
    std::string MakeSmall()
    {
        qdf_bench::document doc;
        doc.set_title("gui/hud.gui_script");
        qdf_bench::item* item = doc.add_items();
        item->set_id(7);
        item->set_name("health_bar");
        item->set_path("/gui/hud/health_bar.texturesetc");
        item->set_name_hash(0x1234567890abcdefull);
        item->mutable_position()->set_x(10.0f);
        item->mutable_position()->set_y(20.0f);
        for (int w = 0; w < 6; ++w)
            item->add_weights(0.25f * w);
        for (int k = 0; k < 4; ++k)
            item->add_indices(k);
        for (uint32_t o = 0; o < 5; ++o)
            doc.add_offsets(o * 300);
        doc.add_tags("hud");
        doc.add_tags("overlay");
        doc.add_tags("player");
        doc.set_blob(std::string(40, '\x01'));
        return doc.SerializeAsString();
    }

    // Both inputs are built on the first call, whichever is asked for, and the references stay
    // valid until exit. main calls this before any benchmark runs, so building them falls outside
    // the timed loops.
    const std::string& Input(int which)
    {
        static const std::string large = MakeLarge();
        static const std::string small = MakeSmall();
        return which == 0 ? large : small;
    }

    const char* InputName(int which) { return which == 0 ? "1MB" : "200B"; }

    void QDFLoad(benchmark::State& state)
    {
        const std::string& bytes = Input((int)state.range(0));
        const qvQDF::Descriptor* d = qvQdfBenchQDF::Document::m_QDFDescriptor;
        for (auto _ : state)
        {
            void* message = 0;
            if (qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), d, &message) != qvQDF::RESULT_OK)
            {
                // SkipWithError does not leave the loop by itself, hence the break; the reporter
                // later drops a run marked this way.
                state.SkipWithError("qdf load failed");
                break;
            }
            benchmark::DoNotOptimize(message);
            qvQDF::FreeMessage(message);
        }
        // Yields the bytes_per_second counter that RatioReporter reads. The product is taken in 64
        // bits, since many rounds over the large input pass the 32-bit range: 5,000 rounds already
        // make over 5,000,000,000 bytes.
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
        state.SetLabel(InputName((int)state.range(0)));
    }

    void ProtobufFresh(benchmark::State& state)
    {
        const std::string& bytes = Input((int)state.range(0));
        for (auto _ : state)
        {
            qdf_bench::document doc;
            if (!doc.ParseFromArray(bytes.data(), (int)bytes.size()))
            {
                state.SkipWithError("protobuf parse failed");
                break;
            }
            benchmark::DoNotOptimize(doc);
        }
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
        state.SetLabel(InputName((int)state.range(0)));
    }

    // ParseFromArray clears the message first but keeps memory it already holds, so later rounds
    // can parse into memory from earlier ones.
    void ProtobufReused(benchmark::State& state)
    {
        const std::string& bytes = Input((int)state.range(0));
        qdf_bench::document doc;
        for (auto _ : state)
        {
            if (!doc.ParseFromArray(bytes.data(), (int)bytes.size()))
            {
                state.SkipWithError("protobuf parse failed");
                break;
            }
            benchmark::DoNotOptimize(doc);
        }
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
        state.SetLabel(InputName((int)state.range(0)));
    }

    // Keeps the console output and remembers each run's throughput for the ratio table.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        // Google Benchmark may call this several times, and with repetitions a batch holds
        // aggregate rows such as mean, median and stddev. The key leaves out the aggregate's name,
        // so rows of one benchmark share an entry such as QDFLoad/0.
        void ReportRuns(const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns(runs);
            // With repetitions the median stands for the benchmark; a single run otherwise.
            for (const Run& run : runs)
            {
                auto it = run.counters.find("bytes_per_second");
                if (it == run.counters.end() || run.error_occurred)
                    continue;
                bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
                std::string name = run.run_name.str();
                // A median overwrites whatever is stored, and a single run counts only until a
                // median has been seen. Single runs of 90 and 110 MB/s followed by a median of 100
                // leave 100; the mean and stddev rows match neither case.
                if (median || (run.run_type == Run::RT_Iteration && !m_Median[name]))
                    m_MBs[name] = it->second.value / (1024.0 * 1024.0);
                m_Median[name] = m_Median[name] || median;
            }
        }
        std::map<std::string, double> m_MBs;
        std::map<std::string, bool> m_Median;
    };
}

// Argument 0 selects the large input and 1 the small one; the argument also ends the run's name,
// which main uses for lookup.
BENCHMARK(QDFLoad)->Arg(0)->Arg(1);
BENCHMARK(ProtobufFresh)->Arg(0)->Arg(1);
BENCHMARK(ProtobufReused)->Arg(0)->Arg(1);

int main(int argc, char** argv)
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // The qdf decoding must agree with protobuf's before its speed means anything.
    for (int which = 0; which < 2; ++which)
    {
        const std::string& bytes = Input(which);
        qdf_bench::document doc;
        doc.ParseFromArray(bytes.data(), (int)bytes.size());
        void* message = 0;
        if (qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvQdfBenchQDF::Document::m_QDFDescriptor, &message) != qvQDF::RESULT_OK)
        {
            fprintf(stderr, "qdf could not load the %s input\n", InputName(which));
            return 1;
        }
        const qvQdfBenchQDF::Document* m = (const qvQdfBenchQDF::Document*)message;
        // The counts are compared first: once they agree, the last index is valid on both sides,
        // given that both inputs hold at least one item.
        bool same = m->m_Items.m_Count == (uint32_t)doc.items_size() && m->m_Offsets.m_Count == (uint32_t)doc.offsets_size() &&
                    doc.items(doc.items_size() - 1).path() == m->m_Items.m_Data[m->m_Items.m_Count - 1].m_Path &&
                    m->m_Blob.m_Count == doc.blob().size();
        // Freed only after the comparison, because m_Path and the arrays read there lie in the
        // message's block.
        qvQDF::FreeMessage(message);
        if (!same)
        {
            fprintf(stderr, "qdf and protobuf disagree on the %s input\n", InputName(which));
            return 1;
        }
        printf("%s input: %zu bytes, %d items\n", InputName(which), bytes.size(), doc.items_size());
    }

    // Other work on the machine shifts single runs a lot: by default every benchmark runs nine
    // times, interleaved at random, and the medians are compared. Options given override these.
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    // Placed right after the program name and before the caller's options, since a later flag
    // replaces an earlier one of the same name.
    args.insert(args.begin() + 1, { repetitions, interleave, aggregates });
    int count = (int)args.size();
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n%-6s %14s %16s %16s %10s %10s\n", "input", "qdf MB/s", "pb fresh MB/s", "pb reused MB/s", "qdf/fresh", "qdf/reused");
    for (int which = 0; which < 2; ++which)
    {
        std::string arg = "/" + std::to_string(which);
        // Keys must match the registered names. One that a filter left out reads as 0 through
        // operator[], and the guards below then print 0.00x instead of dividing by zero; 600
        // against 200 MB/s prints 3.00x.
        double q = reporter.m_MBs["QDFLoad" + arg];
        double f = reporter.m_MBs["ProtobufFresh" + arg];
        double r = reporter.m_MBs["ProtobufReused" + arg];
        printf("%-6s %14.1f %16.1f %16.1f %9.2fx %9.2fx\n", InputName(which), q, f, r, f > 0 ? q / f : 0.0, r > 0 ? q / r : 0.0);
    }
    benchmark::Shutdown();
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
