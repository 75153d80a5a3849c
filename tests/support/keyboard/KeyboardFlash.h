#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QtGlobal>

// The keyboard's file store: files by file type and index, one byte each.
// Not thread-safe on its own; KeyboardFirmware guards it.
class KeyboardFlash
{
public:
    static constexpr quint8 LanguageFileType = 5;

    // Where uploads and deletions address the language file of an id.
    static quint8 languageFileIndex(quint16 languageId);

    void store(quint8 type, quint8 index, const QByteArray& bytes);
    bool remove(quint8 type, quint8 index);
    bool contains(quint8 type, quint8 index) const;
    QByteArray file(quint8 type, quint8 index) const;
    // The indexes that hold a file of the type, ascending.
    QList<quint8> indexes(quint8 type) const;
    // The index of the slot-th file of the type in ascending index order; -1 when the
    // type has no such slot.
    int indexAtSlot(quint8 type, int slot) const;
    void clear();

private:
    static quint16 key(quint8 type, quint8 index);

    QMap<quint16, QByteArray> m_files;
};
