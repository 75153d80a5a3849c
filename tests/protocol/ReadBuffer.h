#pragma once

#include <QByteArray>
#include <QtGlobal>

// Owns what ReadFile hands out, so that every test path frees it.
struct ReadBuffer
{
    ~ReadBuffer();
    QByteArray toByteArray() const;

    quint8* bytes = nullptr;
    quint32 count = 0;
};

// The bytes of a byte array as the protocol's write functions take them.
const quint8* Bytes(const QByteArray& bytes);
