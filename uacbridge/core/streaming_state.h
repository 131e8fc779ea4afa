// What the gadget driver last reported about the PC's two streams, and what
// the control thread has started; from the two it derives one action per event.
#pragma once

#include <stdint.h>

class Streaming_State {
public:
    enum Action {
        kStartPlayback = 1,
        kStartCapture = 2,
        kStopPlayback = 3,
        kStopCapture = 4,
        kNothing = 5,
    };

    explicit Streaming_State(int cfg_num) : cfg_num_(cfg_num) {}

    void set_msg_recvd(bool recvd) { msg_recvd_ = recvd; }
    bool is_msg_recvd() const { return msg_recvd_; }
    void set_recv_state(int state) { recv_state_ = state; }
    int get_recv_state() const { return recv_state_; }
    int get_cfg_num() const { return cfg_num_; }

    // First that applies: stop playback, start playback, stop capture, start
    // capture, nothing. So one event causes at most one action.
    int get_action() const;

    // Used only by the control thread.
    bool cap_streaming = false;
    bool play_streaming = false;

private:
    int32_t cfg_num_;
    bool msg_recvd_ = false;
    int32_t recv_state_ = 0;  // bit 0: PC playback open, bit 1: PC capture open
};

// Parses one event text (NUL-terminated) into the state. Malformed texts
// change nothing.
void parse_data(const char *text, Streaming_State *state);
