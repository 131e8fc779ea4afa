// Any bytes as a parcel from another process, read with every read call in
// an order the input chooses. Every pointer a read hands out must lie inside
// the parcel, and a failed read must not move the position.
#include <binder/Binder.h>
#include <binder/Parcel.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

using android::BBinder;
using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;

namespace {

// Bounds of the parcel's current bytes. They are refreshed before every op because writes and
// setDataSize can resize or move the buffer.
const uint8_t *gBegin;
const uint8_t *gEnd;

// Traps unless [p, p + len) lies within [gBegin, gEnd]. Comparing len with the room left, rather
// than adding it to p, keeps the check from wrapping; a pointer equal to gEnd passes only with len
// 0.
void inside(const void *p, size_t len) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    if (b < gBegin || b > gEnd || len > static_cast<size_t>(gEnd - b)) __builtin_trap();
}

// Only failures are checked: a read that reported an error must leave the position where it was
// before the call.
void stays(const Parcel &p, size_t pos, status_t err) {
    if (err != android::NO_ERROR && p.dataPosition() != pos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    // At most 48 op bytes come first and the rest becomes the parcel body, so the body may be
    // empty or any length. Short input gives fewer ops.
    const std::vector<uint8_t> ops = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 48));
    const std::vector<uint8_t> body = fdp.ConsumeRemainingBytes<uint8_t>();

    Parcel p;
    // Loading arbitrary bytes must always succeed.
    if (p.setData(body.data(), body.size()) != android::NO_ERROR) __builtin_trap();

    for (size_t i = 0; i < ops.size(); ++i) {
        gBegin = p.data();
        gEnd = p.data() + p.dataSize();
        const size_t pos = p.dataPosition();
        const uint8_t op = ops[i];
        // The low part of op picks one of 20 actions; cases 13, 14 and 17 reuse its high bits as a
        // parameter.
        switch (op % 20) {
            case 0: { int32_t v; stays(p, pos, p.readInt32(&v)); break; }
            case 1: { uint32_t v; stays(p, pos, p.readUint32(&v)); break; }
            case 2: { int64_t v; stays(p, pos, p.readInt64(&v)); break; }
            case 3: { uint64_t v; stays(p, pos, p.readUint64(&v)); break; }
            case 4: { float v; stays(p, pos, p.readFloat(&v)); break; }
            case 5: { double v; stays(p, pos, p.readDouble(&v)); break; }
            case 6: { bool v; stays(p, pos, p.readBool(&v)); break; }
            case 7: { char16_t v; stays(p, pos, p.readChar(&v)); break; }
            case 8: { int8_t v; stays(p, pos, p.readByte(&v)); break; }
            case 9:
                // The value-returning forms give no status, so they are checked only by the
                // dataAvail test after the switch.
                p.readInt32(); p.readUint32(); p.readInt64(); p.readUint64();
                p.readFloat(); p.readDouble(); p.readBool(); p.readChar(); p.readByte();
                break;
            case 10: {
                const char *s = p.readCString();
                // Null means no NUL was found, and the position must then be unchanged.
                if (s == nullptr) {
                    stays(p, pos, android::NOT_ENOUGH_DATA);
                } else {
                    // The string and its terminating NUL must lie inside the parcel.
                    inside(s, strlen(s) + 1);
                }
                break;
            }
            case 11: {
                size_t len = 0;
                const char16_t *s = p.readString16Inplace(&len);
                // Covers the units plus the 16-bit NUL after them.
                if (s != nullptr) inside(s, (len + 1) * sizeof(char16_t));
                break;
            }
            case 12: {
                String16 s;
                p.readString16(&s);
                break;
            }
            case 13: {
                // Gives a length of 0 to 31. For example, op 13 asks for 1 byte and op 253 (253 %
                // 20 = 13) asks for 31.
                const size_t len = op >> 3;
                const void *d = p.readInplace(len);
                if (d != nullptr) inside(d, len);
                else stays(p, pos, android::NOT_ENOUGH_DATA);
                break;
            }
            case 14: {
                uint8_t buf[32];
                // op >> 3 is at most 31, so the read always fits buf. For example, op 254 reads 31
                // bytes.
                stays(p, pos, p.read(buf, op >> 3));
                break;
            }
            case 15:
                // Anywhere in the parcel and a little past it.
                p.setDataPosition(ops[(i + 1) % ops.size()] % (p.dataSize() + 9));
                break;
            case 16:
                p.enforceInterface(String16("orv.IFuzz"));
                break;
            case 17: {
                // The standard codes read a parcel from a client too.
                static const uint32_t kCodes[] = {IBinder::PING_TRANSACTION, IBinder::DUMP_TRANSACTION,
                                                  IBinder::SHELL_COMMAND_TRANSACTION,
                                                  IBinder::INTERFACE_TRANSACTION, IBinder::SYSPROPS_TRANSACTION, 1};
                // Each time a new BBinder reads p as a client's request. For example, op 17 gives
                // index 0 (ping), while op 177 (177 % 20 = 17, 177 >> 5 = 5) gives code 1.
                sp<BBinder> b = new BBinder();
                Parcel reply;
                b->transact(kCodes[(op >> 5) % 6], p, &reply);
                break;
            }
            case 18:
                // Writing over what was read must keep later reads sound.
                p.writeInt32(op);
                break;
            case 19:
                // Removes one byte and stops at zero; the header says shrinking pulls a position
                // past the new end back to it.
                p.setDataSize(p.dataSize() > 0 ? p.dataSize() - 1 : 0);
                break;
        }
        // After every op, dataAvail must equal size minus position, or 0 once the position lies
        // past the end.
        const size_t want = p.dataPosition() < p.dataSize() ? p.dataSize() - p.dataPosition() : 0;
        if (p.dataAvail() != want) __builtin_trap();
    }
    return 0;
}
