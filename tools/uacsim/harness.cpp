/*
 * Runs a daemon under test and talks to it as its surroundings would. The constructor prepares the
 * host device tree and opens a netlink endpoint at kKernelPort playing the driver's side. start
 * forks and execs the daemon with a merged environment, and can open the stream FIFO's reader
 * first. Messages then flow over that endpoint, into the daemon's command FIFO, and out of
 * fixed-size records read from the stream FIFO into partial_ and pending_. The child's exit is
 * cached in status_ by running(), which wait_exit, signal_and_wait and the destructor rely on.
 */
#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <orv_stream_fifo.h>
#include <orvhost/hostroot.h>
#include <orvhost/netlink.h>

extern char **environ;

namespace uacsim {

namespace {

// Size of the event buffer send_event fills, header included; text beyond what fits after the
// header is cut.
constexpr size_t kNlMsgSize = 144;
constexpr uint32_t kKernelPort = 0;

using Clock = std::chrono::steady_clock;

}  // namespace

namespace {

// Names starting with '.' are skipped, which drops "." and ".."; a directory that cannot be opened
// counts 0. thread_count and fd_count apply this to the daemon's /proc task and fd directories.
size_t count_entries(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace

size_t Harness::thread_count() const {
    return pid_ > 0 ? count_entries("/proc/" + std::to_string(pid_) + "/task") : 0;
}

size_t Harness::fd_count() const {
    return pid_ > 0 ? count_entries("/proc/" + std::to_string(pid_) + "/fd") : 0;
}

Harness::Harness() {
    orvhost::prepare_device_tree();
    driver_fd_ = orvhost::netlink::open_endpoint(orvhost::netlink::kProtoUacGadget, kKernelPort);
}

Harness::~Harness() {
    // running() is false once the child is reaped, so a pid that may since have been reused is
    // never signalled. SIGKILL with a wait then reaps a child still alive.
    if (pid_ > 0 && running()) signal_and_wait(SIGKILL, std::chrono::milliseconds(2000));
    if (driver_fd_ >= 0) close(driver_fd_);
    if (record_fd_ >= 0) close(record_fd_);
}

bool Harness::open_record_reader() {
    std::string path = orvhost::host_path(ORV_STREAM_FIFO_PATH);
    // An existing path is reused as it is. chmod follows because mkfifo's mode is reduced by the
    // umask.
    if (access(path.c_str(), F_OK) != 0 && mkfifo(path.c_str(), 0666) != 0) return false;
    chmod(path.c_str(), 0666);
    if (record_fd_ >= 0) close(record_fd_);
    // A non-blocking read-only open of a FIFO returns at once even with no writer, so the harness
    // can open it before the daemon does. A reader left from an earlier call is closed first.
    record_fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return record_fd_ >= 0;
}

void Harness::close_record_reader() {
    if (record_fd_ >= 0) close(record_fd_);
    record_fd_ = -1;
}

bool Harness::start(const DaemonOptions &opts) {
    if (opts.create_stream_fifo && !open_record_reader()) return false;
    std::vector<std::string> env_store;
    // Entries of opts.env replace inherited ones of the same name.
    auto name_of = [](const std::string &e) { return e.substr(0, e.find('=')); };
    for (char **e = environ; *e != nullptr; ++e) {
        bool overridden = false;
        for (const std::string &o : opts.env) overridden |= name_of(o) == name_of(*e);
        if (!overridden) env_store.emplace_back(*e);
    }
    for (const std::string &e : opts.env) env_store.push_back(e);
    // envp and argv point into strings built before fork, so the child only has to pass them to
    // execve.
    std::vector<char *> envp;
    for (std::string &e : env_store) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    std::string bin = opts.binary;
    if (access(bin.c_str(), X_OK) != 0) return false;
    char *argv[] = {&bin[0], nullptr};
    const pid_t parent = getpid();
    // fork rather than posix_spawn: the daemon must die with whoever drives
    // it, or a test killed on a timeout leaves a daemon running behind it.
    // The death signal follows the thread that forks: start from a thread
    // that outlives the daemon.
    // Only async-signal-safe calls between fork and exec.
    pid_t pid = fork();
    if (pid == 0) {
        // The getppid test covers a parent that died between fork and prctl, when no death signal
        // would ever arrive.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        if (!opts.log_path.empty()) {
            int fd = open(opts.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            // The daemon's stderr is appended to log_path; any failure here, or of execve, shows
            // as exit status 127.
            if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
            if (fd != STDERR_FILENO) close(fd);
        }
        execve(bin.c_str(), argv, envp.data());
        _exit(127);
    }
    // A failed fork leaves pid_ at -1, so the count and wait methods treat the harness as having
    // no child.
    pid_ = pid > 0 ? pid : -1;
    return pid > 0;
}

// Waits up to timeout for one datagram. Anything shorter than a netlink header, including nothing,
// gives "" and leaves the outputs untouched. Otherwise the payload is returned up to its first NUL
// or the end of what arrived.
std::string Harness::wait_driver_message(std::chrono::milliseconds timeout, uint32_t *len,
                                         uint32_t *sender_port, uint32_t *header_pid,
                                         std::vector<uint8_t> *raw) {
    uint8_t buf[kNlMsgSize + 64] = {};
    uint32_t port = 0;
    ssize_t n = orvhost::netlink::recv_from(driver_fd_, buf, sizeof(buf), &port,
                                            static_cast<int>(timeout.count()));
    if (n < static_cast<ssize_t>(NLMSG_HDRLEN)) return "";
    const auto *hdr = reinterpret_cast<const nlmsghdr *>(buf);
    if (len != nullptr) *len = static_cast<uint32_t>(n);
    if (sender_port != nullptr) *sender_port = port;
    if (header_pid != nullptr) *header_pid = hdr->nlmsg_pid;
    if (raw != nullptr) raw->assign(buf, buf + n);
    return std::string(reinterpret_cast<const char *>(buf + NLMSG_HDRLEN),
                       strnlen(reinterpret_cast<const char *>(buf + NLMSG_HDRLEN),
                               static_cast<size_t>(n) - NLMSG_HDRLEN));
}

bool Harness::send_raw(const void *data, size_t len, uint32_t port) {
    // True only if every byte went out in the one send.
    return orvhost::netlink::send_to(driver_fd_, orvhost::netlink::kProtoUacGadget, port, data,
                                     len) == static_cast<ssize_t>(len);
}

// nlmsg_len counts the header and text without a terminator. One extra zero byte from the zeroed
// buffer is sent when there is room. Example: 30 characters give nlmsg_len 16 + 30 = 46 and 47
// bytes sent; text that fills the buffer is sent at exactly 144 bytes with no NUL.
bool Harness::send_event(const std::string &text, uint32_t port) {
    uint8_t msg[kNlMsgSize] = {};
    auto *hdr = reinterpret_cast<nlmsghdr *>(msg);
    size_t n = text.size() < kNlMsgSize - NLMSG_HDRLEN ? text.size() : kNlMsgSize - NLMSG_HDRLEN;
    hdr->nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + n);
    memcpy(msg + NLMSG_HDRLEN, text.data(), n);
    return send_raw(msg, NLMSG_HDRLEN + n + (n < kNlMsgSize - NLMSG_HDRLEN ? 1 : 0), port);
}

bool Harness::send_state(int state, int cfg) {
    return send_event("STREAM_STATE=" + std::to_string(state) +
                      ",STREAM_CONFIG=" + std::to_string(cfg));
}

void Harness::read_records_now() {
    if (record_fd_ < 0) return;
    char buf[ORV_STREAM_RECORD_SIZE * 16];
    for (;;) {
        // The loop stops when read returns 0 (no writer) or -1, which an empty non-blocking FIFO
        // gives.
        ssize_t n = read(record_fd_, buf, sizeof(buf));
        if (n <= 0) break;
        partial_.append(buf, static_cast<size_t>(n));
    }
    // Each whole record is cut at its first NUL. A trailing partial record stays in partial_ until
    // the next read completes it.
    while (partial_.size() >= ORV_STREAM_RECORD_SIZE) {
        pending_.emplace_back(partial_.c_str(), strnlen(partial_.c_str(), ORV_STREAM_RECORD_SIZE));
        partial_.erase(0, ORV_STREAM_RECORD_SIZE);
    }
}

// Returns every pending record once at least count have come or the deadline passes. It may return
// more than count or fewer, and the queue is always left empty. Without a reader it sleeps until
// the deadline and returns what was already queued.
std::vector<std::string> Harness::wait_records(size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        read_records_now();
        if (pending_.size() >= count || Clock::now() >= deadline) break;
        if (record_fd_ >= 0) {
            pollfd pfd{record_fd_, POLLIN, 0};
            poll(&pfd, 1, 10);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<std::string> out;
    out.swap(pending_);
    return out;
}

std::vector<std::string> Harness::drain_records() {
    // SIZE_MAX with no wait gives one read pass that returns whatever is queued.
    return wait_records(SIZE_MAX, std::chrono::milliseconds(0));
}

bool Harness::send_command(const std::string &text, std::chrono::milliseconds timeout) {
    std::string path = orvhost::host_path("/mnt/uac_tmp/uacfifo");
    const auto deadline = Clock::now() + timeout;
    // Non-blocking open fails until the daemon's reader has the FIFO open.
    for (;;) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ssize_t n = write(fd, text.data(), text.size());
                close(fd);
                // A short write, possible on a full pipe in non-blocking mode, reports false.
                return n == static_cast<ssize_t>(text.size());
            }
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Harness::running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // A signal death is stored as 128 plus its number, so a SIGKILL reads as 137. Once stored,
        // later calls return false without calling waitpid again.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Harness::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        // -1 means the daemon was still running at the deadline, not an exit status.
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int Harness::signal_and_wait(int signo, std::chrono::milliseconds timeout) {
    // An already reaped daemon gets no signal, and its cached status is returned straight away.
    if (running()) kill(pid_, signo);
    return wait_exit(timeout);
}

}  // namespace uacsim
