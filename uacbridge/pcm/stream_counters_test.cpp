/*
 * Tests Stream_Counters and Ring_Tail through the log lines they write, which logcapture collects
 * between SetUp and TearDown. One test follows two streams from begin_stream to end_stream and
 * checks each INFO line and the totals. One checks that the dump shows a running stream beside
 * totals that already include it. One checks that format fits every figure at full width into
 * kLineMax, and one races two adders against repeated stream ends. A table drives
 * Ring_Tail::settle through what a close can leave queued.
 */
#include "stream_counters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <orvhost/logcapture.h>

namespace {

namespace logc = orvhost::logcapture;

class StreamCountersTest : public ::testing::Test {
  protected:
    void SetUp() override { logc::begin(); }
    void TearDown() override { logc::end(); }
    // Scans every captured line and keeps the newest whose message holds `needle`; when none does
    // it returns an empty string, so a find() on it fails the expectation.
    static std::string last_line(const std::string &needle) {
        std::string found;
        for (const auto &l : logc::lines()) {
            if (l.msg.find(needle) != std::string::npos)
                found = l.msg;
        }
        return found;
    }
};

TEST_F(StreamCountersTest, EachStreamEndsWithOneLineAndAddsToTheTotals) {
    Stream_Counters c;
    c.begin_stream("playback", 4);
    // 2304 bytes at 4 bytes per frame give the 576 frames in the line; the 768 bytes two lines
    // down give the 192 dropped frames.
    c.add_bytes(Stream_Count::kGadgetFrames, 768 * 3);  // three blocks of 192 frames
    c.add(Stream_Count::kDeviceFrames, 384);
    c.add(Stream_Count::kDroppedBlocks);
    c.add_bytes(Stream_Count::kDroppedFrames, 768);
    c.peak(Stream_Count::kMaxQueue, 7);
    // peak keeps the larger value: 7 stays and 2 is ignored.
    c.peak(Stream_Count::kMaxQueue, 2);
    c.end_stream("UAC_DEVICE.tracker");
    EXPECT_EQ(logc::count("UAC_DEVICE.tracker",
                          "stream counters playback #1 ended: gadget_frames=576 "
                          "device_frames=384 dropped_blocks=1 dropped_frames=192 "),
              1u);
    // kMinFree was never lowered in this stream, so it still holds its unset value, which the line
    // prints as '-'.
    EXPECT_NE(last_line("#1 ended").find(" max_queue=7 min_free=-"), std::string::npos)
            << last_line("#1");
    // A second end without a stream writes nothing.
    c.end_stream("UAC_DEVICE.tracker");
    EXPECT_EQ(logc::count("", "stream counters"), 1u);

    c.begin_stream("capture", 4);
    c.add(Stream_Count::kGadgetFrames, 100);
    c.low(Stream_Count::kMinFree, 960);
    c.low(Stream_Count::kMinFree, 1440);
    c.peak(Stream_Count::kMaxQueue, 3);
    EXPECT_EQ(c.current(Stream_Count::kGadgetFrames), 100u);
    // total() adds the running stream to the ended ones: 576 from stream #1 plus the 100 running
    // now.
    EXPECT_EQ(c.total(Stream_Count::kGadgetFrames), 676u);
    EXPECT_EQ(c.total(Stream_Count::kMaxQueue), 7u);  // the deepest of any stream
    // The lowest across streams: stream #1 never set kMinFree, so the 960 of this stream wins.
    EXPECT_EQ(c.total(Stream_Count::kMinFree), 960u);
    c.end_stream("UAC_DEVICE.recorder");
    EXPECT_NE(last_line("#2 ended").find("gadget_frames=100 device_frames=0 "), std::string::npos);
    EXPECT_NE(last_line("#2 ended").find(" max_queue=3 min_free=960"), std::string::npos);
    EXPECT_EQ(c.streams_ended(), 2u);
    // end_stream moved the figures to the totals and left the current ones at zero.
    EXPECT_EQ(c.current(Stream_Count::kGadgetFrames), 0u);
    EXPECT_EQ(c.total(Stream_Count::kGadgetFrames), 676u);
}

TEST_F(StreamCountersTest, DumpShowsTheRunningStreamAndTheTotals) {
    Stream_Counters c;
    // With no stream begun the dump writes only the totals line.
    c.log_dump("UAC_DEVICE", "capture");
    EXPECT_EQ(logc::count("UAC_DEVICE", "running"), 0u);
    EXPECT_EQ(
            logc::count("UAC_DEVICE", "stream counters capture total (0 ended): gadget_frames=0 "),
            1u);

    c.begin_stream("capture", 4);
    c.add(Stream_Count::kSilenceFrames, 480);
    c.end_stream("UAC_DEVICE.recorder");
    c.begin_stream("capture", 4);
    c.add(Stream_Count::kSilenceFrames, 20);
    c.log_dump("UAC_DEVICE", "capture");
    EXPECT_NE(last_line("capture #2 running:").find(" silence_frames=20 "), std::string::npos);
    // The totals already include the running stream: 480 ended plus 20 running.
    EXPECT_NE(last_line("capture total (1 ended):").find(" silence_frames=500 "),
              std::string::npos);
}

TEST_F(StreamCountersTest, EveryFigureHasItsNameInTheLine) {
    uint64_t v[static_cast<size_t>(Stream_Count::kCount)];
    for (size_t i = 0; i < static_cast<size_t>(Stream_Count::kCount); ++i)
        v[i] = UINT64_MAX - 1;
    char line[Stream_Counters::kLineMax];
    Stream_Counters::format(v, line, sizeof(line));
    for (int i = 0; i < static_cast<int>(Stream_Count::kCount); ++i) {
        const std::string item = std::string(Stream_Counters::name(static_cast<Stream_Count>(i))) +
                                 "=" + std::to_string(UINT64_MAX - 1);
        EXPECT_NE(std::string(line).find(item), std::string::npos) << item;
    }
}

// The streaming threads keep adding while a stream ends: no add is lost or
// counted twice.
TEST_F(StreamCountersTest, AddsDuringTheEndOfAStreamCountOnce) {
    Stream_Counters c;
    constexpr uint64_t kAdds = 200000;
    std::atomic<bool> go{false};
    std::vector<std::thread> adders;
    for (int t = 0; t < 2; ++t) {
        adders.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (uint64_t i = 0; i < kAdds; ++i)
                c.add(Stream_Count::kGadgetFrames);
        });
    }
    c.begin_stream("playback", 4);
    go.store(true);
    int ended = 0;
    // Ends and restarts streams while the adders run, until every add has reached the totals or
    // 300 ends have passed; the cap keeps the loop finite if the adders lag.
    while (c.total(Stream_Count::kGadgetFrames) < 2 * kAdds && ended < 300) {
        c.end_stream("UAC_DEVICE.tracker");
        c.begin_stream("playback", 4);
        ++ended;
    }
    for (auto &t : adders)
        t.join();
    // Ends the last stream after the joins, so its line holds whatever the adders left in it.
    c.end_stream("UAC_DEVICE.tracker");
    EXPECT_EQ(c.total(Stream_Count::kGadgetFrames), 2 * kAdds);
    uint64_t in_lines = 0;
    for (const auto &l : logc::lines()) {
        const size_t at = l.msg.find("gadget_frames=");
        if (at != std::string::npos)
            in_lines += std::stoull(l.msg.substr(at + 14));
    }
    EXPECT_EQ(in_lines, 2 * kAdds);
}

// What the gadget's ring still held at a close is counted as what it was,
// newest first; drops after the last frame heard are told apart.
TEST_F(StreamCountersTest, RingTailCountsWhatTheCloseDropped) {
    using K = Ring_Tail::Kind;
    struct Write {
        K kind;
        uint64_t frames;
    };
    // Each case writes a history, settles `queued` frames and expects how they split. In 'part of
    // a block left' the newest 480 of audio and 220 of the 480 before it make 700 flushed. In
    // 'older than the history' the 100 of silence is followed by 200 beyond what was kept, which
    // counts as audio. In 'drop, then silence heard' only silence was heard after the drop, so the
    // drop still counts at an edge.
    struct Case {
        const char *name;
        std::vector<Write> writes;
        uint64_t queued;
        uint64_t flushed, unplayed_silence, dropped_at_edges;
    } const cases[] = {
            {"all heard", {{K::kAudio, 480}, {K::kSilence, 100}, {K::kAudio, 480}}, 0, 0, 0, 0},
            {"block and fill left", {{K::kAudio, 480}, {K::kSilence, 100}, {K::kAudio, 480}}, 580, 480, 100, 0},
            {"part of a block left", {{K::kSilence, 100}, {K::kAudio, 480}, {K::kAudio, 480}}, 700, 700, 0, 0},
            {"drop after the last heard", {{K::kAudio, 480}, {K::kDrop, 480}, {K::kAudio, 480}}, 480, 480, 0, 480},
            {"drop before a frame heard", {{K::kAudio, 480}, {K::kDrop, 480}, {K::kAudio, 480}}, 400, 400, 0, 0},
            {"drop last, nothing queued", {{K::kAudio, 480}, {K::kDrop, 480}}, 0, 0, 0, 480},
            {"drop, then silence heard", {{K::kAudio, 480}, {K::kDrop, 480}, {K::kSilence, 480}, {K::kAudio, 960}},
             960, 960, 0, 480},
            {"older than the history", {{K::kSilence, 100}}, 300, 200, 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stream_Counters counters;
        Ring_Tail tail;
        // reset also clears the history, so each case starts from nothing.
        tail.reset(960);
        for (const Write &w : c.writes) tail.note(w.kind, w.frames);
        tail.settle(c.queued, counters);
        EXPECT_EQ(counters.current(Stream_Count::kFlushedFrames), c.flushed);
        EXPECT_EQ(counters.current(Stream_Count::kUnplayedSilence), c.unplayed_silence);
        EXPECT_EQ(counters.current(Stream_Count::kDroppedAtEdges), c.dropped_at_edges);
        // settle resets the tail, so written() is back to zero.
        EXPECT_EQ(tail.written(), 0u);
    }
    // The history is bounded: many writes keep the newest.
    Stream_Counters counters;
    Ring_Tail tail;
    tail.reset(960);
    for (int i = 0; i < 100; ++i) {
        tail.note(K::kAudio, 480);
        tail.note(K::kSilence, 10);
    }
    // 100 blocks of 480 audio plus 10 silence make 49000 frames written, though only the newest 32
    // entries are kept.
    EXPECT_EQ(tail.written(), 49000u);
    // The newest 490 frames are the last 10 of silence and the last 480 of audio.
    tail.settle(490, counters);
    EXPECT_EQ(counters.current(Stream_Count::kUnplayedSilence), 10u);
    EXPECT_EQ(counters.current(Stream_Count::kFlushedFrames), 480u);
}

}  // namespace
