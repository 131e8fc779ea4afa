/*
 * Exercises the simulated AudioRecord through its public API. Each test builds a record with
 * make_record, starts it and reads 24-bit packed stereo blocks, then checks the bytes and the
 * per-record capture report. counters_of turns raw bytes into counting-pattern values through the
 * same 24-to-16 conversion, so any gap or repeat in capture shows as a break between consecutive
 * values. captured_last fetches the report of the newest record id, which tests compare with what
 * they read. Parameterised suites cover the selectable signal sources and injected failures at
 * each stage, set either by a config line or by the orvhost::audio calls.
 */
#include <media/AudioRecord.h>

#include <math.h>
#include <string.h>

#include <thread>

#include <audio_utils/format.h>

#include "test_support.h"

namespace audiotest {
namespace {

using android::AudioRecord;
using android::sp;
using android::String16;
using orvhost::audio::Captured;

// Bytes per frame are 2 channels × 3 bytes, so a 480-frame block, 10 ms at 48 kHz, is 2880 bytes.
constexpr size_t kFrame24 = 6;  // 24-bit packed stereo

// A record as the source makes it: 48 kHz 24-bit packed stereo, blocking reads.
sp<AudioRecord> make_record(android::status_t *status = nullptr,
                            audio_input_flags_t flags = AUDIO_INPUT_FLAG_FAST) {
    // min starts at 0 and is passed to set as the frame count. The status of getMinFrameCount is
    // not checked here, and the fault cases that fail it return before calling this helper.
    size_t min = 0;
    AudioRecord::getMinFrameCount(&min, 48000, AUDIO_FORMAT_PCM_24_BIT_PACKED, AUDIO_CHANNEL_IN_STEREO);
    sp<AudioRecord> r = new AudioRecord(String16("glass_pc\n"));
    // Only the default FAST flag picks AUDIO_SOURCE_MIC. Any other flag picks
    // AUDIO_SOURCE_UNPROCESSED, which RecordFault checks in the capture report after passing
    // AUDIO_INPUT_FLAG_NONE.
    android::status_t rc =
            r->set(flags == AUDIO_INPUT_FLAG_FAST ? AUDIO_SOURCE_MIC : AUDIO_SOURCE_UNPROCESSED, 48000,
                   AUDIO_FORMAT_PCM_24_BIT_PACKED, AUDIO_CHANNEL_IN_STEREO, min, nullptr, nullptr, 0, false,
                   AUDIO_SESSION_ALLOCATE, AudioRecord::TRANSFER_SYNC, flags, AUDIO_UID_INVALID, -1, nullptr,
                   AUDIO_PORT_HANDLE_NONE, MIC_DIRECTION_UNSPECIFIED, 0.0f);
    // The record is returned even when set fails, so callers can still probe initCheck and read on
    // it.
    if (status != nullptr) *status = rc;
    return r;
}

// Counter values of 24-bit frames, taken the way the source does it: through
// the 24-to-16 conversion.
std::vector<uint32_t> counters_of(const std::vector<uint8_t> &bytes24) {
    // The division drops trailing bytes that do not fill a whole frame.
    const size_t frames = bytes24.size() / kFrame24;
    std::vector<int16_t> s16(frames * 2);
    // Converts frames × 2 samples, both channels. Each counter is then built from one frame's left
    // and right 16-bit samples.
    memcpy_by_audio_format(s16.data(), AUDIO_FORMAT_PCM_16_BIT, bytes24.data(), AUDIO_FORMAT_PCM_24_BIT_PACKED,
                           frames * 2);
    std::vector<uint32_t> out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = orvhost::audio::counting_value(s16[2 * i], s16[2 * i + 1]);
    return out;
}

// Returns the report for the most recently created record id. An empty id list fails the test but
// still returns a default Captured.
Captured captured_last() {
    Captured c;
    auto ids = orvhost::audio::record_ids();
    EXPECT_FALSE(ids.empty());
    if (!ids.empty()) orvhost::audio::recorded(ids.back(), &c);
    return c;
}

class Record : public SimTest {};

// Reads of 10 ms come back at the input's pace, and the counting pattern runs
// on without gap or repeat across reads; every low byte is the chosen one.
TEST_F(Record, ReadsArePacedAndCountingIsContinuous) {
    sp<AudioRecord> r = make_record();
    ASSERT_EQ(r->initCheck(), android::NO_ERROR);
    ASSERT_EQ(r->start(), android::NO_ERROR);
    EXPECT_FALSE(r->stopped());
    std::vector<uint8_t> all;
    std::vector<uint8_t> block(480 * kFrame24);
    // Timing starts after start(). The ten reads hold about 100 ms of audio, so they must take at
    // least 95 ms, allowing some slack, and well under 400 ms.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(r->read(block.data(), block.size()), static_cast<ssize_t>(block.size()));
        all.insert(all.end(), block.begin(), block.end());
    }
    const double ms = ms_since(t0);
    EXPECT_GE(ms, 95.0);
    EXPECT_LT(ms, 400.0);
    auto c = counters_of(all);
    // c[i] == c[0] + i across all ten reads rules out both gaps and repeats at block boundaries.
    for (size_t i = 1; i < c.size(); ++i) ASSERT_EQ(c[i], c[0] + i) << i;
    // A step of 3 visits each sample's low byte, which comes first in packed little-endian. The
    // 24-to-16 conversion drops that byte, so it is checked here directly.
    for (size_t i = 0; i < all.size(); i += 3) ASSERT_EQ(all[i], 0x5A) << i;
    Captured cap = captured_last();
    // The first frame index ties the counters to the capture timeline. Ten reads × 480 frames give
    // the expected 4800 frames_read.
    EXPECT_EQ(cap.first_frame_index, static_cast<int64_t>(c[0]));
    EXPECT_EQ(cap.frames_read, 4800u);
    EXPECT_EQ(cap.overrun_frames, 0u);
    EXPECT_EQ(cap.op_package_name, "glass_pc\n");
    EXPECT_EQ(cap.source, AUDIO_SOURCE_MIC);
    EXPECT_EQ(cap.flags, AUDIO_INPUT_FLAG_FAST);
    // The first frame must be read no earlier than it was captured, and within 20 ms of it.
    EXPECT_GE(cap.first_frame_read_ns, cap.first_frame_capture_ns);
    EXPECT_LT(cap.first_frame_read_ns - cap.first_frame_capture_ns, 20 * 1000000LL);
}

// A reader that stays away longer than the buffer loses frames: what was
// buffered comes out in order, then the counter jumps by what was lost.
TEST_F(Record, OverrunShowsAsAJump) {
    sp<AudioRecord> r = make_record();
    ASSERT_EQ(r->start(), android::NO_ERROR);
    std::vector<uint8_t> block(480 * kFrame24);
    ASSERT_EQ(r->read(block.data(), block.size()), static_cast<ssize_t>(block.size()));
    // first is the counter of the first frame read, so the next read must continue at first + 480.
    const uint32_t first = counters_of(block)[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the buffer holds 40 ms
    // Asks for the 1920 buffered frames, 40 ms at 48 kHz, plus 480 fresh ones. The fresh part
    // starts after the jump.
    std::vector<uint8_t> more((1920 + 480) * kFrame24);
    ASSERT_EQ(r->read(more.data(), more.size()), static_cast<ssize_t>(more.size()));
    auto c = counters_of(more);
    EXPECT_EQ(c[0], first + 480);
    for (size_t i = 1; i < 1920; ++i) ASSERT_EQ(c[i], c[0] + i) << i;
    // Frame 1920 is the first frame after the loss. Roughly 100 ms away minus 40 ms buffered is
    // about 60 ms, or about 2880 frames, which is well over 1000.
    const uint32_t jump = c[1920] - c[1919];
    EXPECT_GT(jump, 1000u);
    for (size_t i = 1921; i < c.size(); ++i) ASSERT_EQ(c[i], c[i - 1] + 1) << i;
    Captured cap = captured_last();
    EXPECT_EQ(cap.overruns, 1u);
    // jump - 1 is the number of counter values skipped. It must match both the per-record overrun
    // count and the global one.
    EXPECT_EQ(cap.overrun_frames, jump - 1);
    EXPECT_EQ(orvhost::audio::counters().overrun_frames, jump - 1);
}

// Stop drops what was captured; a blocked reader is let go; after a restart
// the counter has moved on with the clock.
TEST_F(Record, StopReleasesReaderAndRestartFollowsTheClock) {
    sp<AudioRecord> r = make_record();
    ASSERT_EQ(r->start(), android::NO_ERROR);
    std::vector<uint8_t> big(48000 * kFrame24);  // one second: the reader blocks
    ssize_t got = 0;
    // got is written by the reader thread and read here only after join.
    std::thread reader([&] { got = r->read(big.data(), big.size()); });
    // The 30 ms wait lets the reader take part of its second before stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    r->stop();
    reader.join();
    EXPECT_TRUE(r->stopped());
    // Stop releases the reader with a partial count: more than zero but less than the full second.
    EXPECT_GT(got, 0);
    EXPECT_LT(got, static_cast<ssize_t>(big.size()));
    std::vector<uint8_t> block(480 * kFrame24);
    // A non-blocking read on a stopped record returns WOULD_BLOCK rather than data.
    EXPECT_EQ(r->read(block.data(), block.size(), false), android::WOULD_BLOCK);
    const uint32_t last = counters_of(std::vector<uint8_t>(big.begin(), big.begin() + got)).back();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(r->start(), android::NO_ERROR);
    ASSERT_EQ(r->read(block.data(), block.size()), static_cast<ssize_t>(block.size()));
    // 50 ms at 48 kHz is 2400 frames; the 2000 threshold leaves margin for timing.
    EXPECT_GT(counters_of(block)[0], last + 2000) << "about 50 ms of the clock passed while stopped";
}

// Describes one signal source case. want_peak is checked within ±0.01: a -6 dB tone gives
// 10^(-6/20) ≈ 0.501, and -20 dB gives 0.1. all_zero instead demands an exact peak of 0.
struct SourceCase {
    const char *name;
    const char *conf;
    double want_peak;  // of the 16-bit output, full scale 1.0
    bool all_zero;
};

const SourceCase kSourceCases[] = {
    {"silence", "record.source silence\n", 0.0, true},
    {"tone", "record.source tone 1000 -6\n", 0.501, false},
    {"tone_quiet", "record.source tone 440 -20\n", 0.1, false},
};

class RecordSource : public SimTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(RecordSource, DeliversTheChosenSignal) {
    const SourceCase &c = GetParam();
    write_conf(c.conf);
    sp<AudioRecord> r = make_record();
    ASSERT_EQ(r->start(), android::NO_ERROR);
    // 960 frames is 20 ms at 48 kHz. That covers 20 cycles of 1000 Hz and about 8.8 cycles of 440
    // Hz, so each tone reaches its peak.
    std::vector<uint8_t> block(960 * kFrame24);
    ASSERT_EQ(r->read(block.data(), block.size()), static_cast<ssize_t>(block.size()));
    std::vector<int16_t> s16(960 * 2);
    memcpy_by_audio_format(s16.data(), AUDIO_FORMAT_PCM_16_BIT, block.data(), AUDIO_FORMAT_PCM_24_BIT_PACKED, 1920);
    int peak = 0;
    // The absolute value is taken in int so that -32768 does not overflow.
    for (int16_t v : s16) peak = std::max(peak, std::abs(static_cast<int>(v)));
    if (c.all_zero) {
        EXPECT_EQ(peak, 0);
    } else {
        // Dividing by 32768 puts the peak on the full-scale-1.0 scale of want_peak.
        EXPECT_NEAR(peak / 32768.0, c.want_peak, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordSource, ::testing::ValuesIn(kSourceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Record, WavSourceIsLoopedFrameByFrame) {
    // 16-bit mono, 5 frames: every channel of the record gets the one channel.
    const int16_t samples[5] = {100, -200, 300, -400, 500};
    // A 44-byte RIFF/WAVE header followed by the five samples.
    std::vector<uint8_t> wav(44 + sizeof samples);
    auto put = [&](size_t off, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) wav[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    memcpy(&wav[0], "RIFF", 4);
    put(4, static_cast<uint32_t>(wav.size() - 8), 4);
    memcpy(&wav[8], "WAVEfmt ", 8);
    // fmt chunk fields: chunk size 16, PCM format 1, 1 channel, 48000 Hz, byte rate 96000 (48000 ×
    // 2 bytes), block align 2, and 16 bits per sample.
    put(16, 16, 4), put(20, 1, 2), put(22, 1, 2), put(24, 48000, 4), put(28, 96000, 4), put(32, 2, 2),
            put(34, 16, 2);
    memcpy(&wav[36], "data", 4);
    put(40, sizeof samples, 4);
    memcpy(&wav[44], samples, sizeof samples);
    const std::string path = root_ + "/in.wav";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(wav.data(), 1, wav.size(), f);
    fclose(f);
    orvhost::audio::Source src;
    src.kind = orvhost::audio::Source::kWav;
    src.wav_path = path;
    orvhost::audio::set_source(src);

    sp<AudioRecord> r = make_record();
    ASSERT_EQ(r->start(), android::NO_ERROR);
    std::vector<uint8_t> block(480 * kFrame24);
    ASSERT_EQ(r->read(block.data(), block.size()), static_cast<ssize_t>(block.size()));
    std::vector<int16_t> s16(960);
    memcpy_by_audio_format(s16.data(), AUDIO_FORMAT_PCM_16_BIT, block.data(), AUDIO_FORMAT_PCM_24_BIT_PACKED, 960);
    // The check expects the loop phase to follow the absolute frame index: frame first + i holds
    // samples[(first + i) % 5] on both channels.
    const int64_t first = captured_last().first_frame_index;
    for (size_t i = 0; i < 480; ++i) {
        ASSERT_EQ(s16[2 * i], samples[(first + i) % 5]) << i;
        ASSERT_EQ(s16[2 * i + 1], samples[(first + i) % 5]) << i;
    }

    // A source path that does not exist makes set fail with BAD_VALUE. The returned record is
    // discarded.
    src.wav_path = root_ + "/missing.wav";
    orvhost::audio::set_source(src);
    android::status_t rc = android::NO_ERROR;
    make_record(&rc);
    EXPECT_EQ(rc, android::BAD_VALUE);
}

struct RecordFaultCase {
    const char *name;
    const char *conf;
    int where;  // 0 min frame count, 1 set, 2 start, 3 read
    android::status_t status;
};

const RecordFaultCase kRecordFaults[] = {
    {"min_frame_count", "", 0, android::NO_INIT},
    {"set", "", 1, android::NO_INIT},
    {"start", "", 2, android::INVALID_OPERATION},
    {"read", "", 3, android::DEAD_OBJECT},
    {"min_frame_count_conf", "record.min_frame_count_status BAD_VALUE\n", 0, android::BAD_VALUE},
    {"set_conf", "record.set_status NO_INIT\n", 1, android::NO_INIT},
    {"start_conf", "record.start_status -38\n", 2, android::INVALID_OPERATION},
    {"read_conf", "record.read_error DEAD_OBJECT 2\n", 3, android::DEAD_OBJECT},
};

class RecordFault : public SimTest, public ::testing::WithParamInterface<RecordFaultCase> {};

TEST_P(RecordFault, FailsAsInjectedThenRecovers) {
    const RecordFaultCase &c = GetParam();
    using orvhost::audio::Side;
    // With an empty conf, the fault is injected through the config calls; otherwise the config
    // line alone sets it.
    if (c.conf[0] != '\0') {
        write_conf(c.conf);
    } else {
        auto cfg = orvhost::audio::config(Side::kRecord);
        if (c.where == 0) cfg.min_frame_count_status = c.status;
        if (c.where == 1) cfg.set_status = c.status;
        if (c.where == 2) cfg.start_status = c.status;
        orvhost::audio::configure(Side::kRecord, cfg);
        // Read faults are injected with a count of 2. Exactly two reads fail, and the third read
        // succeeds.
        if (c.where == 3) orvhost::audio::fail_io(Side::kRecord, c.status, 2);
    }
    // 777 acts as a marker that a failing getMinFrameCount must leave untouched.
    size_t min = 777;
    android::status_t rc =
            AudioRecord::getMinFrameCount(&min, 48000, AUDIO_FORMAT_PCM_24_BIT_PACKED, AUDIO_CHANNEL_IN_STEREO);
    if (c.where == 0) {
        EXPECT_EQ(rc, c.status);
        EXPECT_EQ(min, 777u);
        return;
    }
    // 1920 frames is 40 ms at 48 kHz.
    EXPECT_EQ(min, 1920u);
    android::status_t set_rc = android::NO_ERROR;
    // AUDIO_INPUT_FLAG_NONE selects the unprocessed source, which is checked in the report at the
    // end.
    sp<AudioRecord> r = make_record(&set_rc, AUDIO_INPUT_FLAG_NONE);
    if (c.where == 1) {
        EXPECT_EQ(set_rc, c.status);
        EXPECT_EQ(r->initCheck(), c.status);
        std::vector<uint8_t> block(480 * kFrame24);
        // A record whose set failed answers read with NO_INIT.
        EXPECT_EQ(r->read(block.data(), block.size()), android::NO_INIT);
        return;
    }
    ASSERT_EQ(set_rc, android::NO_ERROR);
    if (c.where == 2) {
        EXPECT_EQ(r->start(), c.status);
        // A failed start leaves the record stopped.
        EXPECT_TRUE(r->stopped());
        return;
    }
    ASSERT_EQ(r->start(), android::NO_ERROR);
    std::vector<uint8_t> block(480 * kFrame24);
    EXPECT_EQ(r->read(block.data(), block.size()), c.status);
    EXPECT_EQ(r->read(block.data(), block.size()), c.status);
    EXPECT_EQ(r->read(block.data(), block.size()), static_cast<ssize_t>(block.size()));
    EXPECT_EQ(orvhost::audio::counters().read_errors, 2u);
    EXPECT_EQ(captured_last().source, AUDIO_SOURCE_UNPROCESSED);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordFault, ::testing::ValuesIn(kRecordFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Record, SteadyStateReadsDoNotAllocateAndInstancesAreCounted) {
    {
        sp<AudioRecord> r = make_record();
        ASSERT_EQ(r->start(), android::NO_ERROR);
        std::vector<uint8_t> block(480 * kFrame24);
        // This first read happens before counting begins, so one-time allocations are excluded
        // from the count.
        r->read(block.data(), block.size());
        count_allocations(true);
        const uint64_t before = allocations();
        for (int i = 0; i < 5; ++i) r->read(block.data(), block.size());
        const uint64_t after = allocations();
        count_allocations(false);
        EXPECT_EQ(after - before, 0u);
        EXPECT_EQ(orvhost::audio::counters().records_alive(), 1u);
    }
    // When the scope ends, the last sp reference is dropped. The instance count falls to 0 and the
    // report shows the record as no longer alive.
    EXPECT_EQ(orvhost::audio::counters().records_alive(), 0u);
    EXPECT_FALSE(captured_last().alive);
}

}  // namespace
}  // namespace audiotest
