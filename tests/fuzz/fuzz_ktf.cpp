// A Ktf image as it comes from the repository: any size, any length field.
// IsValid only reads the image; an image that CalculateCrc accepts is valid
// afterwards.
#include "CKtfBase.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that a read past it is caught.
    QByteArray image(reinterpret_cast<const char*>(data), int(size));
    const QByteArray before = image;
    auto* bytes = reinterpret_cast<quint8*>(image.data());
    const bool valid = CKtfBase::IsValid(bytes, quint32(size));
    if (image != before) {
        std::abort();
    }
    if (CKtfBase::CalculateCrc(bytes, quint32(size)) != CKtfBase::IsValid(bytes, quint32(size))) {
        std::abort();
    }
    if (valid && image != before) {
        std::abort(); // a valid image already carries its CRC
    }
    return 0;
}
