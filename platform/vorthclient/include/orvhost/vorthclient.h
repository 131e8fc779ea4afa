// What the host stand-in of the host-link library was asked to send, and a way
// to play the other sides: records delivered to the registered handler.
// For tests and tools; product code includes "vorthclient.h".
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvhost::vorthclient {

// One call that sent something.
struct Record {
    std::string call;  // send_notification, send_notification_v2, notify_host_v2, reply_host_v2_ext
    // The record (send_notification, send_notification_v2).
    uint32_t type = 0;
    uint32_t source = 0;
    uint32_t event = 0;  // also the event of notify_host_v2 and reply_host_v2_ext
    uint8_t direction = 0;
    uint8_t reserved[3] = {0, 0, 0};
    uint32_t length = 0;
    bool has_data = false;
    std::string data;  // `length` bytes from the data pointer
    uint8_t tag = 0;   // also the tag of reply_host_v2_ext
    // The typed payload (v2 calls).
    int kind = 0;
    int count = 0;
    bool has_ints = false, has_floats = false, has_strings = false;  // which pointers were set
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;
    // reply_host_v2_ext.
    int status = 0;
    int fixed0 = 0;
    int fixed1 = 0;
    std::string line;  // as logged
};

std::vector<Record> sent();

// Every call in order as logged under the tag "vorthclient", sends,
// registrations and deliveries alike.
std::vector<std::string> journal();
size_t count(const std::string &needle);
bool wait_for(const std::string &needle, size_t n, std::chrono::milliseconds timeout);

// "UACD" for 0x55414344; and back ("" or an unknown name gives 0).
std::string fourcc(uint32_t code);
uint32_t code_of(const std::string &name);

bool has_handler(uint32_t code);
bool wait_for_handler(uint32_t code, std::chrono::milliseconds timeout);

// Calls the handler registered for `type` on this thread with a record built
// from the arguments; `text` becomes its data and length (none: null data,
// length 0). False when no handler is registered for `type`.
bool deliver(uint32_t type, uint32_t source, uint32_t event, uint8_t direction, uint8_t tag);
bool deliver(uint32_t type, uint32_t source, uint32_t event, uint8_t direction, uint8_t tag,
             const std::string &text);

// The next `n` sends (any of the four send calls) fail: each returns `status`,
// sends nothing and is journalled with " -> failed <status>".
void fail_sends(int status, size_t n);

// Forgets the records, the journal and pending failures; handlers stay
// registered.
void reset();
void clear_handlers();

}  // namespace orvhost::vorthclient
