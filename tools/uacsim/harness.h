// Plays the surroundings of a real uacbridge process on the host: the USB
// audio gadget driver (netlink protocol 17, port id 0), the reader of the
// stream-state FIFO, and the writers of the command FIFO.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace uacsim {

struct DaemonOptions {
    std::string binary;                  // path of the uacbridge executable
    std::vector<std::string> env;        // extra NAME=value entries
    std::string log_path;                // stderr of the daemon; empty: inherit
    bool create_stream_fifo = true;      // play the reader side of the stream-state FIFO
};

class Harness {
public:
    // Takes the host root from ORV_HOST_ROOT (see orvhost::ScopedHostRoot).
    Harness();
    ~Harness();
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    // Starts the daemon; false when it could not be spawned.
    bool start(const DaemonOptions &opts);
    pid_t pid() const { return pid_; }

    // The driver: waits for one message from the daemon (payload text
    // returned, header checked into the out-params). Empty on timeout.
    std::string wait_driver_message(std::chrono::milliseconds timeout, uint32_t *len = nullptr,
                                    uint32_t *sender_port = nullptr, uint32_t *header_pid = nullptr,
                                    std::vector<uint8_t> *raw = nullptr);
    // Sends an event text as the driver does: a 16-byte header, then the text.
    bool send_event(const std::string &text, uint32_t port = 101);
    bool send_raw(const void *data, size_t len, uint32_t port = 101);
    // "STREAM_STATE=<state>,STREAM_CONFIG=<cfg>"
    bool send_state(int state, int cfg = 1);

    // Stream-state records read so far plus those arriving within timeout,
    // until `count` are available. Texts up to the first NUL.
    std::vector<std::string> wait_records(size_t count, std::chrono::milliseconds timeout);
    // Everything read so far (no waiting beyond what is in the pipe now).
    std::vector<std::string> drain_records();
    // Removes the stream FIFO's reader (closes it) / brings a new reader.
    void close_record_reader();
    bool open_record_reader();

    // Writes one command on the command FIFO (one open, one write, one close).
    bool send_command(const std::string &text, std::chrono::milliseconds timeout);

    // Sends a signal; waits for the exit. Returns the exit status, or -1 on
    // timeout, or 128+signal when killed by one.
    int signal_and_wait(int signo, std::chrono::milliseconds timeout);
    int wait_exit(std::chrono::milliseconds timeout);
    bool running();

    // The daemon's threads (/proc/<pid>/task) and open descriptors
    // (/proc/<pid>/fd) now; 0 when it is not running.
    size_t thread_count() const;
    size_t fd_count() const;

private:
    int driver_fd_ = -1;
    int record_fd_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string partial_;
    std::vector<std::string> pending_;
    void read_records_now();
};

// Reads a whole file; empty when missing (sim_files.cpp).
std::string read_text(const std::string &path);

}  // namespace uacsim
