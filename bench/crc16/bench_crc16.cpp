// The Ktf image's CRC-16 over 1 MiB beside a plain table-driven loop of the same CRC.
#include "BenchRounds.h"

#include "CKtfBase.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// One MiB of input, each sample hashing it eight times so the timer's own cost stays small beside
// the work.
constexpr size_t Size = 1024 * 1024;
constexpr int PassesPerSample = 8;

// Builds the MSB-first table for polynomial 0x1021: entry v is v in the high byte run through
// eight shift-and-xor steps.
std::array<uint16_t, 256> plainTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned crc = value << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        table[value] = uint16_t(crc);
    }
    return table;
}

uint16_t plainCrc(const std::array<uint16_t, 256>& table, const uint8_t* data, size_t count)
{
    // Starts at 0xFFFF with no final xor; the comparison at the end holds only if CKtfBase's
    // update uses the same start, polynomial and bit order.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i)
        crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = Bench::roundsFromArguments(argc, argv);
    std::vector<uint8_t> data(Size);
    uint32_t seed = 1;
    for (uint8_t& byte : data) {
        // A fixed linear congruential generator seeded with 1 gives the same bytes on every run;
        // each byte is bits 16 to 23 of the state.
        seed = seed * 1103515245u + 12345u;
        byte = uint8_t(seed >> 16);
    }
    const auto table = plainTable();
    // Volatile so that neither timed loop's result can be optimised away.
    volatile uint16_t sink = 0;
    std::vector<double> ratios, product, floor;
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        const double plain = Bench::secondsOf([&] {
            for (int pass = 0; pass < PassesPerSample; ++pass)
                sink = plainCrc(table, data.data(), data.size());
        });
        // The plain loop's result is the reference that the Ktf CRC of the same round is checked
        // against.
        const uint16_t expected = sink;
        const double ours = Bench::secondsOf([&] {
            for (int pass = 0; pass < PassesPerSample; ++pass) {
                quint16 crc = CKtfBase::kCrcInitialValue;
                CKtfBase::UpdateCrc16(&crc, data.data(), quint32(data.size()));
                sink = crc;
            }
        });
        same = same && sink == expected;
        // Per round: the ratio of the two times, and each time divided by the passes to give the
        // time of one 1 MiB hash.
        ratios.push_back(ours / plain);
        product.push_back(ours / PassesPerSample);
        floor.push_back(plain / PassesPerSample);
    }
    Bench::printFigure("crc16 over 1 MiB", Bench::median(ratios),
                       Bench::duration(Bench::median(product)) + " beside a plain table loop's " +
                           Bench::duration(Bench::median(floor)));
    if (!same) {
        std::fprintf(stderr, "bench_crc16: the CRCs differ\n");
        return 1;
    }
    return 0;
}
