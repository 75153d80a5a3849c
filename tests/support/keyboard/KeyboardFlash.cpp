/*
 * Keeps files in one ordered map keyed by the type in the high byte and the index in the low byte,
 * so iteration visits each type's files in ascending index. Slot lookups follow that same order,
 * and storing at an existing key replaces the file.
 */
#include "KeyboardFlash.h"

quint8 KeyboardFlash::languageFileIndex(quint16 languageId)
{
    // Wraps modulo 256; id 150 gives (150 + 106) % 256 = 0.
    return static_cast<quint8>((languageId + 106) % 256);
}

quint16 KeyboardFlash::key(quint8 type, quint8 index)
{
    return static_cast<quint16>((type << 8) | index);
}

void KeyboardFlash::store(quint8 type, quint8 index, const QByteArray& bytes)
{
    m_files.insert(key(type, index), bytes);
}

bool KeyboardFlash::remove(quint8 type, quint8 index)
{
    return m_files.remove(key(type, index)) > 0;
}

bool KeyboardFlash::contains(quint8 type, quint8 index) const
{
    return m_files.contains(key(type, index));
}

QByteArray KeyboardFlash::file(quint8 type, quint8 index) const
{
    return m_files.value(key(type, index));
}

QList<quint8> KeyboardFlash::indexes(quint8 type) const
{
    QList<quint8> result;
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it) {
        // The key's high byte is the type and its low byte the index, so key 0x0509 is type 5,
        // index 9.
        if ((it.key() >> 8) == type)
            result.append(static_cast<quint8>(it.key() & 0xFF));
    }
    return result;
}

int KeyboardFlash::indexAtSlot(quint8 type, int slot) const
{
    const QList<quint8> stored = indexes(type);
    // Slot positions follow the ascending index order from indexes().
    if (slot < 0 || slot >= stored.size())
        return -1;
    return stored.at(slot);
}

void KeyboardFlash::clear()
{
    m_files.clear();
}
