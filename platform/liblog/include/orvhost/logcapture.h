// In-process view of what the host liblog printed, for tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orvhost::logcapture {

struct Line {
    int prio;
    std::string tag;
    std::string msg;  // as formatted (cut at 1023 bytes), trailing newlines kept
};

// Starts keeping lines (drops what was kept before). Lines are kept until end().
void begin();
void end();

// Copy of the lines kept so far.
std::vector<Line> lines();

// Number of kept lines whose tag equals `tag` (empty: any tag) and whose
// message contains `needle`.
size_t count(const std::string &tag, const std::string &needle);

// Waits until at least `n` such lines were kept, or the timeout. True on success.
bool wait_for(const std::string &tag, const std::string &needle, size_t n,
              std::chrono::milliseconds timeout);

// Lowest priority written to stderr (default: ORV_LOG_LEVEL as a letter
// V/D/I/W/E/F/S, else D). Capture keeps every priority regardless.
void set_stderr_priority(int prio);

}  // namespace orvhost::logcapture
