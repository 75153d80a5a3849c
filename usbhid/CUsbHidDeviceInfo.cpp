/*
 * Fills a device's attributes from its synchronous handle and, unless its vendor id is in the
 * fixed list, its strings. A StringReader reuses one 256-byte buffer for every request and reads
 * text only after a request succeeds.
 */
#include "CUsbHidDeviceInfo.h"

#include "UsbHidLibraries.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Vendors of keyboards, mice, touchpads and the like whose interfaces are not asked for strings.
const quint16 VendorsWithoutStrings[] = {
    0x0D62, 0x045E, 0x04F2, 0x04EB, 0x046D, 0x05B8, 0x056A, 0x06CB, 0x0C40,
    0x258A, 0x0603, 0x0000, 0xBEEF, 0x04B4, 0x04B3, 0x0911, 0x04F3, 0x048D,
    0x413C, 0x0B05, 0x248A, 0xE0FF, 0x2571, 0x17EF, 0x3938,
};

const ULONG StringBufferLength = 256;
const ULONG ProductStringIndex = 2;
const ULONG InterfaceStringIndex = 5;

// On a failed request the buffer is not read, so text left by an earlier request never leaks into
// the next field.
class StringReader
{
public:
    explicit StringReader(HANDLE handle) : m_Handle(handle) {}

    template <typename Request>
    QString Read(Request request)
    {
        if (!request(m_Handle, m_Buffer, StringBufferLength))
            return QString();
        return Text();
    }

    QString ReadIndexed(ULONG index)
    {
        if (!LibHidD_GetIndexedString(m_Handle, index, m_Buffer, StringBufferLength))
            return QString();
        return Text();
    }

private:
    QString Text() const
    {
        // strnlen stops at the buffer's end, so unterminated text gives at most 256 Latin-1
        // characters.
        return QString::fromLatin1(m_Buffer, int(strnlen(m_Buffer, StringBufferLength)));
    }

    HANDLE m_Handle;
    char m_Buffer[StringBufferLength] = {};
};

} // namespace

void CUsbHidDeviceInfo::ReadFromHandle(HANDLE syncHandle)
{
    HIDD_ATTRIBUTES attributes;
    // Zeroed with Size set, so a failed request leaves vendor, product and version at 0.
    memset(&attributes, 0, sizeof(attributes));
    attributes.Size = sizeof(attributes);
    LibHidD_GetAttributes(syncHandle, &attributes);
    m_VendorId = attributes.VendorID;
    m_ProductId = attributes.ProductID;
    m_VersionNumber = attributes.VersionNumber;
    if (!IsVendorWithoutStrings(m_VendorId))
        ReadStrings(syncHandle);
}

bool CUsbHidDeviceInfo::IsVendorWithoutStrings(quint16 vendorId)
{
    return std::find(std::begin(VendorsWithoutStrings), std::end(VendorsWithoutStrings),
                     vendorId) != std::end(VendorsWithoutStrings);
}

void CUsbHidDeviceInfo::ReadStrings(HANDLE syncHandle)
{
    StringReader reader(syncHandle);
    // Each field comes from its own request; a failure empties only that field.
    m_Manufacturer = reader.Read(LibHidD_GetManufacturerString);
    const QString product = reader.Read(LibHidD_GetProductString);
    m_Product = reader.ReadIndexed(ProductStringIndex);
    // On a composite device the product string of an interface is its interface string, unless
    // the interface has none and the device's product string shows through.
    m_Interface = product == m_Product ? reader.ReadIndexed(InterfaceStringIndex) : product;
    m_SerialNumber = reader.Read(LibHidD_GetSerialNumberString);
}
