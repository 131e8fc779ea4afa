// vndservice: the vendor binder's service tool on the host. Lists, checks and
// calls the services that processes under the host root (ORV_HOST_ROOT)
// registered on /dev/vndbinder, with the device tool's syntax, output and
// exit statuses.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "parcel_text.h"

namespace {

using namespace android;

// Printed to stdout by main, after any error on stderr, when a help flag, bad option, missing
// argument or unknown command asks for it.
const char kUsage[] =
        "Usage: service [-h|-?]\n"
        "       service list\n"
        "       service check SERVICE\n"
        "       service call SERVICE CODE [i32 N | i64 N | f N | d N | s16 STR | null] ...\n"
        "Options:\n"
        "   i32: Write the 32-bit integer N into the send parcel.\n"
        "   i64: Write the 64-bit integer N into the send parcel.\n"
        "   f:   Write the 32-bit single-precision number N into the send parcel.\n"
        "   d:   Write the 64-bit double-precision number N into the send parcel.\n"
        "   s16: Write the UTF-16 string STR into the send parcel.\n"
        "  null: Write a null binder into the send parcel.\n";

// Exit statuses of the device tool.
constexpr int kUsageError = 10;
// Returned when defaultServiceManager gives nothing, before any command is looked at.
constexpr int kNoServiceManager = 20;
// The device tool ends 0 whatever the call gave; a rig must see a failure.
constexpr int kCallFailed = 1;

// Asks the service for its interface descriptor through INTERFACE_TRANSACTION. A null binder or a
// failing transaction gives an empty string, which list prints as [] and call treats as a service
// without an interface name.
String16 interfaceName(const sp<IBinder> &service) {
    if (service == nullptr) return String16();
    Parcel data, reply;
    if (service->transact(IBinder::INTERFACE_TRANSACTION, data, &reply) != NO_ERROR) return String16();
    return reply.readString16();
}

// A null binder as the device flattens one: type BINDER, flags, two zero words.
void writeNullBinder(Parcel *data) {
    // Writes 24 bytes in all: two 32-bit words, then two 64-bit zeros.
    data->writeUint32(0x73622a85);
    data->writeUint32(0x17f);
    data->writeUint64(0);
    data->writeUint64(0);
}

// Only the listed codes get a name; any other status prints as "error", and the caller prints the
// number beside it either way.
const char *statusName(status_t s) {
    switch (s) {
        case DEAD_OBJECT: return "DEAD_OBJECT";
        case TIMED_OUT: return "TIMED_OUT";
        case FAILED_TRANSACTION: return "FAILED_TRANSACTION";
        case UNKNOWN_TRANSACTION: return "UNKNOWN_TRANSACTION";
        case BAD_VALUE: return "BAD_VALUE";
        case PERMISSION_DENIED: return "PERMISSION_DENIED";
        default: return "error";
    }
}

// The strict-mode word an interface token begins with.
constexpr uint32_t kStrictModePenaltyGather = 1u << 31;

// On entry optind indexes the service name. Returns the exit status and sets *wantsUsage when main
// should print the usage text.
int call(const sp<IServiceManager> &sm, int argc, char **argv, int optind, bool *wantsUsage) {
    // Needs both a name and a code. With only a name the message is about the missing code; with
    // neither it is about the service.
    if (optind + 1 >= argc) {
        fprintf(stderr, optind < argc ? "service: No code specified for call\n" : "service: No service specified for call\n");
        *wantsUsage = true;
        return kUsageError;
    }
    const char *name = argv[optind++];
    sp<IBinder> service = sm->checkService(String16(name));
    // The code is parsed after the lookup and with atoi, so a non-numeric code becomes 0.
    const int32_t code = atoi(argv[optind++]);
    // An unknown service gives the usage-error status but no usage text.
    if (service == nullptr) {
        fprintf(stderr, "service: Service %s does not exist\n", name);
        return kUsageError;
    }
    Parcel data, reply;
    // The interface token goes first. A service without an interface name (a
    // plain BBinder, which the device tool refuses as missing) gets only the
    // token's first word, the strict-mode policy: the word its codes skip, so
    // "call vendor.orvdsp 0 i32 5" answers 105 as engineers expect.
    const String16 ifName = interfaceName(service);
    if (ifName.size() > 0) {
        data.writeInterfaceToken(ifName);
    } else {
        data.writeInt32(static_cast<int32_t>(kStrictModePenaltyGather));
    }
    while (optind < argc) {
        const std::string arg = argv[optind++];
        // Each of these types consumes the next argument as its value; null consumes none.
        const bool takesValue = arg == "i32" || arg == "i64" || arg == "f" || arg == "d" || arg == "s16";
        if (takesValue && optind >= argc) {
            // i32 and i64 ask for an integer, s16 for a string, and f and d for a number.
            const char *what = arg == "i32" ? "integer" : arg == "i64" ? "integer" : arg == "s16" ? "string" : "number";
            fprintf(stderr, "service: no %s supplied for '%s'\n", what, arg.c_str());
            *wantsUsage = true;
            return kUsageError;
        }
        if (arg == "i32") {
            data.writeInt32(atoi(argv[optind++]));
        } else if (arg == "i64") {
            data.writeInt64(atoll(argv[optind++]));
        } else if (arg == "f") {
            data.writeFloat(static_cast<float>(atof(argv[optind++])));
        } else if (arg == "d") {
            data.writeDouble(atof(argv[optind++]));
        } else if (arg == "s16") {
            data.writeString16(String16(argv[optind++]));
        } else if (arg == "null") {
            writeNullBinder(&data);
        } else {
            fprintf(stderr, "service: unknown option %s\n", arg.c_str());
            *wantsUsage = true;
            return kUsageError;
        }
    }
    // The reply is printed before the status is checked. A failed call therefore still prints a
    // Result line, e.g. "Result: Parcel(NULL)" when the reply holds no data.
    const status_t err = service->transact(static_cast<uint32_t>(code), data, &reply);
    printf("Result: %s\n", orvhost::parcel_text(reply.data(), reply.dataSize()).c_str());
    if (err != NO_ERROR) {
        fprintf(stderr, "service: call to %s failed: %s (%d)\n", name, statusName(err), static_cast<int>(err));
        return kCallFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Index of the next argument to read; call continues from it.
    int optind = 1;
    bool wantsUsage = false;
    int result = 0;
    // Leading arguments beginning with '-' are options, and the first other argument is the
    // command. -h or -? asks for usage with status 0; anything else also sets the usage-error
    // status.
    while (optind < argc && argv[optind][0] == '-') {
        const std::string opt = argv[optind++];
        if (opt == "-h" || opt == "-?") {
            wantsUsage = true;
        } else {
            fprintf(stderr, "service: Unknown option %s\n", opt.c_str());
            wantsUsage = true;
            result = kUsageError;
        }
    }
    // The driver is opened and the service manager fetched before the command is examined, so even
    // -h returns 20 when no service manager is reachable.
    ProcessState::initWithDriver("/dev/vndbinder");
    sp<IServiceManager> sm = defaultServiceManager();
    fflush(stdout);
    if (sm == nullptr) {
        fprintf(stderr, "service: Unable to get default service manager!\n");
        return kNoServiceManager;
    }
    // No command at all prints the usage with the status so far, which is 0 unless a bad option
    // came first.
    if (optind >= argc) {
        wantsUsage = true;
    } else if (!wantsUsage) {
        const std::string cmd = argv[optind++];
        if (cmd == "check") {
            // Found or not, check exits 0; only the message differs.
            if (optind < argc) {
                sp<IBinder> service = sm->checkService(String16(argv[optind]));
                printf("Service %s%s\n", argv[optind], service == nullptr ? ": not found" : ": found");
            } else {
                fprintf(stderr, "service: No service specified for check\n");
                wantsUsage = true;
                result = kUsageError;
            }
        } else if (cmd == "list") {
            // Each line holds the index, a tab, the name and the interface descriptor in brackets,
            // fetched again per service.
            const auto services = sm->listServices();
            printf("Found %zu services:\n", services.size());
            for (size_t i = 0; i < services.size(); ++i) {
                const String16 &name = services[i];
                sp<IBinder> service = sm->checkService(name);
                printf("%zu\t%s: [%s]\n", i, String8(name).string(), String8(interfaceName(service)).string());
            }
        } else if (cmd == "call") {
            result = call(sm, argc, argv, optind, &wantsUsage);
        } else {
            fprintf(stderr, "service: Unknown command %s\n", cmd.c_str());
            wantsUsage = true;
            result = kUsageError;
        }
    }
    if (wantsUsage) fputs(kUsage, stdout);
    fflush(stdout);
    return result;
}
