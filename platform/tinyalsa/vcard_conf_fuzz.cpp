// Settings files come from outside the process: any bytes must parse safely.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    vcard_internal::ParsedPcmConf parsed;
    vcard_internal::parse_pcm_conf(text, size, &parsed);
    bool present = true;
    std::string errors;
    vcard_internal::parse_card_conf(text, size, &present, &errors);
    return 0;
}
