// 24-bit packed to 16-bit against a plain copy of the same source bytes (the
// conversion must stay within twice the copy's time) and of the output bytes.
#include <audio_utils/format.h>

#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

namespace {

// 960 samples = one 10 ms period of 48 kHz stereo (2880 bytes in).
void Args(benchmark::internal::Benchmark *b) { b->Arg(960)->Arg(9600)->Arg(96000); }

// Converts count packed 24-bit samples, all bytes 0x5A, into a separate 16-bit buffer. Bytes
// processed counts the source side, so 960 samples report 2880 bytes per iteration, which lines up
// with BM_MemcpySourceBytes.
void BM_P24ToI16(benchmark::State &state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> src(count * 3, 0x5A);
    std::vector<int16_t> dst(count);
    for (auto _ : state) {
        memcpy_by_audio_format(dst.data(), AUDIO_FORMAT_PCM_16_BIT, src.data(),
                               AUDIO_FORMAT_PCM_24_BIT_PACKED, count);
        // DoNotOptimize and ClobberMemory make the written buffer count as used, so the compiler
        // cannot drop the conversion as dead stores.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_P24ToI16)->Apply(Args);

// Same conversion with dst equal to src. From the second iteration on, the buffer's front already
// holds 16-bit output, which changes the values read but not the amount of work.
void BM_P24ToI16InPlace(benchmark::State &state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buf(count * 3, 0x5A);
    for (auto _ : state) {
        memcpy_by_audio_format(buf.data(), AUDIO_FORMAT_PCM_16_BIT, buf.data(),
                               AUDIO_FORMAT_PCM_24_BIT_PACKED, count);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_P24ToI16InPlace)->Apply(Args);

void BM_MemcpySourceBytes(benchmark::State &state) {
    const size_t count = static_cast<size_t>(state.range(0));
    // The source is sized like the conversion's input, count * 3 bytes, so both runs move the same
    // number of source bytes.
    std::vector<uint8_t> src(count * 3, 0x5A);
    std::vector<uint8_t> dst(count * 3);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_MemcpySourceBytes)->Apply(Args);

// Copies count * 2 bytes, exactly what the conversion writes, to give the output-side bound.
void BM_MemcpyOutputBytes(benchmark::State &state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> src(count * 2, 0x5A);
    std::vector<uint8_t> dst(count * 2);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_MemcpyOutputBytes)->Apply(Args);

// Reports time only, with no bytes-processed figure, and runs at 960 samples alone.
void BM_I16ToFloat(benchmark::State &state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<int16_t> src(count, 1234);
    std::vector<float> dst(count);
    for (auto _ : state) {
        memcpy_by_audio_format(dst.data(), AUDIO_FORMAT_PCM_FLOAT, src.data(), AUDIO_FORMAT_PCM_16_BIT, count);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_I16ToFloat)->Arg(960);

}  // namespace

BENCHMARK_MAIN();
