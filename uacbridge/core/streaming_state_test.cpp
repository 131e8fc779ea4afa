/*
 * Tests the parser of the driver's event text and the choice of action in Streaming_State. One
 * parameterized suite gives each event text to parse_data on a state for configuration 1 and
 * checks the received flag and the stored state afterwards. A log-capturing test counts the line
 * written on a match. A second parameterized suite sets both started flags and the state bits and
 * checks which single action get_action returns.
 */
#include "streaming_state.h"

#include <gtest/gtest.h>

#include <string>

#include <orvhost/logcapture.h>

namespace {

// One event text and the state it should leave. The preset flag tells "left alone" from "cleared":
// a text rejected before the configuration compare keeps it, and a configuration mismatch sets it
// false.
struct EventCase {
    const char *name;
    std::string text;
    bool recvd_before;
    bool recvd_after;
    int state_after;  // recv_state starts at 0
};

class ParseDataTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(ParseDataTest, ParsesOrIgnores) {
    const EventCase &c = GetParam();
    // Texts are accepted only with configuration 1. "=2", "=-1", an empty number and a 20-digit
    // number all differ from it.
    Streaming_State s(1);
    s.set_msg_recvd(c.recvd_before);
    parse_data(c.text.c_str(), &s);
    EXPECT_EQ(s.is_msg_recvd(), c.recvd_after);
    EXPECT_EQ(s.get_recv_state(), c.state_after);
}

// Worked example: in "STREAM_STATE=13,STREAM_CONFIG=1" offset 15 holds ",STREAM_CONFIG=" rather
// than the prefix, so nothing changes. The same holds for a doubled separator.
INSTANTIATE_TEST_SUITE_P(
        Events, ParseDataTest,
        ::testing::Values(
                EventCase{"playback", "STREAM_STATE=1,STREAM_CONFIG=1", false, true, 1},
                EventCase{"both", "STREAM_STATE=3 STREAM_CONFIG=1", false, true, 3},
                EventCase{"any_separator", "STREAM_STATE=2\x01STREAM_CONFIG=1", false, true, 2},
                EventCase{"trailing_text", "STREAM_STATE=1,STREAM_CONFIG=1 more", false, true, 1},
                EventCase{"other_config", "STREAM_STATE=1,STREAM_CONFIG=2", true, false, 0},
                EventCase{"config_missing_digits", "STREAM_STATE=1,STREAM_CONFIG=", true, false, 0},
                EventCase{"huge_config", "STREAM_STATE=1,STREAM_CONFIG=99999999999999999999", true,
                          false, 0},
                EventCase{"negative_config", "STREAM_STATE=1,STREAM_CONFIG=-1", true, false, 0},
                EventCase{"no_prefix_keeps_recvd", "HELLO", true, true, 0},
                EventCase{"no_prefix_keeps_unrecvd", "STREAM_STAT=1,STREAM_CONFIG=1", false, false,
                          0},
                EventCase{"second_state_digit", "STREAM_STATE=13,STREAM_CONFIG=1", false, false, 0},
                EventCase{"state_not_digit", "STREAM_STATE=x,STREAM_CONFIG=1", false, false, 0},
                EventCase{"state_sign", "STREAM_STATE=-,STREAM_CONFIG=1", false, false, 0},
                EventCase{"ends_after_digit", "STREAM_STATE=1", true, true, 0},
                EventCase{"ends_after_separator", "STREAM_STATE=1,", true, true, 0},
                EventCase{"config_at_wrong_offset", "STREAM_STATE=1,,STREAM_CONFIG=1", false,
                          false, 0},
                EventCase{"empty", "", false, false, 0}),
        [](const ::testing::TestParamInfo<EventCase> &info) { return std::string(info.param.name); });

TEST(ParseDataTest, LogsTheConfigLineWithBothStates) {
    orvhost::logcapture::begin();
    Streaming_State s(1);
    parse_data("STREAM_STATE=1,STREAM_CONFIG=1", &s);
    // State 1 sets bit 0 only, so the log shows cap_state 1 and play_state 0.
    EXPECT_EQ(orvhost::logcapture::count("UAC_DEVICE", "config_1: cap_state = 1, play_state = 0"), 1u);
    orvhost::logcapture::end();
}

struct ActionCase {
    bool cap_streaming;
    bool play_streaming;
    int state;
    // The expected action, as the number from Streaming_State::Action (1 start playback up to 5
    // nothing).
    int action;
};

class GetActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(GetActionTest, FirstRuleThatApplies) {
    const ActionCase &c = GetParam();
    Streaming_State s(1);
    s.cap_streaming = c.cap_streaming;
    s.play_streaming = c.play_streaming;
    s.set_recv_state(c.state);
    // For example, capture started, playback not, state 3: both playback rules pass, bit 1 is set
    // without play_streaming, so the result is 2, start capture.
    EXPECT_EQ(s.get_action(), c.action);
}

// Every combination of the two started flags and the two state bits.
INSTANTIATE_TEST_SUITE_P(
        AllCombinations, GetActionTest,
        ::testing::Values(ActionCase{false, false, 0, 5}, ActionCase{false, false, 1, 1},
                          ActionCase{false, false, 2, 2}, ActionCase{false, false, 3, 1},
                          ActionCase{true, false, 0, 3}, ActionCase{true, false, 1, 5},
                          ActionCase{true, false, 2, 3}, ActionCase{true, false, 3, 2},
                          ActionCase{false, true, 0, 4}, ActionCase{false, true, 1, 1},
                          ActionCase{false, true, 2, 5}, ActionCase{false, true, 3, 1},
                          ActionCase{true, true, 0, 3}, ActionCase{true, true, 1, 4},
                          ActionCase{true, true, 2, 3}, ActionCase{true, true, 3, 5}));

}  // namespace
