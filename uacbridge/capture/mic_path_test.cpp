// The direct microphone path without the codec: the six-channel fold and the
// mixer routing run through the tinymix stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>

#include <random>
#include <sstream>

#include "capture.h"
#include "../testing/capture_test_util.h"
#include "mic_data_thread.h"

namespace {

using namespace captest;

// One frame's six input samples, in channel order, with the stereo pair the fold must produce:
// left is ch0 + ch2 + ch4 and right is ch1 + ch3 + ch5, each clamped. In "overflow then back in
// range" the left sum passes 60000 before ending at 30000, so only a clamp of the whole sum gives
// 30000.
struct FoldCase {
    const char *name;
    int16_t ch[6];
    int16_t left, right;
};

// Sums clamp at the 16-bit limits: a wrapped sum would turn a loud passage
// into a full-scale click of the opposite sign.
const FoldCase kFoldCases[] = {
        {"all 1000", {1000, 1000, 1000, 1000, 1000, 1000}, 3000, 3000},
        {"even and odd channels apart", {1, 10, 2, 20, 3, 30}, 6, 60},
        {"three times 20000 clamps", {20000, 0, 20000, 0, 20000, 0}, 32767, 0},
        {"three times -20000 clamps", {0, -20000, 0, -20000, 0, -20000}, 0, -32768},
        {"extremes cancel", {32767, -32768, -32768, 32767, 1, 1}, 0, 0},
        {"exactly the limits", {32767, -32768, 0, 0, 0, 0}, 32767, -32768},
        {"overflow then back in range", {30000, -30000, 30000, -30000, -30000, 30000}, 30000, -30000},
        {"silence", {0, 0, 0, 0, 0, 0}, 0, 0},
};

// Each case is put at every one of the 37 frame positions in an otherwise silent block, so it
// meets every lane of every vector step and the scalar tail. All other frames must fold to 0, and
// the output starts filled with 7 so a frame the kernel never writes shows up.
TEST(MicFold, KnownChannelValuesInEveryLanePositionOfEveryKernel) {
    // 37 frames: two 16-frame steps, a 4-frame step and a scalar tail.
    constexpr size_t kFrames = 37;
    for (const MicFoldKernel &kernel : mic_fold_kernels()) {
        for (const FoldCase &k : kFoldCases) {
            SCOPED_TRACE(std::string(kernel.name) + ": " + k.name);
            for (size_t at = 0; at < kFrames; ++at) {
                std::vector<int16_t> in(kFrames * 6, 0), out(kFrames * 2, 7);
                std::copy(k.ch, k.ch + 6, in.begin() + 6 * at);
                kernel.fold(out.data(), in.data(), kFrames);
                for (size_t f = 0; f < kFrames; ++f) {
                    ASSERT_EQ(out[2 * f], f == at ? k.left : 0) << "frame " << f << ", case at " << at;
                    ASSERT_EQ(out[2 * f + 1], f == at ? k.right : 0) << "frame " << f << ", case at " << at;
                }
            }
        }
    }
}

// Random blocks are compared with a reference sum that is clamped with std::clamp. The fixed seed
// makes any failure repeat exactly.
TEST(MicFold, EveryKernelFollowsTheRuleOnRandomBlocks) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<MicFoldKernel> kernels = mic_fold_kernels();
    // The dispatched entry point is checked as well, since it runs whichever kernel this CPU
    // selects.
    kernels.push_back({"dispatched", mic_fold_six_to_stereo});
    for (const MicFoldKernel &kernel : kernels) {
        SCOPED_TRACE(kernel.name);
        // These counts sit on and beside the 4- and 16-frame step sizes, so each kernel's change
        // from vector steps to tail is exercised; 0 frames is a valid, empty block.
        for (size_t frames : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 256u, 257u}) {
            std::vector<int16_t> in(frames * 6), out(frames * 2);
            for (int16_t &s : in) s = static_cast<int16_t>(sample(rng));
            kernel.fold(out.data(), in.data(), frames);
            for (size_t f = 0; f < frames; ++f) {
                const int16_t *c = &in[6 * f];
                // The channels are widened to 32 bits before adding, so three extremes (at most 3
                // × 32767 = 98301) cannot wrap before the clamp.
                int32_t l = int32_t{c[0]} + c[2] + c[4], r = int32_t{c[1]} + c[3] + c[5];
                ASSERT_EQ(out[2 * f], std::clamp(l, -32768, 32767)) << frames << " frames, frame " << f;
                ASSERT_EQ(out[2 * f + 1], std::clamp(r, -32768, 32767)) << frames << " frames, frame " << f;
            }
        }
    }
}

// The mixer calls the tinymix stand-in records, one per line: card, control, value.
std::vector<std::string> mixer_calls(const orvhost::ScopedHostRoot &root) {
    std::vector<std::string> calls;
    std::istringstream in(read_file(root.path() + "/sim/tinymix.log"));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

class MicPathConfigTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        const char *path = getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        setenv("PATH", (std::string(ORV_TINYMIX_DIR) + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        CaptureTest::TearDown();
    }
    // Adds a "control, tab, status" line to sim/tinymix.fail, creating sim first. The control name
    // is pasted inside single quotes, so it must not contain one.
    void fail_control(const std::string &control, int status) {
        std::string cmd = "printf '%s\\t%d\\n' '" + control + "' " + std::to_string(status) +
                          " >> '" + root_.path() + "/sim/tinymix.fail'";
        ASSERT_EQ(system(("mkdir -p '" + root_.path() + "/sim' && " + cmd).c_str()), 0);
    }
    std::string old_path_;
};

// Card, control and value of every command, in the order they must run.
const char *const kRoute[33] = {
        "0\tMultiMedia1 Mixer SLIM_0_TX\t1", "0\tAIF1_CAP Mixer SLIM TX3\t1",
        "0\tAIF1_CAP Mixer SLIM TX4\t1",     "0\tAIF1_CAP Mixer SLIM TX5\t1",
        "0\tAIF1_CAP Mixer SLIM TX6\t1",     "0\tAIF1_CAP Mixer SLIM TX7\t1",
        "0\tAIF1_CAP Mixer SLIM TX8\t1",     "0\tDEC3 Volume\t108",
        "0\tDEC4 Volume\t108",               "0\tDEC5 Volume\t108",
        "0\tDEC6 Volume\t108",               "0\tDEC7 Volume\t108",
        "0\tDEC8 Volume\t108",               "0\tSLIM_0_TX Channels\tSix",
        "0\tSLIM TX3 MUX\tDEC3",             "0\tADC MUX3\tDMIC",
        "0\tDMIC MUX3\tDMIC4",               "0\tSLIM TX4 MUX\tDEC4",
        "0\tADC MUX4\tDMIC",                 "0\tDMIC MUX4\tDMIC5",
        "0\tSLIM TX5 MUX\tDEC5",             "0\tADC MUX5\tDMIC",
        "0\tDMIC MUX5\tDMIC0",               "0\tSLIM TX6 MUX\tDEC6",
        "0\tADC MUX6\tDMIC",                 "0\tDMIC MUX6\tDMIC1",
        "0\tSLIM TX7 MUX\tDEC7",             "0\tADC MUX7\tDMIC",
        "0\tDMIC MUX7\tDMIC2",               "0\tSLIM TX8 MUX\tDEC8",
        "0\tADC MUX8\tDMIC",                 "0\tDMIC MUX8\tDMIC3",
        "0\tSLIM_0_TX Format\tS16_LE",
};

// A return of 0 and a log exactly equal to kRoute: any missing, extra or reordered command fails
// the comparison.
TEST_F(MicPathConfigTest, RunsTheThirtyThreeCommandsInOrder) {
    EXPECT_EQ(directly_mic_path_config(), 0);
    EXPECT_EQ(mixer_calls(root_), std::vector<std::string>(kRoute, kRoute + 33));
    EXPECT_EQ(orvhost::logcapture::count(kTag, "failed to execute"), 0u);
}

// The return is a raw wait status, read with WIFEXITED and WEXITSTATUS. The log must hold kRoute
// up to and including the failing command and nothing after it. For example, a failure at index 13
// leaves 14 calls logged.
TEST_F(MicPathConfigTest, StopsAtTheFirstFailure) {
    struct Case {
        const char *control;
        size_t index;  // 0-based position of the failing command
        int status;
        const char *command;
    };
    for (const Case &k : {Case{"MultiMedia1 Mixer SLIM_0_TX", 0, 19,
                               "tinymix 'MultiMedia1 Mixer SLIM_0_TX'  1"},
                          Case{"SLIM_0_TX Channels", 13, 22, "tinymix 'SLIM_0_TX Channels' 'Six'"},
                          Case{"SLIM_0_TX Format", 32, 2, "tinymix 'SLIM_0_TX Format' 'S16_LE'"}}) {
        SCOPED_TRACE(k.control);
        // The log and failure files are removed for each case, and capture restarts, so neither
        // calls nor log lines carry over from the previous case.
        ASSERT_EQ(system(("rm -f '" + root_.path() + "/sim/tinymix.log' '" + root_.path() +
                          "/sim/tinymix.fail'").c_str()),
                  0);
        orvhost::logcapture::begin();
        fail_control(k.control, k.status);
        int status = directly_mic_path_config();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), k.status);
        EXPECT_EQ(mixer_calls(root_), std::vector<std::string>(kRoute, kRoute + k.index + 1));
        EXPECT_EQ(orvhost::logcapture::count(
                          kTag, std::string("directly_mic_path_config: failed to execute '") +
                                        k.command + "'"),
                  1u);
    }
}

}  // namespace
