// The dynamic symbol table of liborvdsp.so is what host processes link
// against: exactly these names, with these linkages and sizes, and nothing else.
#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// kClassData: vtable, VTT and type information of an exported class; their
// sizes follow the platform's classes, so only the kind is pinned.
enum Kind { kFunction, kObject, kClassData };

// One required dynamic symbol. The test checks that it is defined, that its ELF symbol type
// matches the kind, and, for kObject only, that its byte size matches.
struct Export {
    const char *name;  // as in the dynamic symbol table
    Kind kind;
    size_t size;  // objects only
};

// Functions with C linkage have plain names; the three C++ ones are mangled.
const Export kContract[] = {
        // Start-up and helpers.
        {"dspstub_init", kFunction, 0},
        {"property_get_int", kFunction, 0},
        {"property_get_float", kFunction, 0},
        {"str2int", kFunction, 0},
        {"str2flt", kFunction, 0},
        {"get_time_threshold", kFunction, 0},
        // Status exports.
        {"send_msg_to_framework", kFunction, 0},
        {"update_led_status", kFunction, 0},
        {"dspstub_uac_single_dsp", kFunction, 0},
        {"notify_actual_uacstatus_dsp", kFunction, 0},
        {"dspstub_bt_single_dsp", kFunction, 0},
        {"dspstub_hfp_volume_dsp", kFunction, 0},
        {"qelvo_hfp_spkmute_dsp", kFunction, 0},
        {"qelvo_hfp_micmute_dsp", kFunction, 0},
        {"_Z19update_analogstatusv", kFunction, 0},   // int update_analogstatus()
        {"_Z17update_hdmistatusv", kFunction, 0},     // void update_hdmistatus()
        {"_Z21uac_send_to_uvc_eventjPcj", kFunction, 0},  // (unsigned, char*, unsigned)
        // Globals.
        {"device_type", kObject, 4},
        {"mic_eq", kObject, 4},
        {"miceq_enb", kObject, 4},
        {"spk_eq", kObject, 4},
        {"spkeq_enb", kObject, 4},
        {"mic_sndcap", kObject, 4},
        {"mic_ns", kObject, 4},
        {"spk_ns", kObject, 4},
        {"spk_auv", kObject, 4},
        {"cam_frm", kObject, 4},
        {"cam_dep", kObject, 4},
        {"cam_ang", kObject, 4},
        {"uac_enb", kObject, 4},
        {"analog_mod", kObject, 4},
        {"analog_enb", kObject, 4},
        {"aec_mode", kObject, 4},
        {"uac_status", kObject, 4},
        {"actualuac_status", kObject, 4},
        {"uac_recording", kObject, 1},
        {"bt_status", kObject, 4},
        {"bt_incoming_call", kObject, 1},
        {"hfp_spkvolume", kObject, 4},
        {"btspk_mute", kObject, 4},
        {"mic_mute", kObject, 4},
        {"led_status", kObject, 4},
        {"hp_jack", kObject, 4},
        {"hdmi_jack", kObject, 4},
        {"analogstatus", kObject, 4},
        {"hdmistatus", kObject, 4},
        // Track states and traffic windows.
        {"uac_playback_state", kObject, 4},
        {"uac_capture_state", kObject, 4},
        {"a2dp_playback_state", kObject, 4},
        {"uac_playback_freeze", kObject, 4},
        {"uac_capture_freeze", kObject, 4},
        {"uacp_sliding_window", kObject, 40},
        {"uacc_sliding_window", kObject, 40},
        {"a2dp_sliding_window", kObject, 40},
        {"uacp_window_sum", kObject, 8},
        {"uacc_window_sum", kObject, 8},
        {"a2dp_window_sum", kObject, 8},
        {"uacp_sample_num", kObject, 4},
        {"uacc_sample_num", kObject, 4},
        {"a2dp_sample_num", kObject, 4},
        {"uacp_timing", kObject, 8},
        {"uacc_timing", kObject, 8},
        {"a2dp_timing", kObject, 8},
        // The host-link handler.
        {"_Z25notification_dsp_callbackP12NotificationPv", kFunction, 0},
        // The HDMI listener: (void*), (sockaddr_nl).
        {"_Z7hdmi_inPv", kFunction, 0},
        {"_Z24open_netlink_socket_hdmi11sockaddr_nl", kFunction, 0},
        // The DSP driver channel; dsp_control_type is an enumeration.
        {"_Z15dsp_set_control16dsp_control_typei", kFunction, 0},
        {"_Z17dsp_welba_control16dsp_control_typei", kFunction, 0},
        {"_Z15dsp_get_control16dsp_control_typePi", kFunction, 0},
        {"_Z28dsp_register_netlinkCallbackPFi16dsp_control_typeiE", kFunction, 0},
        {"_Z20dsp_netlink_send_msgPhii", kFunction, 0},
        {"_Z29example_notification_callback16dsp_control_typei", kFunction, 0},
        {"_Z19dsp_process_netlinkPv", kFunction, 0},
        // android::DspService: constructors, destructors (with the thunks of
        // the virtual RefBase base), onTransact, instantiate, class data.
        {"_ZN7android10DspServiceC1Ev", kFunction, 0},
        {"_ZN7android10DspServiceC2Ev", kFunction, 0},
        {"_ZN7android10DspServiceD0Ev", kFunction, 0},
        {"_ZN7android10DspServiceD1Ev", kFunction, 0},
        {"_ZN7android10DspServiceD2Ev", kFunction, 0},
        {"_ZTv0_n24_N7android10DspServiceD0Ev", kFunction, 0},
        {"_ZTv0_n24_N7android10DspServiceD1Ev", kFunction, 0},
        {"_ZN7android10DspService10onTransactEjRKNS_6ParcelEPS1_j", kFunction, 0},
        {"_ZN7android10DspService11instantiateEv", kFunction, 0},
        {"_ZTVN7android10DspServiceE", kClassData, 0},
        {"_ZTTN7android10DspServiceE", kClassData, 0},
        {"_ZTIN7android10DspServiceE", kClassData, 0},
        {"_ZTSN7android10DspServiceE", kClassData, 0},
};

// Names the linker itself may define in any shared object, and the ODR
// indicators AddressSanitizer adds beside every exported global.
const std::set<std::string> kToolchain = {"_init", "_fini", "__bss_start", "_edata", "_end"};
bool is_toolchain(const std::string &name) {
    // rfind with position 0 is a prefix test, so any name that begins with the AddressSanitizer
    // ODR prefix is accepted alongside the fixed linker names.
    return kToolchain.count(name) != 0 || name.rfind("__odr_asan.", 0) == 0;
}

// ELF symbol type (an STT_ value taken from st_info) and st_size, as read from one dynamic symbol
// entry.
struct Symbol {
    unsigned type;
    size_t size;
};

// Defined, globally visible symbols of the dynamic symbol table.
std::map<std::string, Symbol> defined_dynamic_symbols(const std::string &path) {
    // Reads the whole file into memory. A missing or unreadable file gives an empty image, and the
    // function then returns an empty map.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, Symbol> out;
    // Only 64-bit ELF is parsed. Anything shorter than the file header, without the ELF magic, or
    // of another class yields an empty map. Header fields are copied into native structs and so
    // read in the host's byte order.
    if (image.size() < sizeof(Elf64_Ehdr)) return out;
    Elf64_Ehdr eh;
    memcpy(&eh, image.data(), sizeof(eh));
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
    // Copies the i-th section header from the section header table at e_shoff, using e_shentsize
    // as the stride. memcpy avoids any alignment requirement on the file buffer.
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        memcpy(&sh, image.data() + eh.e_shoff + i * eh.e_shentsize, sizeof(sh));
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = section(i);
        // Only SHT_DYNSYM sections count, because the dynamic table is what other objects link
        // against; a static .symtab is ignored.
        if (sh.sh_type != SHT_DYNSYM) continue;
        // The sh_link field of a dynamic symbol section indexes its string table, and the st_name
        // offsets of its entries point into that table.
        Elf64_Shdr strtab = section(sh.sh_link);
        // Steps through whole Elf64_Sym entries and ignores any partial trailing entry. Entry 0,
        // the null symbol, is undefined and is dropped by the next check.
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            memcpy(&sym, image.data() + sh.sh_offset + off, sizeof(sym));
            unsigned bind = ELF64_ST_BIND(sym.st_info);
            // Imports (SHN_UNDEF) and local symbols are skipped. Weak definitions are kept, since
            // the dynamic linker can bind other objects to them.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            // Hidden and internal symbols cannot be bound from outside the object, so they are not
            // part of the exported surface.
            if (ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT &&
                ELF64_ST_VISIBILITY(sym.st_other) != STV_PROTECTED) {
                continue;
            }
            // The name is the NUL-terminated string at offset st_name within the linked string
            // table.
            std::string name(image.data() + strtab.sh_offset + sym.st_name);
            // If a name occurs twice, the later entry overwrites the earlier one in the map.
            out[name] = {ELF64_ST_TYPE(sym.st_info), static_cast<size_t>(sym.st_size)};
        }
    }
    return out;
}

// Checks the contract in both directions. First, each kContract entry must be exported with a
// matching type, and for objects a matching size. Second, every exported name must be either in
// the contract or a toolchain name.
TEST(Exports, DynamicSymbolTableIsTheContract) {
    auto symbols = defined_dynamic_symbols(ORVDSP_SO_PATH);
    // An empty map means the file could not be read or defines nothing. ASSERT stops the test
    // here, so every contract entry is not also reported as missing.
    ASSERT_FALSE(symbols.empty()) << "cannot read " << ORVDSP_SO_PATH;

    // Collects the contract names for the second pass, which looks for extra exports.
    std::set<std::string> expected;
    for (const Export &e : kContract) {
        expected.insert(e.name);
        auto it = symbols.find(e.name);
        if (it == symbols.end()) {
            ADD_FAILURE() << e.name << " is not exported";
            // A missing symbol has nothing to compare, so its type check is skipped.
            continue;
        }
        if (e.kind == kFunction) {
            EXPECT_EQ(it->second.type, static_cast<unsigned>(STT_FUNC)) << e.name;
        } else if (e.kind == kClassData) {
            // Class data only has to be a data object; its size depends on the platform's classes
            // and is not compared.
            EXPECT_EQ(it->second.type, static_cast<unsigned>(STT_OBJECT)) << e.name;
        } else {
            EXPECT_EQ(it->second.type, static_cast<unsigned>(STT_OBJECT)) << e.name;
            // For example, uacp_sliding_window must be exactly 40 bytes, uacp_window_sum 8 bytes
            // and uac_recording 1 byte.
            EXPECT_EQ(it->second.size, e.size) << e.name;
        }
    }
    // The reverse pass: any defined, visible symbol that is neither in kContract nor accepted by
    // is_toolchain fails the test.
    for (const auto &[name, sym] : symbols) {
        if (expected.count(name) == 0 && !is_toolchain(name)) {
            ADD_FAILURE() << name << " is exported but not part of the contract";
        }
    }
}

}  // namespace
