#pragma once

// Message framing between the layer and a fixture device node (a SOCK_SEQPACKET Unix socket
// served by SimulatedHidDevice). One message per packet; byte 0 is the message type.
// Internal to the layer and the test support: nothing else speaks it.

#include <cstddef>
#include <cstdint>

namespace Platform {
namespace FixtureWire {

// Host to device.
constexpr uint8_t Hello = 'H';      // [access: bit 0 read, bit 1 write]; first message, from
                                    // the first handle on the connection
constexpr uint8_t Output = 'O';     // [seq u32 LE][report, id first, as hidraw write()]
constexpr uint8_t Consumed = 'C';   // [count u8, 1 if absent]: input reports taken by the reader
constexpr uint8_t SetFeature = 'S'; // [seq u32 LE][report, id first]
constexpr uint8_t GetFeature = 'G'; // [seq u32 LE][buffer, requested id first]
constexpr uint8_t HandleOpened = 'N'; // another handle shares the connection
constexpr uint8_t HandleClosed = 'X'; // one of the handles sharing it is closed

// Device to host.
constexpr uint8_t Welcome = 'W';      // answers Hello: the handle now receives input reports
constexpr uint8_t Input = 'I';        // [report, as hidraw read(): no id byte if unnumbered]
constexpr uint8_t OutputTaken = 'A';  // [seq u32 LE]: the device took that output report
constexpr uint8_t FeatureReply = 'F'; // [seq u32 LE][ok u8][report, id first]
// Several of the above in one packet, each [length u16 LE][message]: what the device says in
// one go reaches the host in one go.
constexpr uint8_t Bundle = 'B';

constexpr uint8_t AccessRead = 0x01;
constexpr uint8_t AccessWrite = 0x02;

constexpr size_t HeaderSize = 5; // type + seq
constexpr size_t MaxReportSize = 4096;
constexpr size_t MaxMessageSize = HeaderSize + 1 + MaxReportSize;
// The largest packet either side sends: a bundle that carries a message of the largest size.
constexpr size_t BundleEntryHeader = 2;
constexpr size_t MaxPacketSize = 1 + BundleEntryHeader + MaxMessageSize + 64;
constexpr int ReaderQueueLength = 64;

inline void PutSeq(uint8_t* at, uint32_t seq)
{
    at[0] = uint8_t(seq);
    at[1] = uint8_t(seq >> 8);
    at[2] = uint8_t(seq >> 16);
    at[3] = uint8_t(seq >> 24);
}

inline uint16_t GetLength(const uint8_t* at)
{
    return uint16_t(at[0] | at[1] << 8);
}

inline uint32_t GetSeq(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

} // namespace FixtureWire
} // namespace Platform
