/*
 * Frees the ReadFile buffer with std::free, which does nothing for null, and copies count bytes
 * into a QByteArray.
 */
#include "ReadBuffer.h"

#include <cstdlib>

ReadBuffer::~ReadBuffer()
{
    std::free(bytes);
}

QByteArray ReadBuffer::toByteArray() const
{
    return QByteArray(reinterpret_cast<const char*>(bytes), int(count));
}

const quint8* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const quint8*>(bytes.constData());
}
