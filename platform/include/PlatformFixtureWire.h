#pragma once

// Message framing between the layer and a fixture device node (a SOCK_SEQPACKET Unix socket
// served by SimulatedHidDevice). One message per packet; byte 0 is the message type.
// Internal to the layer and the test support: nothing else speaks it.

#include <cstddef>
#include <cstdint>

namespace Platform {
namespace FixtureWire {

// Host to device.
constexpr uint8_t Hello = 'H';      // [access: bit 0 read, bit 1 write]; first message
constexpr uint8_t Output = 'O';     // [seq u32 LE][report, id first, as hidraw write()]
constexpr uint8_t Consumed = 'C';   // [count u8, 1 if absent]: input reports taken by the reader
constexpr uint8_t SetFeature = 'S'; // [seq u32 LE][report, id first]
constexpr uint8_t GetFeature = 'G'; // [seq u32 LE][buffer, requested id first]

// Device to host.
constexpr uint8_t Welcome = 'W';      // answers Hello: the handle now receives input reports
constexpr uint8_t Input = 'I';        // [report, as hidraw read(): no id byte if unnumbered]
constexpr uint8_t OutputTaken = 'A';  // [seq u32 LE]: the device took that output report
constexpr uint8_t FeatureReply = 'F'; // [seq u32 LE][ok u8][report, id first]

constexpr uint8_t AccessRead = 0x01;
constexpr uint8_t AccessWrite = 0x02;

constexpr size_t HeaderSize = 5; // type + seq
constexpr size_t MaxReportSize = 4096;
constexpr size_t MaxMessageSize = HeaderSize + 1 + MaxReportSize;
constexpr int ReaderQueueLength = 64;

inline void PutSeq(uint8_t* at, uint32_t seq)
{
    at[0] = uint8_t(seq);
    at[1] = uint8_t(seq >> 8);
    at[2] = uint8_t(seq >> 16);
    at[3] = uint8_t(seq >> 24);
}

inline uint32_t GetSeq(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

} // namespace FixtureWire
} // namespace Platform
