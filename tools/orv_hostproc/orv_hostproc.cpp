// orv_hostproc: plays the vendor host process on the host. It loads
// liborvdsp.so with dlopen, resolves the exports by name, calls dspstub_init
// and then runs commands from a script or standard input, printing what the
// library told the DSP library and the host link (the stand-ins' lines).
#include <cutils/properties.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvhost/hostroot.h"
#include "orvhost/logcapture.h"
#include "orvhost/netlink.h"
#include "orvhost/qelvo.h"
#include "orvhost/vorthclient.h"
#include "parcel_text.h"

namespace {

// Help text printed by --help and by the help command; it is also appended to the error for an
// unknown option before exit status 2.
const char kUsage[] =
        "usage: orv_hostproc [options] [--script FILE]\n"
        "\n"
        "Loads liborvdsp.so, calls dspstub_init and runs commands, one per line, from\n"
        "FILE or standard input. After each command it prints what the library asked\n"
        "of the DSP library stand-in (\"qelvo: ...\") and the host-link stand-in\n"
        "(\"vorthclient: ...\"). The library's own log goes to stderr (ORV_LOG_LEVEL=I/W/E/S).\n"
        "\n"
        "options:\n"
        "  --lib PATH         the library to load (default: the one built with this tool)\n"
        "  --root DIR         host root for device files and properties (ORV_HOST_ROOT)\n"
        "  --prop KEY=VALUE   set a property before the library starts (repeatable)\n"
        "  --file PATH=TEXT   write a device file, e.g. a jack, before the start (repeatable)\n"
        "  --fast             short start-up and loop delays instead of the device's\n"
        "  --script FILE      read commands from FILE instead of standard input\n"
        "  --help\n"
        "\n"
        "commands (a line starting with # is a comment):\n"
        "  <export> [INT]            call a status export: dspstub_uac_single_dsp,\n"
        "                            notify_actual_uacstatus_dsp, dspstub_bt_single_dsp,\n"
        "                            dspstub_hfp_volume_dsp, qelvo_hfp_spkmute_dsp,\n"
        "                            qelvo_hfp_micmute_dsp (one int); update_led_status,\n"
        "                            update_analogstatus, update_hdmistatus (none)\n"
        "  send_msg_to_framework EVENT int|float|string|none [VALUE...]\n"
        "  uac_send_to_uvc_event EVENT TEXT   (sent with its NUL)\n"
        "  property_get_int KEY DEFAULT | property_get_float KEY DEFAULT\n"
        "  str2int TEXT | str2flt TEXT        (length of TEXT, invalid length 256)\n"
        "  get_time_threshold HOUR_KEY MINUTE_KEY\n"
        "  deliver TYPE SOURCE EVENT DIRECTION TAG [TEXT]\n"
        "                            hand a host-link record to the library's handler,\n"
        "                            e.g. deliver UACD SYSC 27 1 5 2\n"
        "  get NAME | set NAME VALUE | expect NAME VALUE\n"
        "                            read, write or check an exported global\n"
        "                            (expect failing makes the exit status 1)\n"
        "  globals                   print every exported global\n"
        "  setprop KEY VALUE | getprop KEY | waitprop KEY VALUE [MS]\n"
        "  devfile PATH TEXT         write a device file (\\n in TEXT is a newline)\n"
        "  answer check_reboot N | idle_th N | uptime_th N | audiopos R1 R2 R3 R4 R5\n"
        "                            what the DSP library stand-in answers from now on\n"
        "  wait TEXT [MS]            wait for a log line containing TEXT (default 10000 ms)\n"
        "  positions                 every position record the DSP library stand-in got,\n"
        "                            the record's bytes in hex\n"
        "DSP netlink channel (TYPE: 1, 2, 17, 18 or DSP_MIC_MUTE, DSP_MIC_VOLUME,\n"
        "DSP_SPK_MUTE, DSP_SPK_VOLUME; the tool plays the driver unless another\n"
        "process holds its port, and prints what reached it):\n"
        "  dsp_set_control TYPE VALUE | dsp_welba_control TYPE VALUE | dsp_get_control TYPE\n"
        "  dsp_netlink_send_msg DEVICE MTYPE VALUE [SIZE [LENGTH]]\n"
        "                            a prepared payload (SIZE 24, LENGTH 24 by default)\n"
        "  dsp_register_netlinkCallback example|host|null\n"
        "                            the library's example callback, one that prints its\n"
        "                            calls and returns the value, or a null pointer\n"
        "  dsp_driver DEVICE MTYPE VALUE [SIZE]\n"
        "                            the driver reports a control to the library\n"
        "  sleep MS | echo TEXT | exports | help | quit\n";

// Tells global_text and set_global how to read the bytes at a resolved address: a C int, a
// one-byte bool, or a float.
enum GlobalType { kInt, kBool, kFloat };

// One exported library global: its export name, how to interpret it, and the data address that
// load fills in through dlsym. The address stays null until load succeeds.
struct Global {
    const char *name;
    GlobalType type;
    void *addr = nullptr;
};

// Drives load, get, set, expect, globals and exports. Every name here must be exported by the
// library, or load reports it and fails.
Global g_globals[] = {
        {"device_type", kInt},      {"mic_eq", kInt},          {"miceq_enb", kInt},
        {"spk_eq", kInt},           {"spkeq_enb", kInt},       {"mic_sndcap", kInt},
        {"mic_ns", kInt},           {"spk_ns", kInt},          {"spk_auv", kInt},
        {"cam_frm", kInt},          {"cam_dep", kFloat},       {"cam_ang", kFloat},
        {"uac_enb", kInt},          {"analog_mod", kInt},      {"analog_enb", kInt},
        {"aec_mode", kInt},         {"uac_status", kInt},      {"actualuac_status", kInt},
        {"uac_recording", kBool},   {"bt_status", kInt},       {"bt_incoming_call", kBool},
        {"hfp_spkvolume", kInt},    {"btspk_mute", kInt},      {"mic_mute", kInt},
        {"led_status", kInt},       {"hp_jack", kInt},         {"hdmi_jack", kInt},
        {"analogstatus", kInt},     {"hdmistatus", kInt},
};

// Exported functions, by the name the host resolves.
struct Library {
    // Called once by main, after load succeeds and before the first command line is read.
    void (*dspstub_init)();
    void (*dspstub_uac_single_dsp)(int);
    void (*notify_actual_uacstatus_dsp)(int);
    void (*dspstub_bt_single_dsp)(int);
    void (*dspstub_hfp_volume_dsp)(int);
    void (*qelvo_hfp_spkmute_dsp)(int);
    void (*qelvo_hfp_micmute_dsp)(int);
    void (*update_led_status)();
    // The only status export with a result; run prints it after the activity the call produced.
    int (*update_analogstatus)();
    void (*update_hdmistatus)();
    // Takes the event, a byte buffer and its size; run passes the text with its terminating NUL
    // counted in the size.
    void (*uac_send_to_uvc_event)(unsigned, char *, unsigned);
    // Takes the event, a data pointer, a kind code and a count. run_framework uses kind 1 for
    // int32 values, 2 for floats, 3 for an array of char pointers, and 0 with a null pointer and
    // count 0.
    int (*send_msg_to_framework)(int, void *, int, int);
    int (*property_get_int)(const char *, int);
    float (*property_get_float)(const char *, float);
    // run passes the text, its length and 256 as the third argument; str2flt below is called the
    // same way.
    int (*str2int)(const char *, int, int);
    float (*str2flt)(const char *, int, int);
    int (*get_time_threshold)(const char *, const char *);
    // DSP netlink channel; the control type travels as an int.
    int (*dsp_set_control)(int, int);
    int (*dsp_welba_control)(int, int);
    int (*dsp_get_control)(int, int *);
    // Receives the library's example callback, host_callback or null, as chosen by
    // dsp_register_netlinkCallback.
    int (*dsp_register_netlinkCallback)(int (*)(int, int));
    // run_dsp passes a 24-byte payload, the requested length (24 unless given) and 0.
    int (*dsp_netlink_send_msg)(unsigned char *, int, int);
    // Never called directly; it is only handed back to dsp_register_netlinkCallback.
    int (*example_notification_callback)(int, int);
};

// Filled field by field by load. main runs no command unless load resolved every field and every
// global.
Library g_lib;
// Incremented by fail. A non-zero count prints a summary at the end and makes the exit status 1.
int g_failures = 0;
size_t g_printed = 0;  // captured log lines already looked at

// Looks up one symbol in the loaded library. On a miss it prints dlerror's text, leaves *out
// unchanged and returns false, so load can keep going and report every missing export.
template <typename Fn>
bool resolve(void *handle, const char *symbol, Fn *out) {
    void *p = dlsym(handle, symbol);
    if (p == nullptr) {
        fprintf(stderr, "orv_hostproc: %s not exported: %s\n", symbol, dlerror());
        return false;
    }
    *out = reinterpret_cast<Fn>(p);
    return true;
}

// Opens the library with RTLD_NOW, so missing dependencies fail here instead of at the first call.
// It then resolves every function and every global. The handle is never closed, so the addresses
// stay valid until the process exits.
bool load(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        fprintf(stderr, "orv_hostproc: cannot load %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    bool ok = true;
// ok &= evaluates every resolve even after one fails, so a single run lists all missing symbols,
// not just the first.
#define ORV_RESOLVE(field, symbol) ok &= resolve(h, symbol, &g_lib.field)
    ORV_RESOLVE(dspstub_init, "dspstub_init");
    ORV_RESOLVE(dspstub_uac_single_dsp, "dspstub_uac_single_dsp");
    ORV_RESOLVE(notify_actual_uacstatus_dsp, "notify_actual_uacstatus_dsp");
    ORV_RESOLVE(dspstub_bt_single_dsp, "dspstub_bt_single_dsp");
    ORV_RESOLVE(dspstub_hfp_volume_dsp, "dspstub_hfp_volume_dsp");
    ORV_RESOLVE(qelvo_hfp_spkmute_dsp, "qelvo_hfp_spkmute_dsp");
    ORV_RESOLVE(qelvo_hfp_micmute_dsp, "qelvo_hfp_micmute_dsp");
    ORV_RESOLVE(update_led_status, "update_led_status");
    // These exports have C++ linkage, so dlsym needs their mangled names. The mangling encodes the
    // parameter types, so a signature change in the library changes the name looked up here.
    ORV_RESOLVE(update_analogstatus, "_Z19update_analogstatusv");
    ORV_RESOLVE(update_hdmistatus, "_Z17update_hdmistatusv");
    ORV_RESOLVE(uac_send_to_uvc_event, "_Z21uac_send_to_uvc_eventjPcj");
    ORV_RESOLVE(send_msg_to_framework, "send_msg_to_framework");
    ORV_RESOLVE(property_get_int, "property_get_int");
    ORV_RESOLVE(property_get_float, "property_get_float");
    ORV_RESOLVE(str2int, "str2int");
    ORV_RESOLVE(str2flt, "str2flt");
    ORV_RESOLVE(get_time_threshold, "get_time_threshold");
    ORV_RESOLVE(dsp_set_control, "_Z15dsp_set_control16dsp_control_typei");
    ORV_RESOLVE(dsp_welba_control, "_Z17dsp_welba_control16dsp_control_typei");
    ORV_RESOLVE(dsp_get_control, "_Z15dsp_get_control16dsp_control_typePi");
    ORV_RESOLVE(dsp_register_netlinkCallback, "_Z28dsp_register_netlinkCallbackPFi16dsp_control_typeiE");
    ORV_RESOLVE(dsp_netlink_send_msg, "_Z20dsp_netlink_send_msgPhii");
    ORV_RESOLVE(example_notification_callback, "_Z29example_notification_callback16dsp_control_typei");
#undef ORV_RESOLVE
    // Globals resolve to data addresses, not functions; the same resolve template stores them as
    // void pointers.
    for (Global &g : g_globals) ok &= resolve(h, g.name, &g.addr);
    return ok;
}

// Exact, case-sensitive linear search over g_globals; returns nullptr for any name not in the
// table.
Global *find_global(const std::string &name) {
    for (Global &g : g_globals) {
        if (name == g.name) return &g;
    }
    return nullptr;
}

// The library's threads write these without a lock; read and write them the
// way the library does.
std::string global_text(const Global &g) {
    // 48 bytes is enough for any int or %g float text, so snprintf never truncates here.
    char buf[48];
    switch (g.type) {
        case kInt:
            // A relaxed atomic load gives a whole value even while a library thread stores to it;
            // no ordering with other globals is implied.
            snprintf(buf, sizeof(buf), "%d", __atomic_load_n(static_cast<int *>(g.addr), __ATOMIC_RELAXED));
            break;
        case kBool:
            snprintf(buf, sizeof(buf), "%d",
                     __atomic_load_n(static_cast<bool *>(g.addr), __ATOMIC_RELAXED) ? 1 : 0);
            break;
        case kFloat: {
            float v;
            // floats need the generic __atomic_load form, which copies the value through a pointer
            // instead of returning it.
            __atomic_load(static_cast<float *>(g.addr), &v, __ATOMIC_RELAXED);
            snprintf(buf, sizeof(buf), "%g", static_cast<double>(v));
            break;
        }
    }
    return buf;
}

// Parses the text by the global's type. atoi and strtof yield 0 for text that is not a number, so
// "set mic_mute x" stores 0. A bool becomes true for any non-zero integer, so "set uac_recording
// 2" stores true.
void set_global(const Global &g, const std::string &value) {
    switch (g.type) {
        case kInt:
            __atomic_store_n(static_cast<int *>(g.addr), atoi(value.c_str()), __ATOMIC_RELAXED);
            break;
        case kBool:
            __atomic_store_n(static_cast<bool *>(g.addr), atoi(value.c_str()) != 0, __ATOMIC_RELAXED);
            break;
        case kFloat: {
            float v = strtof(value.c_str(), nullptr);
            __atomic_store(static_cast<float *>(g.addr), &v, __ATOMIC_RELAXED);
            break;
        }
    }
}

// Prints the stand-ins' lines that came since the last call, in order.
void print_new_activity() {
    // Takes a snapshot of all captured lines. g_printed persists across calls, so each line is
    // looked at once, and lines with other tags are skipped yet still counted.
    auto lines = orvhost::logcapture::lines();
    for (; g_printed < lines.size(); ++g_printed) {
        const auto &l = lines[g_printed];
        if (l.tag == "qelvo" || l.tag == "vorthclient") printf("  %s: %s\n", l.tag.c_str(), l.msg.c_str());
    }
    fflush(stdout);
}

// Records a failed command without stopping the session; later lines still run.
void fail(const std::string &why) {
    ++g_failures;
    printf("  FAILED: %s\n", why.c_str());
}

// Only the two-character sequence backslash-n is translated, into a newline. Any other backslash,
// including a lone trailing one, is copied as is, so "1\n" becomes "1" followed by a newline and
// "a\t" stays four characters.
std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits off the first `n` words; the rest of the line stays whole in `rest`.
std::vector<std::string> words(const std::string &line, size_t n, std::string *rest) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (out.size() < n) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) break;
        size_t end = line.find_first_of(" \t", pos);
        out.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    // pos is npos when the line ended inside the last word taken, which leaves rest empty.
    if (rest != nullptr) {
        rest->clear();
        if (pos != std::string::npos) {
            pos = line.find_first_not_of(" \t", pos);
            if (pos != std::string::npos) *rest = line.substr(pos);
        }
    }
    return out;
}

// Whole text as a number; *out is left alone otherwise.
bool to_int(const std::string &text, long *out) {
    // Base 0 accepts "0x10" as 16 and "010" as 8. Empty text is rejected explicitly, because
    // strtol would otherwise leave end at the terminator and the check below would pass.
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') return false;
    *out = v;
    return true;
}

// A known code name wins. Otherwise the text is read as a number in any base strtoul accepts. Text
// that is neither gives 0.
uint32_t to_code(const std::string &text) {
    uint32_t code = orvhost::vorthclient::code_of(text);
    if (code == 0) code = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 0));
    return code;
}


// ---- the DSP netlink channel: this tool plays the driver ----

constexpr int kDspPort = 200;
// A 16-byte netlink header followed by the 24-byte payload that make_payload builds;
// print_driver_messages decodes only messages at least this long.
constexpr size_t kDspMsg = 40;
int g_driver_fd = -1;  // the kernel's port of protocol 31, opened on first use
// Makes driver_open try only once, so a port held by another process is reported once and the
// failed descriptor is kept.
bool g_driver_tried = false;

// Binds port 0 of the DSP control protocol on first use. A negative result is a negated errno,
// which is why strerror gets -g_driver_fd. Returns whether the tool holds the port.
bool driver_open() {
    if (!g_driver_tried) {
        g_driver_tried = true;
        g_driver_fd = orvhost::netlink::open_endpoint(orvhost::netlink::kProtoDspControl, 0);
        if (g_driver_fd < 0) printf("  driver: port 0 of protocol 31 is held elsewhere (%s)\n", strerror(-g_driver_fd));
    }
    return g_driver_fd >= 0;
}

// Reads four bytes as a little-endian unsigned 32-bit value, the order the header and size fields
// use.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The device name field is at most 16 bytes and stops at the first NUL, so a full 16-byte name has
// no terminator and is still read safely.
std::string device_text(const uint8_t *device16) {
    std::string d;
    for (int i = 0; i < 16 && device16[i] != 0; ++i) d += static_cast<char>(device16[i]);
    return d;
}

// Every message that reached the driver within `ms`, decoded.
void print_driver_messages(int ms) {
    // Without the driver port there is nothing to read. Only the first receive waits up to ms;
    // later ones use 0, so the loop drains what is already queued and stops at the first empty
    // receive.
    if (g_driver_fd < 0) return;
    int got = 0;
    for (;;) {
        uint8_t m[64];
        uint32_t from = 0;
        const ssize_t n = orvhost::netlink::recv_from(g_driver_fd, m, sizeof(m), &from, got == 0 ? ms : 0);
        if (n < 0) break;
        ++got;
        // Shorter messages cannot hold the payload, so only their size and sender are shown.
        if (n < static_cast<ssize_t>(kDspMsg)) {
            printf("  driver: %zd bytes from port %u\n", n, from);
            continue;
        }
        // Bytes 34-35 are payload offsets 18-19, the value's low 16 bits as written by
        // make_payload, read as signed: 0xff 0xff prints -1, and 300 arrives as 0x2c 0x01. Header
        // fields sit at offsets 0, 4, 6, 8 and 12; the device name, type byte and size follow at
        // 16, 32 and 36.
        const int16_t value = static_cast<int16_t>(m[34] | (m[35] << 8));
        printf("  driver: from port %u nlmsg_len %u type %u flags %u seq %u pid %u | device \"%s\" type %u value %d size %d\n",
               from, le32(m), m[4] | (m[5] << 8), m[6] | (m[7] << 8), le32(m + 8), le32(m + 12),
               device_text(m + 16).c_str(), m[32], value, static_cast<int32_t>(le32(m + 36)));
    }
    if (got == 0) printf("  driver: nothing\n");
}

// Accepts the four names, mapped to 1, 2, 17 and 18, or any integer to_int accepts, with no range
// check, so "5" passes through as 5.
bool to_control_type(const std::string &text, int *out) {
    static const std::pair<const char *, int> kNames[] = {
            {"DSP_MIC_MUTE", 1}, {"DSP_MIC_VOLUME", 2}, {"DSP_SPK_MUTE", 17}, {"DSP_SPK_VOLUME", 18}};
    for (const auto &n : kNames) {
        if (text == n.first) {
            *out = n.second;
            return true;
        }
    }
    long v = 0;
    if (!to_int(text, &v)) return false;
    *out = static_cast<int>(v);
    return true;
}

// DEVICE MTYPE VALUE [SIZE] as the 24-byte payload.
bool make_payload(const std::vector<std::string> &w, size_t first, uint8_t (&p)[24]) {
    long type = 0, value = 0, size = 24;
    if (w.size() < first + 3 || !to_int(w[first + 1], &type) || !to_int(w[first + 2], &value)) return false;
    if (w.size() > first + 3 && !to_int(w[first + 3], &size)) return false;
    memset(p, 0, sizeof(p));
    memcpy(p, w[first].data(), std::min<size_t>(w[first].size(), 15));
    p[16] = static_cast<uint8_t>(type);
    p[18] = static_cast<uint8_t>(value & 0xff);
    p[19] = static_cast<uint8_t>((value >> 8) & 0xff);
    for (int i = 0; i < 4; ++i) p[20 + i] = static_cast<uint8_t>((static_cast<uint32_t>(size) >> (8 * i)) & 0xff);
    return true;
}

// Prints each call and returns the value unchanged, so the library sees the callback accept
// whatever it reported.
int host_callback(int type, int value) {
    printf("  callback(type %d, value %d) = %d\n", type, value, value);
    return value;
}

// Prints every recorded position call of each of the three kinds, numbered from 1, with its five
// arguments and the record's bytes in hex.
void print_positions() {
    auto print = [](const char *what, const std::vector<orvhost::qelvo::PositionCall> &calls) {
        for (size_t i = 0; i < calls.size(); ++i) {
            const auto &c = calls[i];
            printf("  %s %zu: %d %d %d %d %g %zu bytes %s\n", what, i + 1, c.a1, c.a2, c.a3, c.a4,
                   static_cast<double>(c.a5), c.record.size(), orvhost::hex_bytes(c.record).c_str());
        }
    };
    print("headpos", orvhost::qelvo::headpos_calls());
    print("framepos", orvhost::qelvo::framepos_calls());
    print("audiopos", orvhost::qelvo::audiopos_calls());
}

// The DSP channel's commands; false when `cmd` is not one of them.
bool run_dsp(const std::string &cmd, const std::vector<std::string> &w) {
    int type = 0;
    long value = 0;
    if (cmd == "dsp_set_control" || cmd == "dsp_welba_control") {
        if (w.size() != 3 || !to_control_type(w[1], &type) || !to_int(w[2], &value)) {
            fail(cmd + " TYPE VALUE");
            return true;
        }
        // Binding the driver port first lets the message the library sends be received. If the
        // port is held elsewhere this only prints a note, and the export is still called.
        driver_open();
        const int rc = cmd == "dsp_set_control" ? g_lib.dsp_set_control(type, static_cast<int>(value))
                                                : g_lib.dsp_welba_control(type, static_cast<int>(value));
        printf("  = %d\n", rc);
        // A positive return waits up to a second for the message; otherwise 50 ms is enough to
        // catch anything sent anyway.
        print_driver_messages(rc > 0 ? 1000 : 50);
    } else if (cmd == "dsp_get_control") {
        if (w.size() != 2 || !to_control_type(w[1], &type)) {
            fail("dsp_get_control TYPE");
            return true;
        }
        // A sentinel tells whether the library wrote through the pointer. A library that happens
        // to store exactly this value is reported as untouched.
        const int kUntouched = -0x7fffffff;
        int out = kUntouched;
        const int rc = g_lib.dsp_get_control(type, &out);
        if (out == kUntouched) {
            printf("  = %d, value untouched\n", rc);
        } else {
            printf("  = %d, value %d\n", rc, out);
        }
    } else if (cmd == "dsp_netlink_send_msg") {
        uint8_t payload[24];
        long length = 24;
        // LENGTH is the sixth word and defaults to 24; it is passed to the library as the message
        // length, separately from the SIZE field inside the payload.
        if (!make_payload(w, 1, payload) || (w.size() > 5 && !to_int(w[5], &length))) {
            fail("dsp_netlink_send_msg DEVICE MTYPE VALUE [SIZE [LENGTH]]");
            return true;
        }
        driver_open();
        const int rc = g_lib.dsp_netlink_send_msg(payload, static_cast<int>(length), 0);
        printf("  = %d\n", rc);
        print_driver_messages(rc > 0 ? 1000 : 50);
    } else if (cmd == "dsp_register_netlinkCallback") {
        if (w.size() != 2 || (w[1] != "example" && w[1] != "host" && w[1] != "null")) {
            fail("dsp_register_netlinkCallback example|host|null");
            return true;
        }
        // "null" deliberately passes a null pointer, so the library's handling of an unregistered
        // callback can be exercised.
        int (*cb)(int, int) = w[1] == "example" ? g_lib.example_notification_callback
                              : w[1] == "host"  ? host_callback
                                                : nullptr;
        printf("  = %d\n", g_lib.dsp_register_netlinkCallback(cb));
    } else if (cmd == "dsp_driver") {
        // Zero-initialised so that every header field except the length byte set below is 0.
        uint8_t msg[kDspMsg] = {};
        uint8_t payload[24];
        if (!make_payload(w, 1, payload)) {
            fail("dsp_driver DEVICE MTYPE VALUE [SIZE]");
            return true;
        }
        // Unlike the other commands, this one cannot proceed without the port, because the message
        // must come from the driver's port 0.
        if (!driver_open()) {
            fail("the driver's port is held by another process");
            return true;
        }
        msg[0] = 24;
        memcpy(msg + 16, payload, sizeof(payload));
        const ssize_t n = orvhost::netlink::send_to(g_driver_fd, orvhost::netlink::kProtoDspControl, kDspPort, msg,
                                                    sizeof(msg));
        printf("  sent %zd bytes to port %d\n", n, kDspPort);
        // The library echoes a mute or volume it applied.
        print_driver_messages(1000);
    } else {
        return false;
    }
    return true;
}

// Every value word is parsed three ways and only the arrays matching KIND are used; non-numeric
// text becomes 0 in the int and float arrays. For example, "send_msg_to_framework 5 int 1 2"
// passes {1, 2}, kind 1 and count 2.
void run_framework(const std::vector<std::string> &w) {
    long event = 0;
    if (w.size() < 3 || !to_int(w[1], &event)) return fail("send_msg_to_framework EVENT KIND [VALUE...]");
    const std::string &kind = w[2];
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> texts;
    std::vector<char *> strings;
    for (size_t i = 3; i < w.size(); ++i) {
        ints.push_back(static_cast<int32_t>(strtol(w[i].c_str(), nullptr, 0)));
        floats.push_back(strtof(w[i].c_str(), nullptr));
        texts.push_back(w[i]);
    }
    // The char pointers are taken only after texts is complete, because growing texts during the
    // first loop could move its strings and leave earlier pointers dangling.
    for (std::string &t : texts) strings.push_back(&t[0]);
    int count = static_cast<int>(w.size() - 3);
    int rc = 0;
    if (kind == "int") {
        rc = g_lib.send_msg_to_framework(static_cast<int>(event), ints.data(), 1, count);
    } else if (kind == "float") {
        rc = g_lib.send_msg_to_framework(static_cast<int>(event), floats.data(), 2, count);
    } else if (kind == "string") {
        rc = g_lib.send_msg_to_framework(static_cast<int>(event), strings.data(), 3, count);
    } else if (kind == "none") {
        rc = g_lib.send_msg_to_framework(static_cast<int>(event), nullptr, 0, 0);
    } else {
        return fail("kind must be int, float, string or none");
    }
    // The activity is printed before the return value, so the output reads in the order things
    // happened.
    print_new_activity();
    printf("  = %d\n", rc);
}

// Delegates to logcapture::wait_for with the needle and the time limit; true when that reports a
// match in time.
bool wait_for_line(const std::string &needle, long ms) {
    return orvhost::logcapture::wait_for("", needle, 1, std::chrono::milliseconds(ms));
}

// Runs one command line; false ends the session.
bool run(const std::string &raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') return true;
    std::string rest;
    // Up to 64 words is enough for every command. Commands that need free text re-split line with
    // words() to get rest.
    std::vector<std::string> w = words(line, 64, nullptr);
    if (w.empty()) return true;
    printf("> %s\n", line.c_str());
    const std::string &cmd = w[0];
    long v = 0;

    // Maps a command name to a Library field through a pointer-to-member, so all six one-int
    // exports share one argument check.
    struct IntExport {
        const char *name;
        void (*Library::*fn)(int);
    };
    static const IntExport kIntExports[] = {
            {"dspstub_uac_single_dsp", &Library::dspstub_uac_single_dsp},
            {"notify_actual_uacstatus_dsp", &Library::notify_actual_uacstatus_dsp},
            {"dspstub_bt_single_dsp", &Library::dspstub_bt_single_dsp},
            {"dspstub_hfp_volume_dsp", &Library::dspstub_hfp_volume_dsp},
            {"qelvo_hfp_spkmute_dsp", &Library::qelvo_hfp_spkmute_dsp},
            {"qelvo_hfp_micmute_dsp", &Library::qelvo_hfp_micmute_dsp},
    };
    for (const IntExport &e : kIntExports) {
        if (cmd != e.name) continue;
        // On a bad argument the export is not called, but the activity is still printed and the
        // session goes on.
        if (w.size() != 2 || !to_int(w[1], &v)) {
            fail(cmd + " takes one integer");
        } else {
            (g_lib.*e.fn)(static_cast<int>(v));
        }
        print_new_activity();
        return true;
    }

    // Ends the session without running print_new_activity here; main prints whatever is left after
    // the loop.
    if (cmd == "quit" || cmd == "exit") return false;
    // DSP commands are tried before the rest; run_dsp returns false only for names it does not
    // own.
    if (run_dsp(cmd, w)) {
        print_new_activity();
        fflush(stdout);
        return true;
    }
    if (cmd == "help") {
        fputs(kUsage, stdout);
    } else if (cmd == "update_led_status") {
        g_lib.update_led_status();
    } else if (cmd == "update_analogstatus") {
        int rc = g_lib.update_analogstatus();
        print_new_activity();
        printf("  = %d\n", rc);
    } else if (cmd == "update_hdmistatus") {
        g_lib.update_hdmistatus();
    } else if (cmd == "send_msg_to_framework") {
        run_framework(w);
    } else if (cmd == "uac_send_to_uvc_event") {
        // Re-splitting takes everything after EVENT as one text with its inner spaces.
        // "uac_send_to_uvc_event 3 ab" sends 'a', 'b', NUL with size 3.
        words(line, 2, &rest);
        if (w.size() < 2 || !to_int(w[1], &v)) {
            fail("uac_send_to_uvc_event EVENT TEXT");
        } else {
            std::string text = unescape(rest);
            std::vector<char> data(text.begin(), text.end());
            data.push_back('\0');
            g_lib.uac_send_to_uvc_event(static_cast<unsigned>(v), data.data(),
                                        static_cast<unsigned>(data.size()));
        }
    } else if (cmd == "property_get_int" && w.size() == 3) {
        printf("  = %d\n", g_lib.property_get_int(w[1].c_str(), atoi(w[2].c_str())));
    } else if (cmd == "property_get_float" && w.size() == 3) {
        printf("  = %g\n", static_cast<double>(g_lib.property_get_float(w[1].c_str(), strtof(w[2].c_str(), nullptr))));
    } else if ((cmd == "str2int" || cmd == "str2flt") && w.size() >= 1) {
        // The text is the whole line after the command, so "str2int 42" passes "42" with length 2.
        words(line, 1, &rest);
        int len = static_cast<int>(rest.size());
        if (cmd == "str2int") {
            printf("  = %d\n", g_lib.str2int(rest.c_str(), len, 256));
        } else {
            printf("  = %g\n", static_cast<double>(g_lib.str2flt(rest.c_str(), len, 256)));
        }
    } else if (cmd == "get_time_threshold" && w.size() == 3) {
        printf("  = %d\n", g_lib.get_time_threshold(w[1].c_str(), w[2].c_str()));
    } else if (cmd == "deliver") {
        // f[0] is the command itself and any text beyond TAG lands in rest. DIRECTION and TAG are
        // cut to 8 bits, so 257 is sent as 1.
        std::vector<std::string> f = words(line, 6, &rest);
        long event = 0, direction = 0, tag = 0;
        if (f.size() < 6 || !to_int(f[3], &event) || !to_int(f[4], &direction) || !to_int(f[5], &tag)) {
            fail("deliver TYPE SOURCE EVENT DIRECTION TAG [TEXT]");
        } else {
            uint32_t type = to_code(f[1]), source = to_code(f[2]);
            // Without TEXT the overload without a text argument is used, so "no text" differs from
            // an empty string.
            bool delivered =
                    rest.empty()
                            ? orvhost::vorthclient::deliver(type, source, static_cast<uint32_t>(event),
                                                            static_cast<uint8_t>(direction),
                                                            static_cast<uint8_t>(tag))
                            : orvhost::vorthclient::deliver(type, source, static_cast<uint32_t>(event),
                                                            static_cast<uint8_t>(direction),
                                                            static_cast<uint8_t>(tag), unescape(rest));
            if (!delivered) fail("no handler registered for " + f[1]);
        }
    } else if (cmd == "get" && w.size() == 2) {
        Global *g = find_global(w[1]);
        if (g == nullptr) {
            fail("no global " + w[1]);
        } else {
            printf("  %s = %s\n", g->name, global_text(*g).c_str());
        }
    } else if (cmd == "set" && w.size() == 3) {
        Global *g = find_global(w[1]);
        if (g == nullptr) {
            fail("no global " + w[1]);
        } else {
            set_global(*g, w[2]);
        }
    } else if (cmd == "expect" && w.size() == 3) {
        Global *g = find_global(w[1]);
        if (g == nullptr) {
            fail("no global " + w[1]);
        } else {
            std::string now = global_text(*g);
            // Floats are compared after the %g round trip of global_text, which keeps 6
            // significant digits. Others compare as integers, so "expect uac_recording 1" matches
            // a true bool.
            bool same = g->type == kFloat ? strtod(now.c_str(), nullptr) == strtod(w[2].c_str(), nullptr)
                                          : atol(now.c_str()) == atol(w[2].c_str());
            if (same) {
                printf("  %s = %s as expected\n", g->name, now.c_str());
            } else {
                fail(std::string(g->name) + " is " + now + ", expected " + w[2]);
            }
        }
    } else if (cmd == "globals") {
        for (const Global &g : g_globals) printf("  %s = %s\n", g.name, global_text(g).c_str());
    } else if (cmd == "setprop" && w.size() >= 2) {
        // The value is the rest of the line, so it may contain spaces, and it is empty when no
        // value follows KEY.
        words(line, 2, &rest);
        if (property_set(w[1].c_str(), rest.c_str()) != 0) fail("property_set " + w[1]);
    } else if (cmd == "getprop" && w.size() == 2) {
        char value[PROPERTY_VALUE_MAX];
        // An unset property reads as an empty string, so "waitprop KEY" with an empty expected
        // value cannot be written, but an unset property never matches a non-empty one.
        property_get(w[1].c_str(), value, "");
        printf("  %s = \"%s\"\n", w[1].c_str(), value);
    } else if (cmd == "waitprop" && (w.size() == 3 || w.size() == 4)) {
        long ms = 10000;
        // An MS that is not a number falls back to 10000 instead of failing.
        if (w.size() == 4 && !to_int(w[3], &ms)) ms = 10000;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char value[PROPERTY_VALUE_MAX];
        // The property is read before the deadline is checked, so at least one read happens even
        // with MS 0; polling is every 10 ms.
        for (;;) {
            property_get(w[1].c_str(), value, "");
            if (w[2] == value || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (w[2] == value) {
            printf("  %s = \"%s\"\n", w[1].c_str(), value);
        } else {
            fail(w[1] + " is \"" + value + "\", not \"" + w[2] + "\" after " + std::to_string(ms) + " ms");
        }
    } else if (cmd == "devfile" && w.size() >= 2) {
        words(line, 2, &rest);
        if (orvhost::write_device_file(w[1], unescape(rest)) != 0) fail("cannot write " + w[1]);
    } else if (cmd == "answer" && w.size() >= 3) {
        // N comes from the third word via atol. For audiopos exactly seven words are needed: R1-R3
        // are read as ints and R4-R5 as floats.
        long n = atol(w[2].c_str());
        if (w[1] == "check_reboot") {
            orvhost::qelvo::set_check_reboot(static_cast<int>(n));
        } else if (w[1] == "idle_th") {
            orvhost::qelvo::set_idle_min_th_result(static_cast<int>(n));
        } else if (w[1] == "uptime_th") {
            orvhost::qelvo::set_uptime_min_th_result(static_cast<int>(n));
        } else if (w[1] == "audiopos" && w.size() == 7) {
            orvhost::qelvo::set_audiopos(atoi(w[2].c_str()), atoi(w[3].c_str()), atoi(w[4].c_str()),
                                         strtof(w[5].c_str(), nullptr), strtof(w[6].c_str(), nullptr));
        } else {
            fail("answer check_reboot|idle_th|uptime_th N, or audiopos R1 R2 R3 R4 R5");
        }
    } else if (cmd == "wait" && w.size() >= 2) {
        words(line, 1, &rest);
        long ms = 10000;
        // A trailing number is the time limit.
        size_t space = rest.find_last_of(" \t");
        // The last word becomes the limit only if the whole word is a number, so "wait level 3"
        // waits 3 ms for "level". To wait for text ending in a number, add an explicit limit.
        if (space != std::string::npos && to_int(rest.substr(space + 1), &ms)) rest.erase(space);
        if (!wait_for_line(rest, ms)) fail("no line with \"" + rest + "\" within " + std::to_string(ms) + " ms");
    } else if (cmd == "sleep" && w.size() == 2 && to_int(w[1], &v)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(v));
    } else if (cmd == "positions") {
        print_positions();
    } else if (cmd == "echo") {
        words(line, 1, &rest);
        printf("%s\n", rest.c_str());
    } else if (cmd == "exports") {
        for (const Global &g : g_globals) printf("  %s (global)\n", g.name);
        printf("  dspstub_init and the status exports: see help\n");
    } else {
        fail("unknown command or wrong arguments: " + line + " (try help)");
    }
    // Runs after every command in this chain, including failed ones, so any lines a command
    // triggered appear under it.
    print_new_activity();
    return true;
}

}  // namespace

// Sets up the environment, device files and properties; opens the script; starts log capture;
// loads the library and calls dspstub_init; then runs one command per input line. The library is
// loaded only after the options, device tree and properties are in place, so its start-up sees
// them.
int main(int argc, char **argv) {
    // The default library path is fixed at build time through this macro.
    std::string lib = ORV_LIBORVDSP_PATH;
    std::string script;
    std::vector<std::string> props, files;
    bool fast = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument as the option's value; a missing value exits with status 2
        // straight from inside the loop.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "orv_hostproc: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--lib") {
            lib = value();
        } else if (a == "--root") {
            // Set before prepare_device_tree and before the library loads, so both use the given
            // root.
            setenv(orvhost::kHostRootEnv, value().c_str(), 1);
        } else if (a == "--prop") {
            props.push_back(value());
        } else if (a == "--file") {
            files.push_back(value());
        } else if (a == "--fast") {
            fast = true;
        } else if (a == "--script") {
            script = value();
        } else {
            fprintf(stderr, "orv_hostproc: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // setenv with overwrite 0 keeps any value already in the environment, so these defaults can be
    // tuned from outside.
    if (fast) {
        // The library reads these once, at its first wait.
        // Long enough that "dsp_ready" still goes out before the DSP starts.
        setenv("ORV_DSP_START_DELAY_MS", "100", 0);
        setenv("ORV_DSP_MONITOR_PERIOD_MS", "2000", 0);
        setenv("ORV_DSP_REBOOT_POLL_MS", "100", 0);
        setenv("ORV_DSP_FIFO_DELAY_MS", "0", 0);
        setenv("ORV_DSP_CHMOD_PAUSE_MS", "10", 0);
    }

    // The device tree must exist before --prop and --file write into it.
    orvhost::prepare_device_tree();
    for (const std::string &p : props) {
        size_t eq = p.find('=');
        // Splits at the first '=', so "a=b=c" sets a to "b=c". A missing '=' or a refused set ends
        // the run with status 2.
        if (eq == std::string::npos || property_set(p.substr(0, eq).c_str(), p.substr(eq + 1).c_str()) != 0) {
            fprintf(stderr, "orv_hostproc: cannot set property %s\n", p.c_str());
            return 2;
        }
    }
    for (const std::string &f : files) {
        size_t eq = f.find('=');
        if (eq == std::string::npos || orvhost::write_device_file(f.substr(0, eq), unescape(f.substr(eq + 1))) != 0) {
            fprintf(stderr, "orv_hostproc: cannot write device file %s\n", f.c_str());
            return 2;
        }
    }

    // The script is opened before the library is loaded, so a bad path fails without starting the
    // library's threads.
    std::ifstream file;
    std::istream *in = &std::cin;
    if (!script.empty()) {
        file.open(script);
        if (!file) {
            fprintf(stderr, "orv_hostproc: cannot read %s\n", script.c_str());
            return 2;
        }
        in = &file;
    }

    // Capture starts before dlopen, so lines logged during loading and dspstub_init are available
    // to print and to wait for.
    orvhost::logcapture::begin();
    if (!load(lib)) return 2;
    printf("> dspstub_init\n");
    g_lib.dspstub_init();
    print_new_activity();

    std::string line;
    // Stops at end of input or when run returns false for quit or exit.
    while (std::getline(*in, line)) {
        if (!run(line)) break;
    }
    print_new_activity();
    if (g_failures != 0) printf("%d command(s) failed\n", g_failures);
    fflush(stdout);
    // The library's threads never end; leave without running their destructors.
    _exit(g_failures == 0 ? 0 : 1);
}
