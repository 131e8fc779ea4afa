// Request texts from the host become numbers through str2int and str2flt:
// any text, any claimed length, never a read past the text's NUL.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "core/dsp_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // First byte: the claimed length, which may exceed the text.
    int length = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // Exactly the text and its NUL, so that ASan sees any overread.
    char *copy = new char[text.size() + 1];
    memcpy(copy, text.c_str(), text.size() + 1);
    volatile int i = str2int(copy, length, 256);
    volatile float f = str2flt(copy, length, 256);
    (void)i;
    (void)f;
    delete[] copy;
    return 0;
}
