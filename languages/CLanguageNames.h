#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QComboBox;
class QListWidget;
class QMenu;
class QObject;

// The language catalogue: the compiled-in language table
// (":/other/res/languagenames.json", keyed by ISO 639-2 code) and the
// user-interface language and country taken from the system locale.
//
// Codes, names and list elements are compared exactly (case-sensitive, not
// trimmed). An unknown code gives empty names, no flag (or the unknown-language
// flag on request), left-to-right writing and no translation-service support.
class CLanguageNames
{
public:
    // Registers the catalogue's resource bundle, loads the table and takes the
    // user-interface language and country from QLocale::system().
    CLanguageNames();

    // Replaces the table with the one in the given JSON text, as the
    // constructor loads the compiled-in one; anything but a JSON object loads
    // as an empty table. The user-interface language's ISO 639-1 code stays;
    // its table code is looked up in the new table.
    void LoadTable(const QByteArray& json);

    static QString GetLocaleLanguage();
    static QString GetLocaleCountry();

    QString GetCountry() const;
    void SetCountry(const QString& country);
    QString GetSystemLanguage(bool iso6391) const;
    QString GetLanguage() const;
    // A two-character code is taken as ISO 639-1, anything else as a table code.
    void SetLanguage(const QString& code);
    bool SetLanguageFromLocale(QLocale::Language language);
    bool SetLanguageFromLocale(const QLocale& locale);

    bool IsKnown(const QString& code) const;
    QStringList GetCodes() const;
    QVariantMap GetTable() const;
    QString Iso6391ToIso6392(const QString& iso6391) const;
    QString Iso6392ToIso6391(const QString& code) const;
    QString ToIso6391List(const QString& codes) const;

    // The name of the language `code` written in `inLanguage` (empty: the
    // user-interface language); the English name where the entry lacks it.
    QString GetName(const QString& code, const QString& inLanguage) const;
    // "English / in uiLanguage / own name", leaving out what repeats the code.
    QString GetDisplayName(const QString& code, const QString& uiLanguage) const;
    QStringList GetNames(const QString& inLanguage) const;

    static QString GetUnknownFlagPath(bool transparent);
    QString GetFlagPath(const QString& code, bool fallback, bool transparent) const;
    QByteArray GetFlagBase64(const QString& code, bool fallback, bool transparent) const;

    bool IsLeftToRight(const QString& code) const;
    bool IsSupportedByGoogle(const QString& code) const;
    bool IsSupportedByBing(const QString& code) const;
    bool IsSupportedByYandex(const QString& code) const;
    bool IsSupportedByDeepL(const QString& code) const;

    // Without force, the code of the user-interface language stays; RemoveCode
    // then answers -1. Otherwise 1 when the code was removed, 0 when unknown.
    int RemoveCode(const QString& code, bool force);
    int RemoveCodes(const QStringList& codes, bool force);
    int KeepOnlyCodes(const QStringList& keep, bool force);

    // Makes the last item whose Qt::UserRole data is `code` current (none when
    // no item carries it), without emitting the combo box's signals.
    static void SelectInComboBox(QComboBox* comboBox, const QString& code);

    // One entry per language in code order: flag icon, display name in
    // displayLanguage (empty: the user-interface language), code as
    // Qt::UserRole data. A null code list offers every language.
    void FillComboBox(QComboBox* comboBox, const QStringList* codes,
                      const QString& displayLanguage) const;
    void FillListWidget(QListWidget* listWidget, const QStringList* codes,
                        const QStringList* selectedCodes, const QString& displayLanguage) const;
    // Codes outside mainCodes go into a submenu titled subMenuTitle, or are
    // left out when it is empty. Each action's triggered(bool) is connected to
    // receiver's slot; the current language's action is bold.
    void FillMenu(QMenu* menu, bool clear, const QObject* receiver, const char* slot,
                  const QString& currentCode, const QStringList* mainCodes,
                  const QString& subMenuTitle, const QString& displayLanguage) const;

private:
    void Load();
    QVariantMap Entry(const QString& code) const;
    bool IsProtected(const QString& code) const;
    bool RemoveUnlessProtected(const QString& code, bool force);
    QString ResolveDisplayLanguage(const QString& displayLanguage) const;

    QString m_Country;
    QString m_LanguageIso6391;
    QString m_LanguageIso6392;
    QString m_FlagPrefix;
    QVariantMap m_Table;
    QStringList m_NoSupportGoogle;
    QStringList m_NoSupportBing;
    QStringList m_NoSupportYandex;
    QStringList m_SupportDeepL;
    QStringList m_RightToLeft;
};

// The catalogue of the program, built before main and destroyed at exit by
// the start-up sequence (app/StartUpSequence.cpp).
extern CLanguageNames g_LanguageNames;
