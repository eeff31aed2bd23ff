// Decoding speed of the sound decoders.
//
//   VorbisDecode   the codec context's Vorbis decoder over 10 s of stereo, 768-frame requests
//   StbBare        a bare stb_vorbis_get_samples_short_interleaved loop over the same bytes, with
//                  the same request size (the same compiled library): the adapter's overhead
//   Oggdec         `oggdec -R -o /dev/null` on the file, a whole process per run (libvorbis)
//   VorbisSkip     Skip instead of Decode (a muted instance), against VorbisDecode
//   WavDecode      the WAV reader over 10 s of stereo in 768-frame requests, against
//   Memcpy         memcpy of the same 768-frame slices
// Every run reports the heap calls per request after Open. The ratio table comes last.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <string>
#include <vector>

#include <qvlib/lib.h>
#include <qvlib/sys.h>
#include <qvtest/heap_count.h>

#include <sound/sound.h>
#include <sound/sound_codec.h>

#include "rate_reporter.h"
#include "stb_vorbis_api.h"

// POSIX leaves this declaration to the program; Oggdec passes it on so the child gets the same
// environment.
extern char** environ;

namespace
{
    const uint32_t FRAMES_PER_REQUEST = 768;
    // Four bytes per frame, two channels of 16 bits: 768 * 4 = 3072.
    const uint32_t REQUEST_BYTES = FRAMES_PER_REQUEST * 4;

    const std::string OGG_PATH = std::string(QV_SOUND_BENCH_FIXTURES) + "/stereo_10s.ogg";
    const std::string WAV_PATH = std::string(QV_SOUND_BENCH_FIXTURES) + "/stereo_10s.wav";

    // Loads the whole file up front so that no disk access falls inside a timed loop. Any failure
    // aborts, as there would be nothing to measure.
    std::vector<uint8_t> ReadAll(const std::string& path)
    {
        uint32_t size = 0;
        if (qvSys::GetFileSize(path.c_str(), &size) != qvSys::RESULT_OK)
        {
            fprintf(stderr, "cannot open %s\n", path.c_str());
            abort();
        }
        std::vector<uint8_t> data(size);
        if (qvSys::LoadFile(path.c_str(), data.data(), size, &size) != qvSys::RESULT_OK)
            abort();
        return data;
    }

    // Owns a context with room for one decoder, and that decoder. It is handed on by pointer,
    // since a copy would delete the same handles a second time.
    struct Codec
    {
        explicit Codec(uint32_t format, const std::vector<uint8_t>& data)
        {
            qvSoundCodec::NewCodecContextParams params;
            params.m_MaxDecoders = 1;
            m_Context = qvSoundCodec::NewCodecContext(&params);
            if (qvSoundCodec::NewDecoder(m_Context, format, data.data(), (uint32_t)data.size(), &m_Decoder) != qvSoundCodec::RESULT_OK)
                abort();
        }
        ~Codec()
        {
            // The decoder goes first, while the context it belongs to still exists.
            qvSoundCodec::DeleteDecoder(m_Context, m_Decoder);
            qvSoundCodec::DeleteCodecContext(m_Context);
        }
        qvSoundCodec::HCodecContext m_Context;
        qvSoundCodec::HDecoder m_Decoder;
    };

    // Seconds of 44.1 kHz stereo 16-bit in a byte count.
    double AudioSeconds(uint64_t bytes) { return bytes / (44100.0 * 4); }

    // Takes the bytes of one pass but the requests and heap calls of all timed passes. For
    // example, a 10 s stream decoded in 5 ms per pass gives an x_realtime of 2000. Zero requests
    // report 0 heap calls per request instead of dividing by zero.
    void Report(benchmark::State& state, uint64_t bytes_per_pass, uint64_t requests, uint64_t heap_calls)
    {
        state.SetBytesProcessed((int64_t)(bytes_per_pass * state.iterations()));
        state.counters["x_realtime"] = benchmark::Counter(AudioSeconds(bytes_per_pass) * state.iterations(), benchmark::Counter::kIsRate);
        state.counters["heap_per_request"] = requests ? (double)heap_calls / requests : 0.0;
    }

    // Decodes or skips the whole stream in requests of REQUEST_BYTES; returns the PCM bytes.
    template <bool SKIP>
    uint64_t CodecPass(Codec* codec, char* buffer, uint64_t* requests)
    {
        // Back to the start, so each pass covers the same whole stream.
        qvSoundCodec::Reset(codec->m_Context, codec->m_Decoder);
        uint64_t total = 0;
        for (;;)
        {
            // Cleared on every turn, so a call that leaves it untouched ends the pass.
            uint32_t n = 0;
            if (SKIP)
                qvSoundCodec::Skip(codec->m_Context, codec->m_Decoder, REQUEST_BYTES, &n);
            else
                qvSoundCodec::Decode(codec->m_Context, codec->m_Decoder, buffer, REQUEST_BYTES, &n);
            // Counted before the end test, so the final empty request is included. With full
            // requests, 441000 frames make 574 of 768, one of 168 and one empty: 576.
            ++*requests;
            if (n == 0)
                break;
            total += n;
            benchmark::DoNotOptimize(buffer[0]);
        }
        return total;
    }

    template <bool SKIP>
    void CodecRun(benchmark::State& state, uint32_t format, const std::string& path)
    {
        // Declared before the codec and so destroyed after it: the bytes outlive the decoder
        // opened on them.
        std::vector<uint8_t> data = ReadAll(path);
        Codec codec(format, data);
        std::vector<char> buffer(REQUEST_BYTES);
        uint64_t requests = 0;
        // An untimed pass measures the PCM bytes per pass and keeps first-pass allocations out of
        // the heap count. The requests are then zeroed to cover the timed passes only.
        uint64_t bytes = CodecPass<SKIP>(&codec, buffer.data(), &requests);
        requests = 0;
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            CodecPass<SKIP>(&codec, buffer.data(), &requests);
        // The heap difference is taken while the arguments are evaluated, before Report creates
        // its counters.
        Report(state, bytes, requests, qvTest::ThreadHeapCalls() - heap);
    }

    void VorbisDecode(benchmark::State& state) { CodecRun<false>(state, qvSound::SOUND_DATA_TYPE_OGG_VORBIS, OGG_PATH); }
    void VorbisSkip(benchmark::State& state) { CodecRun<true>(state, qvSound::SOUND_DATA_TYPE_OGG_VORBIS, OGG_PATH); }
    void WavDecode(benchmark::State& state) { CodecRun<false>(state, qvSound::SOUND_DATA_TYPE_WAV, WAV_PATH); }

    void StbBare(benchmark::State& state)
    {
        std::vector<uint8_t> data = ReadAll(OGG_PATH);
        int error = 0;
        // stb_vorbis reads from this memory in place, so data must live until the close below.
        stb_vorbis* vorbis = stb_vorbis_open_memory(data.data(), (int)data.size(), &error, 0);
        if (!vorbis)
            abort();
        std::vector<short> buffer(FRAMES_PER_REQUEST * 2);
        uint64_t bytes = 0;
        uint64_t requests = 0;
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
        {
            stb_vorbis_seek_start(vorbis);
            uint64_t total = 0;
            int frames;
            // The size argument counts shorts (1536), but the result counts frames per channel (at
            // most 768), hence the factor of 4 below.
            while ((frames = stb_vorbis_get_samples_short_interleaved(vorbis, 2, buffer.data(), (int)buffer.size())) > 0)
            {
                total += (uint64_t)frames * 4;
                ++requests;
                benchmark::DoNotOptimize(buffer[0]);
            }
            // The empty call that ended the loop, counted as in CodecPass so both use the same
            // divisor.
            ++requests;
            // Assigned, not summed, because Report multiplies by the iterations itself.
            bytes = total;
        }
        Report(state, bytes, requests, qvTest::ThreadHeapCalls() - heap);
        stb_vorbis_close(vorbis);
    }

    void Memcpy(benchmark::State& state)
    {
        std::vector<uint8_t> data = ReadAll(WAV_PATH);
        // The same PCM bytes as the WAV reader hands out (after the 44-byte header sox writes).
        const uint8_t* pcm = data.data() + 44;
        uint64_t size = data.size() - 44;
        std::vector<char> buffer(REQUEST_BYTES);
        uint64_t requests = 0;
        for (auto _ : state)
        {
            for (uint64_t at = 0; at < size; at += REQUEST_BYTES)
            {
                // The last slice may be short: 1764000 bytes make 574 full slices and one of 672.
                uint64_t n = size - at < REQUEST_BYTES ? size - at : REQUEST_BYTES;
                memcpy(buffer.data(), pcm + at, n);
                benchmark::DoNotOptimize(buffer[0]);
                // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
                benchmark::ClobberMemory();
                ++requests;
            }
        }
        Report(state, size, requests, 0);
    }

    // Monotonic, so setting the system clock during a run does not distort the difference.
    double Now()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    }

    void Oggdec(benchmark::State& state)
    {
        // The output goes to /dev/null and cannot be counted, so the size is worked out from 10 s
        // of 44.1 kHz stereo.
        uint64_t bytes = 10 * 44100 * 4;
        for (auto _ : state)
        {
            const char* argv[] = {"oggdec", "-Q", "-R", "-o", "/dev/null", OGG_PATH.c_str(), 0};
            double start = Now();
            pid_t pid = 0;
            // Returns an error number directly, with 0 for success, and looks the program up in
            // PATH.
            if (posix_spawnp(&pid, "oggdec", 0, 0, (char* const*)argv, environ) != 0)
            {
                state.SkipWithError("oggdec cannot be started");
                return;
            }
            int status = 0;
            // Waiting puts the child's whole life, startup included, into the measured time and
            // reaps it before the next run.
            waitpid(pid, &status, 0);
            state.SetIterationTime(Now() - start);
        }
        // The decoding happens in another process, so there are no requests or heap calls to
        // report.
        Report(state, bytes, 0, 0);
    }
}

BENCHMARK(VorbisDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(StbBare)->Unit(benchmark::kMillisecond);
// Manual time makes the benchmark use the value from SetIterationTime. Both settings become part
// of the run's name, so a change here must be repeated in the ratio table in main.
BENCHMARK(Oggdec)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(VorbisSkip)->Unit(benchmark::kMillisecond);
BENCHMARK(WavDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qvLib::SetDebugMode(false);
    RateReporter reporter;
    if (!RunBenchmarks(&argc, argv, &reporter))
        return 1;

    struct Ratio
    {
        // The label is only printed; the other two must match the reported run names exactly,
        // suffixes included.
        const char* m_Label;
        const char* m_Ours;
        const char* m_Peer;
    } ratios[] = {
        {"Vorbis decode / bare stb_vorbis loop (expect >= 0.95)", "VorbisDecode", "StbBare"},
        {"Vorbis decode / oggdec process", "VorbisDecode", "Oggdec/iterations:5/manual_time"},
        {"Vorbis skip / Vorbis decode", "VorbisSkip", "VorbisDecode"},
        {"WAV decode / memcpy", "WavDecode", "Memcpy"},
    };
    printf("\nThroughput ratios (higher is faster for the first name):\n");
    for (const Ratio& r : ratios)
    {
        double ours = reporter.Rate(r.m_Ours);
        double peer = reporter.Rate(r.m_Peer);
        // Skips a row unless both rates are positive, which also keeps the division away from
        // zero.
        if (ours > 0 && peer > 0)
            printf("  %-58s %6.3f\n", r.m_Label, ours / peer);
    }
    return 0;
}
