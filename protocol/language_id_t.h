#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The keyboard's name for a language: an unsigned 16-bit id, compared and
// ordered as that number. It converts to and from quint16 implicitly, so it
// serves as QList element and QMap key like the number itself.
class language_id_t
{
public:
    constexpr language_id_t() = default;
    constexpr language_id_t(quint16 id) : m_Id(id) {}

    constexpr operator quint16() const { return m_Id; }
    constexpr quint16 Value() const { return m_Id; }

    // Uploads and deletions address a language file as device file type 5 at
    // this index: (id + 106) mod 256, which is id - 150 for the table's ids.
    constexpr quint8 GetFileIndex() const { return quint8((m_Id + 106) & 0xFF); }

private:
    quint16 m_Id = 0;
};

static_assert(sizeof(language_id_t) == 2, "language_id_t must stay a 2-byte value");

// Installed language id to its ISO 639-2 code (empty for an id the device
// table does not know).
typedef QMap<language_id_t, QString> KordalisCommInstalledLanguages_t;

Q_DECLARE_METATYPE(language_id_t)
