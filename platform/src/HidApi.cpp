// The HID class driver's user-mode functions (hid.dll).

#include <hidsdi.h>

#include "HandleTable.h"
#include "HidFile.h"
#include "HidStrings.h"
#include "LastError.h"
#include "PreparsedData.h"
#include "SysfsFiles.h"

#include <cstring>

using namespace Platform;

namespace {

std::shared_ptr<HidFile> findFile(HANDLE handle)
{
    return HandleTable::findAs<HidFile>(handle, KernelObject::Kind::File);
}

// "BBBB:VVVVVVVV:PPPPPPPP" of HID_ID.
bool parseHidId(const std::string& text, unsigned& vendor, unsigned& product)
{
    // Example: "0003:00001234:00005678" splits at its two colons into bus 0003, vendor 0x1234 and
    // product 0x5678. The bus is parsed only to validate it.
    const size_t first = text.find(':');
    // Without a first colon, second stays npos and the whole parse fails.
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    unsigned bus = 0;
    return second != std::string::npos && SysfsFiles::parseHex(text.substr(0, first), bus) &&
           SysfsFiles::parseHex(text.substr(first + 1, second - first - 1), vendor) &&
           SysfsFiles::parseHex(text.substr(second + 1), product);
}

using StringQuery = bool (*)(const HidInterface&, std::string&);

BOOLEAN stringResult(bool found, const std::string& text, PVOID buffer, ULONG length)
{
    // A string that cannot be found is a general failure, kept apart from a buffer too small for
    // it.
    if (!found)
        return failWith<BOOLEAN>(ERROR_GEN_FAILURE, FALSE);
    // A false result from the UTF-16 conversion into the caller's buffer is reported as
    // ERROR_INSUFFICIENT_BUFFER.
    if (!HidStrings::toUtf16(text, buffer, length))
        return failWith<BOOLEAN>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    return TRUE;
}

BOOLEAN queryString(HANDLE handle, StringQuery query, PVOID buffer, ULONG length)
{
    auto file = findFile(handle);
    if (!file)
        return failWith<BOOLEAN>(ERROR_INVALID_HANDLE, FALSE);
    if (!buffer)
        return failWith<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    std::string text;
    // query is one of HidStrings' getters, each reading from the file's interface record.
    const bool found = query(file->hidInterface(), text);
    return stringResult(found, text, buffer, length);
}

BOOLEAN featureTransfer(HANDLE handle, IoRequest::Operation operation, PVOID buffer, ULONG length)
{
    auto file = findFile(handle);
    if (!file)
        return failWith<BOOLEAN>(ERROR_INVALID_HANDLE, FALSE);
    // This is the same lock ReadFile and WriteFile take, so on a non-overlapped file a feature
    // transfer waits for a running read or write to end.
    std::unique_lock<std::mutex> serial(file->serialLock(), std::defer_lock);
    if (!file->isOverlapped())
        serial.lock(); // a file that is not overlapped serves one request at a time
    // Runs to its end here and returns an error code, zero meaning success. No IoRequest or wait
    // is involved.
    const DWORD error = file->transferFeature(operation, static_cast<uint8_t*>(buffer), length);
    if (error != 0)
        return failWith<BOOLEAN>(error, FALSE);
    return TRUE;
}

} // namespace

extern "C" {

VOID WINAPI HidD_GetHidGuid(LPGUID HidGuid)
{
    // A null pointer is simply ignored, since the function has no way to report an error.
    if (!HidGuid)
        return;
    *HidGuid = GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes)
{
    auto file = findFile(HidDeviceObject);
    if (!file)
        return failWith<BOOLEAN>(ERROR_INVALID_HANDLE, FALSE);
    if (!Attributes)
        return failWith<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    const HidInterface& hidInterface = file->hidInterface();
    std::string hidId;
    unsigned vendor = 0;
    unsigned product = 0;
    // Vendor and product come from HID_ID in the HID device's uevent, so they are filled for any
    // bus.
    if (!SysfsFiles::readUeventValue(SysfsFiles::join(hidInterface.hidDirectory, "uevent"),
                                     "HID_ID", hidId) ||
        !parseHidId(hidId, vendor, product))
        return failWith<BOOLEAN>(ERROR_GEN_FAILURE, FALSE);
    unsigned version = 0;
    // Only a USB interface has bcdDevice to read. Any other bus reports version 0.
    if (hidInterface.isUsb() &&
        !SysfsFiles::readHex(SysfsFiles::join(hidInterface.usbDeviceDirectory, "bcdDevice"),
                             version))
        return failWith<BOOLEAN>(ERROR_GEN_FAILURE, FALSE);
    Attributes->Size = sizeof(HIDD_ATTRIBUTES);
    // Each id is cut to 16 bits, because HID_ID holds eight hex digits while HIDD_ATTRIBUTES holds
    // a USHORT.
    Attributes->VendorID = USHORT(vendor);
    Attributes->ProductID = USHORT(product);
    Attributes->VersionNumber = USHORT(version);
    return TRUE;
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData)
{
    auto file = findFile(HidDeviceObject);
    if (!file)
        return failWith<BOOLEAN>(ERROR_INVALID_HANDLE, FALSE);
    if (!PreparsedData)
        return failWith<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    // A file without read capabilities yields ERROR_INVALID_DATA. Otherwise each call creates a
    // new record, for HidD_FreePreparsedData to release.
    if (!file->hasCapabilities())
        return failWith<BOOLEAN>(ERROR_INVALID_DATA, FALSE);
    *PreparsedData = PreparsedData::create(file->capabilities());
    return TRUE;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData)
{
    // release returns false for a pointer it does not accept.
    if (!PreparsedData::release(PreparsedData))
        return failWith<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities)
{
    ReportCapabilities caps;
    // A null output and unknown preparsed data give the same status. HidP functions return an
    // NTSTATUS rather than setting the last error.
    if (!Capabilities || !PreparsedData::find(PreparsedData, caps))
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // Zeroed first, so every field not filled below, such as the button and value counts, reads 0.
    std::memset(Capabilities, 0, sizeof *Capabilities);
    Capabilities->Usage = caps.usage;
    Capabilities->UsagePage = caps.usagePage;
    Capabilities->InputReportByteLength = caps.inputLength;
    Capabilities->OutputReportByteLength = caps.outputLength;
    Capabilities->FeatureReportByteLength = caps.featureLength;
    Capabilities->NumberLinkCollectionNodes = caps.collectionCount;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN WINAPI HidD_GetNumInputBuffers(HANDLE HidDeviceObject, PULONG NumberBuffers)
{
    auto file = findFile(HidDeviceObject);
    if (!file)
        return failWith<BOOLEAN>(ERROR_INVALID_HANDLE, FALSE);
    if (!NumberBuffers)
        return failWith<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    *NumberBuffers = file->inputBufferCount();
    return TRUE;
}

BOOLEAN WINAPI HidD_SetNumInputBuffers(HANDLE HidDeviceObject, ULONG NumberBuffers)
{
    auto file = findFile(HidDeviceObject);
    if (!file)
        return failWith<BOOLEAN>(ERROR_INVALID_HANDLE, FALSE);
    // Example: 2 and 512 are accepted, while 1 and 513 are refused, leaving the file's count
    // unchanged.
    if (NumberBuffers < 2 || NumberBuffers > 512)
        return failWith<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    file->setInputBufferCount(NumberBuffers);
    return TRUE;
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)
{
    return featureTransfer(HidDeviceObject, IoRequest::Operation::GetFeature, ReportBuffer,
                           ReportBufferLength);
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)
{
    return featureTransfer(HidDeviceObject, IoRequest::Operation::SetFeature, ReportBuffer,
                           ReportBufferLength);
}

BOOLEAN WINAPI HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)
{
    return queryString(HidDeviceObject, &HidStrings::manufacturer, Buffer, BufferLength);
}

BOOLEAN WINAPI HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)
{
    return queryString(HidDeviceObject, &HidStrings::product, Buffer, BufferLength);
}

BOOLEAN WINAPI HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)
{
    return queryString(HidDeviceObject, &HidStrings::serialNumber, Buffer, BufferLength);
}

BOOLEAN WINAPI HidD_GetIndexedString(HANDLE HidDeviceObject, ULONG StringIndex, PVOID Buffer,
                                     ULONG BufferLength)
{
    auto file = findFile(HidDeviceObject);
    if (!file)
        return failWith<BOOLEAN>(ERROR_INVALID_HANDLE, FALSE);
    if (!Buffer)
        return failWith<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    std::string text;
    // An index that indexed() cannot resolve is reported, through stringResult, as
    // ERROR_GEN_FAILURE.
    const bool found = HidStrings::indexed(file->hidInterface(), StringIndex, text);
    return stringResult(found, text, Buffer, BufferLength);
}

} // extern "C"
