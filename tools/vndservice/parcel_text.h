// A parcel as the device tools print it: "Parcel(...)" with the data as
// 32-bit words in hex and the bytes as characters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace orvhost {

// Up to 16 bytes on one line: "Parcel(00000069 '....')"; more as lines of
// 16 bytes, each "  0x<offset>: <words> '<chars>'", the last one padded;
// nothing: "Parcel(NULL)". A word is 4 bytes read little-endian; characters
// outside printable ASCII show as '.'.
std::string parcel_text(const uint8_t *data, size_t size);

// The bytes as two lowercase hex digits each, without separators: how the
// host-process stand-in prints a table the DSP library received, and how
// the tools that check it write what they expect.
std::string hex_bytes(const std::vector<uint8_t> &bytes);

}  // namespace orvhost
