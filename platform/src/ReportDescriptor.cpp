/*
 * Parses a HID report descriptor item by item. parse decodes each short item's prefix and
 * little-endian data and hands it to Parser by item type, skipping long items whole. Parser tracks
 * the global state with a Push/Pop stack, the first usage since the last main item, the nesting
 * depth and the top-level collection index. It sums the bits of each kind per (collection, report
 * id), and finish turns the largest sum of each kind into its length.
 */
#include "ReportDescriptor.h"

#include <map>
#include <vector>

namespace Platform {

namespace {

enum ReportKind
{
    InputKind,
    OutputKind,
    FeatureKind,
    KindCount
};

struct GlobalState
{
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

constexpr size_t MaxGlobalStackDepth = 16;
constexpr uint16_t GenericDesktopPage = 0x01;
constexpr uint16_t MouseUsage = 0x02;
constexpr uint16_t KeyboardUsage = 0x06;
constexpr uint64_t MaxReportBytes = 65534;

struct Parser
{
    GlobalState global;
    std::vector<GlobalState> stack;
    uint32_t firstUsage = 0;
    bool haveUsage = false;
    int depth = 0;
    uint32_t collectionIndex = 0; // top-level collection the items belong to
    // Bits per (top-level collection, report id), for each kind.
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> bits[KindCount];
    ReportCapabilities caps;

    bool mainItem(uint8_t tag, uint32_t value);
    void topLevelCollection();
    bool globalItem(uint8_t tag, uint32_t value);
    void localItem(uint8_t tag, uint32_t value, size_t size);
    bool addReportBits(ReportKind kind);
    bool finish();
};

uint32_t itemValue(const uint8_t* data, size_t size)
{
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= uint32_t(data[i]) << (8 * i);
    return value;
}

bool Parser::addReportBits(ReportKind kind)
{
    // operator[] creates a zero entry the first time a (collection, id) pair is seen, so
    // unnumbered reports all add to id 0.
    uint64_t& sum = bits[kind][{collectionIndex, global.reportId}];
    sum += uint64_t(global.reportSize) * uint64_t(global.reportCount);
    // Each product fits in 64 bits, and parsing stops at the first sum over the limit, so the sum
    // never overflows. For example, size 8 and count 65535 gives 65535 bytes and fails.
    return (sum + 7) / 8 <= MaxReportBytes;
}

void Parser::topLevelCollection()
{
    uint16_t page = uint16_t(global.usagePage);
    uint16_t usage = uint16_t(firstUsage);
    // A 4-byte usage overrides the global usage page: 0x000D0004 gives page 0x0D and usage 0x04.
    if (haveUsage && firstUsage > 0xFFFF)
        page = uint16_t(firstUsage >> 16);
    // Only the first top-level collection sets usage page and usage; the keyboard/mouse check runs
    // for each one.
    if (caps.topLevelCollectionCount == 0) {
        caps.usagePage = page;
        caps.usage = usage;
    }
    if (page == GenericDesktopPage && (usage == KeyboardUsage || usage == MouseUsage))
        caps.keyboardOrMouse = true;
    ++caps.topLevelCollectionCount;
}

bool Parser::mainItem(uint8_t tag, uint32_t value)
{
    bool ok = true;
    switch (tag) {
    case 0x8: // Input
        ok = addReportBits(InputKind);
        break;
    case 0x9: // Output
        ok = addReportBits(OutputKind);
        break;
    case 0xB: // Feature
        ok = addReportBits(FeatureKind);
        break;
    case 0xA: // Collection
        ++caps.collectionCount;
        // Each top-level Collection after the first moves to the next index; nested ones count
        // toward collectionCount only.
        if (depth == 0 && caps.collectionCount > 1)
            ++collectionIndex;
        // Only an Application collection (type 0x01) at depth 0 counts as a top-level collection.
        if (depth == 0 && (value & 0xFF) == 0x01)
            topLevelCollection();
        ++depth;
        break;
    case 0xC: // End Collection
        if (depth == 0)
            return false;
        --depth;
        break;
    default:
        break;
    }
    // Local items apply to the next main item only, so the first usage is forgotten after each
    // main item.
    haveUsage = false;
    firstUsage = 0;
    return ok;
}

bool Parser::globalItem(uint8_t tag, uint32_t value)
{
    switch (tag) {
    case 0x0:
        global.usagePage = value;
        break;
    case 0x7:
        global.reportSize = value;
        break;
    case 0x8:
        // A report id must fit in one byte and be non-zero; any accepted id marks the reports as
        // numbered.
        if (value == 0 || value > 0xFF)
            return false;
        global.reportId = value;
        caps.numbered = true;
        break;
    case 0x9:
        global.reportCount = value;
        break;
    case 0xA: // Push
        if (stack.size() >= MaxGlobalStackDepth)
            return false;
        stack.push_back(global);
        break;
    case 0xB: // Pop
        if (stack.empty())
            return false;
        global = stack.back();
        stack.pop_back();
        break;
    default:
        break;
    }
    return true;
}

void Parser::localItem(uint8_t tag, uint32_t value, size_t size)
{
    // Only the first Usage before a main item is kept; later ones and other local tags are
    // ignored.
    if (tag != 0x0 || haveUsage)
        return;
    haveUsage = true;
    // A 4-byte usage carries its own usage page in the high half.
    firstUsage = size == 4 ? value : (value & 0xFFFF);
}

uint16_t longestReport(const std::map<std::pair<uint32_t, uint32_t>, uint64_t>& perId)
{
    uint64_t longest = 0;
    bool any = false;
    for (const auto& entry : perId) {
        any = true;
        const uint64_t bytes = (entry.second + 7) / 8;
        if (bytes > longest)
            longest = bytes;
    }
    // Adds the report-id byte to the longest report: 20 bits round to 3 bytes, giving 4. A kind
    // with no reports gives 0.
    return any ? uint16_t(longest + 1) : 0;
}

bool Parser::finish()
{
    caps.inputLength = longestReport(bits[InputKind]);
    caps.outputLength = longestReport(bits[OutputKind]);
    caps.featureLength = longestReport(bits[FeatureKind]);
    // A Collection left open at the end fails here.
    return depth == 0;
}

} // namespace

bool ReportDescriptor::parse(const uint8_t* data, size_t size, ReportCapabilities& caps)
{
    if (size == 0)
        return false;
    Parser parser;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = data[pos];
        if (prefix == 0xFE) { // long item: 0xFE, bDataSize, bLongItemTag, data
            // Checks for the three header bytes first, so the second subtraction can't wrap.
            if (size - pos < 3 || size - pos - 3 < data[pos + 1])
                return false;
            pos += 3 + size_t(data[pos + 1]);
            continue;
        }
        // Prefix 0x75 is tag 7, type 1 (global), size code 1: Report Size with one data byte. Size
        // code 3 means four bytes.
        const size_t dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        if (size - pos - 1 < dataSize)
            return false;
        const uint32_t value = itemValue(data + pos + 1, dataSize);
        const uint8_t type = (prefix >> 2) & 0x03;
        const uint8_t tag = prefix >> 4;
        bool ok = true;
        if (type == 0)
            ok = parser.mainItem(tag, value);
        else if (type == 1)
            ok = parser.globalItem(tag, value);
        else if (type == 2)
            parser.localItem(tag, value, dataSize);
        if (!ok)
            return false;
        pos += 1 + dataSize;
    }
    if (!parser.finish())
        return false;
    caps = parser.caps;
    return true;
}

} // namespace Platform
