// The camera side: head-position tables (code 2) and a frame position
// (code 3) sent to the DSP library's binder service "vendor.orvdsp" in the
// host process, through the host's binder between processes; then what the
// DSP library stand-in received, read back byte for byte.
#include <string.h>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <orvhost/binder.h>

#include "devicesim.h"
#include "parcel_text.h"

namespace devicesim {

namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;

// Header value of every head-position request; it is expected back at offset 0 of the table.
constexpr int32_t kH0 = 7;
// Entries past this count still go into the request but never into the expected table, and a
// request with more entries than this has no expected record at all.
constexpr int32_t kTableEntries = 64;  // what the library's table holds
// These four ints and kA5 close every request of code 2 and code 3. camera_readback compares them
// with the argument text that orv_hostproc prints, using scalars_text().
const int32_t kScalars[4] = {11, 12, 13, 14};
constexpr float kA5 = 1.5f;
// Written right after the count in the request, and at offset 1800 of the table.
constexpr float kTail = 0.25f;

// Copies 4 bytes into *t at off. The caller keeps off + 4 within the vector: the table has 1804
// bytes and the frame record has 24.
void put32(std::vector<uint8_t> *t, size_t off, const void *v) { memcpy(&(*t)[off], v, 4); }

// The request of code 2 with `count` entries, and the 1804-byte table the
// library should pass on for it.
void head_positions(int32_t count, Parcel *request, std::vector<uint8_t> *table) {
    // Zero-filled, so entries beyond count stay zero; with count 0 only the three header fields
    // are set.
    table->assign(1804, 0);
    request->writeInt32(0);  // skip
    request->writeInt32(kH0);
    request->writeInt32(count);
    request->writeFloat(kTail);
    put32(table, 0, &kH0);
    put32(table, 4, &count);
    put32(table, 1800, &kTail);
    for (int32_t k = 0; k < count; ++k) {
        const size_t e = 8 + 28 * static_cast<size_t>(k);
        const int32_t ints[5] = {k * 10, k * 10 + 1, k * 10 + 2, k * 10 + 3, 1000 + k};
        const float g[2] = {static_cast<float>(k) + 0.5f, -static_cast<float>(k)};
        for (int i = 0; i < 4; ++i) request->writeInt32(ints[i]);  // e1..e4 come first
        request->writeInt32(ints[4]);
        request->writeFloat(g[0]);
        request->writeFloat(g[1]);
        // For k = 64 the offset 8 + 28 * 64 = 1800 would overwrite kTail, so entries past the
        // table's size stay out of it.
        if (k >= kTableEntries) continue;
        for (int i = 0; i < 5; ++i) put32(table, e + 4 * static_cast<size_t>(i), &ints[i]);
        put32(table, e + 20, &g[0]);
        put32(table, e + 24, &g[1]);
    }
    // The trailing scalars are in the request only, never in the table.
    for (int32_t a : kScalars) request->writeInt32(a);
    request->writeFloat(kA5);
}

// Gives "11 12 13 14 1.5", the form camera_readback gets from a printed listing once its SIZE
// token is dropped.
std::string scalars_text() {
    char buf[64];
    snprintf(buf, sizeof(buf), "%d %d %d %d %g", kScalars[0], kScalars[1], kScalars[2], kScalars[3],
             static_cast<double>(kA5));
    return buf;
}

}  // namespace

// The binder driver must be chosen before defaultServiceManager() is first used.
void camera_send(Run *r) {
    android::ProcessState::initWithDriver("/dev/vndbinder");
    orvhost::binder_set_get_service_wait(std::chrono::seconds(10));
    sp<IBinder> dsp = android::defaultServiceManager()->getService(String16("vendor.orvdsp"));
    // With no service, no call is recorded, so camera_readback returns at once and adds no camera
    // checks.
    if (dsp == nullptr) {
        r->checks.push_back({"the camera side found the DSP service \"vendor.orvdsp\"", false, "not registered"});
        return;
    }
    // The counts are 0 (empty table), 64 (full table) and 65 (one entry more than the table holds,
    // which should reach the library as nothing). The calls are pushed in this order, and readback
    // matches them to listings in the same order.
    for (int32_t count : {0, kTableEntries, kTableEntries + 1}) {
        CameraCall c;
        Parcel request, reply;
        std::vector<uint8_t> table;
        head_positions(count, &request, &table);
        c.what = "head positions, count " + std::to_string(count);
        c.kind = "headpos";
        // An empty expected string marks a call the library should not pass on; readback then uses
        // up no listing for it.
        c.expected = count <= kTableEntries ? orvhost::hex_bytes(table) : "";
        // The reply is not read. The status counts in the byte-for-byte check, which needs 0.
        c.status = dsp->transact(2, request, &reply);
        c.t_ns = mono_ns();
        r->camera.push_back(c);
    }
    {
        CameraCall c;
        Parcel request, reply;
        // Six int32 values, with no header and no trailing scalars.
        std::vector<uint8_t> record(24);
        request.writeInt32(0);  // skip
        // p = 1..6 gives 99, 199, ..., 599 at offsets 0, 4, ..., 20, the numbers named in c.what.
        for (int32_t p = 1; p <= 6; ++p) {
            const int32_t v = p * 100 - 1;
            request.writeInt32(v);
            put32(&record, 4 * static_cast<size_t>(p - 1), &v);
        }
        for (int32_t a : kScalars) request.writeInt32(a);
        request.writeFloat(kA5);
        c.what = "frame position 99 199 299 399 499 599";
        c.kind = "framepos";
        c.expected = orvhost::hex_bytes(record);
        c.status = dsp->transact(3, request, &reply);
        c.t_ns = mono_ns();
        r->camera.push_back(c);
    }
}

// Parses orv_hostproc's output into hex and argument lists per kind, then pairs the i-th call of a
// kind that has an expected record with the i-th listing of that kind.
void camera_readback(const std::string &hostproc_out, Run *r) {
    if (r->camera.empty()) return;
    // orv_hostproc's "positions": "  headpos N: a1 a2 a3 a4 a5 SIZE bytes HEX".
    std::map<std::string, std::vector<std::string>> got;  // kind -> hex, in order
    // kind -> the text between ": " and " bytes ", without its last token (SIZE), in listing
    // order.
    std::map<std::string, std::vector<std::string>> args;
    const std::string text = read_text(hostproc_out);
    size_t pos = 0;
    // Splits on '\n'; a last line without a newline is still read.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        for (const char *kind : {"headpos", "framepos"}) {
            const std::string head = std::string("  ") + kind + " ";
            if (line.rfind(head, 0) != 0) continue;
            const size_t colon = line.find(": ");
            const size_t bytes = line.find(" bytes ");
            if (colon == std::string::npos || bytes == std::string::npos) continue;
            // N is read right after "  headpos " or "  framepos "; "  headpos 2: ..." gives 2.
            const size_t n = static_cast<size_t>(atoi(line.c_str() + head.size()));
            auto &list = got[kind];
            // Listings must run 1, 2, 3, ...; a number out of that run is skipped.
            if (n != list.size() + 1) continue;  // printed again later: keep the first listing
            // 7 is the length of " bytes ", so what remains is the HEX field.
            list.push_back(line.substr(bytes + 7));
            // For "a1 a2 a3 a4 a5 SIZE", cutting at the last space leaves "a1 ... a5".
            const std::string a = line.substr(colon + 2, bytes - colon - 2);
            args[kind].push_back(a.substr(0, a.rfind(' ')));
        }
    }
    std::map<std::string, size_t> next;
    bool all = true;
    for (CameraCall &c : r->camera) {
        // The 65-entry call: it uses up no listing and does not affect `all`.
        if (c.expected.empty()) {
            c.received = "nothing (more entries than the table holds)";
            continue;
        }
        const size_t i = next[c.kind]++;
        if (i >= got[c.kind].size()) {
            c.received = "not received";
            all = false;
            continue;
        }
        // Both the bytes and the scalars must match.
        const bool same = got[c.kind][i] == c.expected && args[c.kind][i] == scalars_text();
        // Two hex characters per byte, so size() / 2 is the byte count.
        c.received = std::string(c.kind == "headpos" ? "qelvo_in_headpos_v2" : "qelvo_in_framepos") + " with " +
                     std::to_string(got[c.kind][i].size() / 2) + " bytes " +
                     (same ? "as sent" : "DIFFERENT from what was sent") + ", scalars " + args[c.kind][i];
        all = all && same && c.status == 0;
    }
    // Only the 0- and 64-entry tables should be listed, so exactly 2 means the 65-entry table
    // stayed out.
    const size_t tables = got["headpos"].size();
    r->checks.push_back({"camera side: tables of 0 and 64 head positions and a frame position reached the DSP "
                         "library byte for byte through binder",
                         all, all ? "" : "see the camera section"});
    r->checks.push_back({"camera side: a table of 65 head positions was kept from the DSP library", tables == 2,
                         std::to_string(tables) + " table(s) received"});
}

}  // namespace devicesim
