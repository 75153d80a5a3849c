/*
 * Qt Test suite that checks CLanguageNames against the shipped language table: the codes and their
 * order, names in every language, flags, writing direction, translation-service support, code
 * removal, and filling combo boxes, list widgets and menus. kLanguages repeats the table's fixed
 * columns, so any change to the shipped table must be mirrored there or several tests fail.
 * CReplacedTable swaps the shipped resource bundle for a fixture bundle while it lives, which lets
 * tests load broken or different tables, and it restores the shipped bundle when it is destroyed.
 * The global catalogue is built before main from the process locale, so RunLocaleProbe checks that
 * behaviour in a child process started under a chosen locale.
 */
#include "CLanguageNames.h"
#include "CatalogueResources.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QResource>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Resource path of the language table. Tests open it directly with QFile and QResource to check
// storage and registration without going through the catalogue.
const QString kTablePath = QStringLiteral(":/other/res/languagenames.json");

// One expected row of the shipped table. The pointers refer to string literals, so rows live for
// the whole program and can be used as test row names.
struct LanguageRow
{
    // Three-letter table code, the key under which the catalogue stores the entry.
    const char* code;
    const char* iso6391;
    const char* english;
    // Flag file name only; the catalogue puts the table's flag prefix in front of it to form a
    // resource path.
    const char* flag;
};

// The table's fixed columns: code, ISO 639-1 code, English name, flag file.
const LanguageRow kLanguages[] = {
    {"afr", "af", "Afrikaans", "100px-Flag_of_South_Africa.png"},
    {"alb", "sq", "Albanian", "100px-Flag_of_Albania.png"},
    {"ara", "ar", "Arabic", "100px-Flag_of_the_Arab_League.png"},
    {"arm", "hy", "Armenian", "100px-Flag_of_Armenia.png"},
    {"bos", "bs", "Bosnian", "100px-Flag_of_Bosnia_and_Herzegovina.png"},
    {"bul", "bg", "Bulgarian", "100px-Flag_of_Bulgaria.png"},
    {"cat", "ca", "Catalan", "100px-Flag_of_Catalonia.png"},
    {"chi", "zh", "Chinese (simplified)", "100px-Flag_of_the_Peoples_Republic_of_China.png"},
    {"cht", "zt", "Chinese (traditional)", "100px-Flag_of_the_Peoples_Republic_of_China.png"},
    {"cze", "cs", "Czech", "100px-Flag_of_the_Czech_Republic.png"},
    {"dan", "da", "Danish", "100px-Flag_of_Denmark.png"},
    {"dut", "nl", "Dutch", "100px-Flag_of_the_Netherlands.png"},
    {"eng", "en", "English", "100px-Flag_of_the_United_Kingdom.png"},
    {"est", "et", "Estonian", "100px-Flag_of_Estonia.png"},
    {"fin", "fi", "Finnish", "100px-Flag_of_Finland.png"},
    {"fre", "fr", "French", "100px-Flag_of_France.png"},
    {"fry", "fy", "Frisian", "100px-Flag_of_Friesland.png"},
    {"ger", "de", "German", "100px-Flag_of_Germany.png"},
    {"gre", "el", "Greek", "100px-Flag_of_Greece.png"},
    {"heb", "he", "Hebrew", "100px-Flag_of_Israel.png"},
    {"hin", "hi", "Hindi", "100px-Flag_of_India.png"},
    {"hrv", "hr", "Croatian", "100px-Flag_of_Croatia.png"},
    {"hun", "hu", "Hungarian", "100px-Flag_of_Hungary.png"},
    {"ice", "is", "Icelandic", "100px-Flag_of_Iceland.png"},
    {"ita", "it", "Italian", "100px-Flag_of_Italy.png"},
    {"jpn", "ja", "Japanese", "100px-Flag_of_Japan.png"},
    {"kor", "ko", "Korean", "100px-Flag_of_South_Korea.png"},
    {"lav", "lv", "Latvian", "100px-Flag_of_Latvia.png"},
    {"lit", "lt", "Lithuanian", "100px-Flag_of_Lithuania.png"},
    {"mac", "mk", "Macedonian", "100px-Flag_of_Macedonia.png"},
    {"mlt", "mt", "Maltese", "100px-Flag_of_Malta.png"},
    {"nor", "no", "Norwegian", "100px-Flag_of_Norway.png"},
    {"pol", "pl", "Polish", "100px-Flag_of_Poland.png"},
    {"por", "pt", "Portuguese", "100px-Flag_of_Portugal.png"},
    {"rum", "ro", "Romanian", "100px-Flag_of_Romania.png"},
    {"rus", "ru", "Russian", "100px-Flag_of_Russia.png"},
    {"slo", "sk", "Slovak", "100px-Flag_of_Slovakia.png"},
    {"slv", "sl", "Slovenian", "100px-Flag_of_Slovenia.png"},
    {"spa", "es", "Spanish", "100px-Flag_of_Spain.png"},
    {"srp", "sr", "Serbian", "100px-Flag_of_Serbia.png"},
    {"swe", "sv", "Swedish", "100px-Flag_of_Sweden.png"},
    {"tgl", "tl", "Filipino", "100px-Flag_of_the_Philippines.png"},
    {"tha", "th", "Thai", "100px-Flag_of_Thailand.png"},
    {"tur", "tr", "Turkish", "100px-Flag_of_Turkey.png"},
    {"ukr", "uk", "Ukrainian", "100px-Flag_of_Ukraine.png"},
    {"vie", "vi", "Vietnamese", "100px-Flag_of_Vietnam.png"},
    {"wel", "cy", "Welsh", "100px-Flag_of_Wales.png"},
};

// Builds a default catalogue, which loads the shipped table, and sets its user-interface language.
// It returns by value, so the tests rely on CLanguageNames being copyable or movable.
CLanguageNames CatalogueWithLanguage(const QString& language)
{
    CLanguageNames catalogue;
    catalogue.SetLanguage(language);
    return catalogue;
}

// Returns the data codes of the leaf actions in menu order, skipping submenu entries and
// separators. This lets the menu tests compare language codes without caring where the submenu and
// separator sit.
QStringList CodesOf(const QList<QAction*>& actions)
{
    QStringList codes;
    for (const QAction* action : actions) {
        // Submenu and separator actions carry no language code, so taking their data would put
        // empty strings into the list.
        if (!action->menu() && !action->isSeparator()) {
            codes.append(action->data().toString());
        }
    }
    return codes;
}

// A broken table registered under the table's path ahead of the real bundle
// for as long as the object lives; the real bundle is restored afterwards.
class CReplacedTable
{
public:
    // Builds the fixture path from FIXTURE_DIR, the fixture name and ".rcc"; for example "empty"
    // gives FIXTURE_DIR "/empty.rcc".
    explicit CReplacedTable(const QString& fixture)
        : m_Bundle(QStringLiteral(FIXTURE_DIR "/") + fixture + QStringLiteral(".rcc"))
    {
        // The shipped bundle is unregistered first, so that kTablePath can then be answered only
        // by the fixture. One unregistration is enough however often the bundle was registered
        // (see bundleIsRegisteredOnceWhateverTheRegistrations).
        UnregisterCatalogueResources();
        // The result is kept rather than asserted here, because QVERIFY cannot be used in a
        // constructor; tests check it through IsRegistered.
        m_Registered = QResource::registerResource(m_Bundle);
    }
    // Reverses the constructor in the opposite order: the fixture goes first, then the shipped
    // bundle comes back, so later tests again see the shipped table and flags.
    ~CReplacedTable()
    {
        QResource::unregisterResource(m_Bundle);
        RegisterCatalogueResources();
    }
    CReplacedTable(const CReplacedTable&) = delete;
    CReplacedTable& operator=(const CReplacedTable&) = delete;
    // Tests check this before relying on the fixture. Without the check, a missing fixture file
    // would also give an empty catalogue and the broken-table tests would pass for the wrong
    // reason.
    bool IsRegistered() const { return m_Registered; }

private:
    // Fixture path; the destructor needs it to unregister the same bundle.
    QString m_Bundle;
    bool m_Registered = false;
};

} // namespace

// Target object for the slot that FillMenu connects. It records which language action fired.
class MenuReceiver : public QObject
{
    Q_OBJECT
public:
    // Codes of the triggered actions, in trigger order.
    QStringList triggered;
public slots:
    void languageChosen()
    {
        // sender() is null when the slot is called directly, and qobject_cast then gives null, so
        // an empty string is recorded instead of dereferencing.
        auto* action = qobject_cast<QAction*>(sender());
        triggered.append(action ? action->data().toString() : QString());
    }
};

// Test object run by QTEST_MAIN. Each slot that has a matching _data slot runs once per data row.
class tst_CLanguageNames : public QObject
{
    Q_OBJECT

private:
    // Starts the locale probe program under the given locale and returns its "key=value" output as
    // a map, or an empty map if the program fails. A child process is needed because the global
    // catalogue reads the locale before main.
    static QMap<QString, QString> RunLocaleProbe(const QString& locale);

private slots:
    // The shipped table and its resource bundle
    void shippedTableHoldsTheLanguagesInCodeOrder();
    // Supplies one row per kLanguages entry, named by the table code.
    void shippedEntries_data();
    void shippedEntries();
    void everyNameIsPresentAndNotEmpty();
    void ownNamesAreWrittenInTheirOwnScript_data();
    void ownNamesAreWrittenInTheirOwnScript();
    void everyFlagOpensHundredPixelsWide();
    void unknownLanguageFlags();
    void tableIsStoredCompressedAsUtf8Json();
    void bundleIsRegisteredOnceWhateverTheRegistrations();
    // Checks the global catalogue in this process; how it reacts to other locales is covered by
    // systemLocale.
    void globalCatalogueIsLoadedBeforeMain();

    // Loading broken tables
    void brokenTableGivesAnEmptyCatalogue_data();
    void brokenTableGivesAnEmptyCatalogue();
    void oddlyTypedTableLoadsWhatItCan();
    void anotherTableReplacesTheLookups_data();
    void anotherTableReplacesTheLookups();

    // The user-interface language from the system locale
    void systemLocale_data();
    void systemLocale();

    // Codes and the user-interface language
    void iso6391ToIso6392_data();
    void iso6391ToIso6392();
    void toIso6391List_data();
    void toIso6391List();
    void setLanguage_data();
    void setLanguage();
    void setLanguageFromLocale_data();
    void setLanguageFromLocale();
    void setLanguageFromLocaleWithoutLocales();
    void countryIsSetUnchecked();

    // Names
    void getName();
    void displayName_data();
    void displayName();
    void namesInEnglishFollowTheTableOrder();

    // Flags
    void flagPath_data();
    void flagPath();
    void flagBase64();

    // Writing direction and translation services
    void directionAndSupport_data();
    void directionAndSupport();
    void supportAcrossTheTable();

    // Removing codes
    void removeCode();
    void removeCodes();
    void keepOnlyCodes();

    // Widgets
    void selectInComboBox();
    void fillComboBox_data();
    void fillComboBox();
    void fillComboBoxTexts();
    void fillListWidget();
    void fillMenuWithoutMainCodes();
    void fillMenuWithSubMenu();
    void fillMenuWithoutSubMenuTitle();
    void fillMenuTwiceWithoutClearing();
    void fillMenuMarksTheCurrentLanguage_data();
    void fillMenuMarksTheCurrentLanguage();
};

// ---- The shipped table and its resource bundle ----------------------------

void tst_CLanguageNames::shippedTableHoldsTheLanguagesInCodeOrder()
{
    // A default-constructed catalogue loads the shipped table from the registered bundle.
    const CLanguageNames catalogue;
    QStringList expected;
    for (const LanguageRow& row : kLanguages) {
        expected.append(QString::fromLatin1(row.code));
    }
    QCOMPARE(catalogue.GetCodes(), expected);
    // 47 is the number of rows in kLanguages; the table and kLanguages must change together.
    QCOMPARE(catalogue.GetCodes().size(), 47);
    QCOMPARE(catalogue.GetCodes().first(), QStringLiteral("afr"));
    QCOMPARE(catalogue.GetCodes().last(), QStringLiteral("wel"));
    // The flag path is the table's flag prefix followed by the FLAG column, e.g.
    // ":/flags/res/flags/" + "100px-Flag_of_the_United_Kingdom.png".
    QCOMPARE(catalogue.GetFlagPath(QStringLiteral("eng"), false, false),
             QStringLiteral(":/flags/res/flags/100px-Flag_of_the_United_Kingdom.png"));
}

void tst_CLanguageNames::shippedEntries_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("iso6391");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("flag");
    // QTest::newRow copies the row name, so the literal code serves directly as the row tag.
    for (const LanguageRow& row : kLanguages) {
        QTest::newRow(row.code) << QString::fromLatin1(row.code) << QString::fromLatin1(row.iso6391)
                                << QString::fromLatin1(row.english)
                                << QString::fromLatin1(row.flag);
    }
}

void tst_CLanguageNames::shippedEntries()
{
    QFETCH(QString, code);
    QFETCH(QString, iso6391);
    QFETCH(QString, english);
    QFETCH(QString, flag);
    const CLanguageNames catalogue;
    // GetTable maps each code to a map of the entry's keys; "ISO639-1", "eng" and "FLAG" are among
    // those keys.
    const QVariantMap entry = catalogue.GetTable().value(code).toMap();
    QCOMPARE(entry.value(QStringLiteral("ISO639-1")).toString(), iso6391);
    QCOMPARE(entry.value(QStringLiteral("eng")).toString(), english);
    QCOMPARE(entry.value(QStringLiteral("FLAG")).toString(), flag);
    // Both conversions are checked, so each of the two codes must be unique in the table for the
    // round trip to hold.
    QCOMPARE(catalogue.Iso6392ToIso6391(code), iso6391);
    QCOMPARE(catalogue.Iso6391ToIso6392(iso6391), code);
}

// Every entry must name itself and every other language: with 47 codes that is 47 × 47 = 2209
// checks. trimmed() makes a name of only blanks count as missing.
void tst_CLanguageNames::everyNameIsPresentAndNotEmpty()
{
    const CLanguageNames catalogue;
    const QStringList codes = catalogue.GetCodes();
    const QVariantMap table = catalogue.GetTable();
    for (const QString& code : codes) {
        const QVariantMap entry = table.value(code).toMap();
        for (const QString& inLanguage : codes) {
            QVERIFY2(entry.contains(inLanguage),
                     qPrintable(code + QLatin1String(" in ") + inLanguage));
            QVERIFY2(!entry.value(inLanguage).toString().trimmed().isEmpty(),
                     qPrintable(code + QLatin1String(" in ") + inLanguage));
        }
    }
}

// For each language, the script its own text starts with. Serbian is expected in Cyrillic and
// German stands in for the Latin-script languages.
void tst_CLanguageNames::ownNamesAreWrittenInTheirOwnScript_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("script");
    QTest::newRow("ara") << "ara" << int(QChar::Script_Arabic);
    QTest::newRow("heb") << "heb" << int(QChar::Script_Hebrew);
    QTest::newRow("hin") << "hin" << int(QChar::Script_Devanagari);
    QTest::newRow("tha") << "tha" << int(QChar::Script_Thai);
    QTest::newRow("chi") << "chi" << int(QChar::Script_Han);
    QTest::newRow("cht") << "cht" << int(QChar::Script_Han);
    QTest::newRow("kor") << "kor" << int(QChar::Script_Hangul);
    QTest::newRow("gre") << "gre" << int(QChar::Script_Greek);
    QTest::newRow("rus") << "rus" << int(QChar::Script_Cyrillic);
    QTest::newRow("srp") << "srp" << int(QChar::Script_Cyrillic);
    QTest::newRow("arm") << "arm" << int(QChar::Script_Armenian);
    QTest::newRow("ger") << "ger" << int(QChar::Script_Latin);
}

void tst_CLanguageNames::ownNamesAreWrittenInTheirOwnScript()
{
    QFETCH(QString, code);
    QFETCH(int, script);
    const CLanguageNames catalogue;
    // Every other language's name, as that language writes it, starts with a
    // letter of its script ("German" in Arabic is Arabic text, and so on).
    const QStringList codes = catalogue.GetCodes();
    // The loop includes the language itself, so its own name is checked too.
    for (const QString& named : codes) {
        const QString name = catalogue.GetName(named, code);
        // isEmpty is tested first so at(0) is never called on an empty string.
        QVERIFY2(!name.isEmpty() && name.at(0).script() == QChar::Script(script),
                 qPrintable(named + QLatin1String(" in ") + code + QLatin1String(": ") + name));
    }
}

// Opens each flag the table refers to and checks its size, which catches a missing or wrongly
// sized image in the bundle.
void tst_CLanguageNames::everyFlagOpensHundredPixelsWide()
{
    const CLanguageNames catalogue;
    const QStringList codes = catalogue.GetCodes();
    QStringList paths;
    for (const QString& code : codes) {
        paths.append(catalogue.GetFlagPath(code, false, false));
    }
    // The alternate Arabic flag is not reached through GetFlagPath, so its path is added by hand;
    // the check below ties it to the entry's FLAG_FOUT value.
    paths.append(QStringLiteral(":/flags/res/flags/100px-Flag_of_Hejaz_1917.png"));
    for (const QString& path : paths) {
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.width(), 100);
        // Width is fixed at 100 pixels, while the height may range from 50 to 76 because flags
        // differ in aspect ratio.
        QVERIFY2(image.height() >= 50 && image.height() <= 76, qPrintable(path));
    }
    QCOMPARE(catalogue.GetTable()
                 .value(QStringLiteral("ara"))
                 .toMap()
                 .value(QStringLiteral("FLAG_FOUT"))
                 .toString(),
             QStringLiteral("100px-Flag_of_Hejaz_1917.png"));
}

// The two unknown-language flags share one size; the opaque one must be fully opaque and the
// transparent one fully transparent in every pixel.
void tst_CLanguageNames::unknownLanguageFlags()
{
    const QImage opaque(CLanguageNames::GetUnknownFlagPath(false));
    const QImage transparent(CLanguageNames::GetUnknownFlagPath(true));
    QCOMPARE(opaque.size(), QSize(100, 69));
    QCOMPARE(transparent.size(), QSize(100, 69));
    QSet<QRgb> colours;
    for (int y = 0; y < 69; ++y) {
        for (int x = 0; x < 100; ++x) {
            QCOMPARE(qAlpha(opaque.pixel(x, y)), 255);
            QCOMPARE(qAlpha(transparent.pixel(x, y)), 0);
            colours.insert(opaque.pixel(x, y));
        }
    }
    // More than three distinct colours show that the opaque flag is a picture and not a flat fill.
    QVERIFY(colours.size() > 3);
}

void tst_CLanguageNames::tableIsStoredCompressedAsUtf8Json()
{
    const QResource resource(kTablePath);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
    QFile file(kTablePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // QResource::size() gives the stored, compressed size, while readAll returns the decompressed
    // bytes, so a compressed table reads back larger.
    QVERIFY(bytes.size() > resource.size());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isObject());
    QCOMPARE(document.object().value(QStringLiteral("flag-prefix")).toString(),
             QStringLiteral(":/flags/res/flags/"));
    // Decoding and re-encoding as UTF-8 only gives back the same bytes if the data is valid UTF-8,
    // since invalid sequences would be replaced during decoding.
    QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
}

void tst_CLanguageNames::bundleIsRegisteredOnceWhateverTheRegistrations()
{
    // Registered before main and again by every catalogue built since: one
    // unregistration still takes it out.
    const CLanguageNames catalogue;
    // The test expects 1 even though the bundle is already registered before main and again by the
    // catalogue above.
    QCOMPARE(RegisterCatalogueResources(), 1);
    QVERIFY(QFile::exists(kTablePath));
    QCOMPARE(UnregisterCatalogueResources(), 1);
    QVERIFY(!QFile::exists(kTablePath));
    // Flags live in the same bundle as the table, so after unregistering, the unknown flag can no
    // longer be loaded either.
    QVERIFY(QImage(CLanguageNames::GetUnknownFlagPath(false)).isNull());
    // Registers the bundle again so the tests after this one still find the table and flags.
    QCOMPARE(RegisterCatalogueResources(), 1);
    QVERIFY(QFile::exists(kTablePath));
    QVERIFY(!QImage(CLanguageNames::GetUnknownFlagPath(false)).isNull());
}

void tst_CLanguageNames::globalCatalogueIsLoadedBeforeMain()
{
    // The global catalogue holds the full table before any test has built a catalogue of its own.
    QCOMPARE(g_LanguageNames.GetCodes().size(), 47);
    // Its user-interface language and country come from the locale helpers that CLanguageNames
    // also exposes.
    QCOMPARE(g_LanguageNames.GetSystemLanguage(true), CLanguageNames::GetLocaleLanguage());
    QCOMPARE(g_LanguageNames.GetCountry(), CLanguageNames::GetLocaleCountry());
}

// ---- Loading broken tables -----------------------------------------------

void tst_CLanguageNames::brokenTableGivesAnEmptyCatalogue_data()
{
    // Fixtures are the file names of .rcc bundles in FIXTURE_DIR, each holding a table that cannot
    // be used as an object.
    QTest::addColumn<QString>("fixture");
    QTest::newRow("empty file") << "empty";
    QTest::newRow("not JSON") << "notjson";
    QTest::newRow("array") << "array";
    QTest::newRow("truncated object") << "truncated";
}

void tst_CLanguageNames::brokenTableGivesAnEmptyCatalogue()
{
    QFETCH(QString, fixture);
    // Must be built before the catalogue, so the catalogue's constructor reads the fixture instead
    // of the shipped table.
    const CReplacedTable replaced(fixture);
    QVERIFY(replaced.IsRegistered());
    const CLanguageNames catalogue;

    QVERIFY(catalogue.GetCodes().isEmpty());
    QVERIFY(catalogue.GetTable().isEmpty());
    // The ISO 639-1 language still comes from the locale, but without a table there is no entry to
    // map it to a table code, so that part stays empty.
    QCOMPARE(catalogue.GetSystemLanguage(true), CLanguageNames::GetLocaleLanguage());
    QCOMPARE(catalogue.GetSystemLanguage(false), QString());
    QCOMPARE(catalogue.GetCountry(), CLanguageNames::GetLocaleCountry());
    // The empty code is included so lookups of "" are also checked on an empty table.
    for (const QString& code : {QStringLiteral("eng"), QStringLiteral("ara"), QString()}) {
        QVERIFY(!catalogue.IsKnown(code));
        QCOMPARE(catalogue.GetName(code, QStringLiteral("eng")), QString());
        QCOMPARE(catalogue.GetDisplayName(code, QStringLiteral("ger")), QString());
        QCOMPARE(catalogue.GetFlagPath(code, false, false), QString());
        // The unknown-flag fallback does not depend on the table, so it still returns the unknown
        // flag's path.
        QCOMPARE(catalogue.GetFlagPath(code, true, false),
                 CLanguageNames::GetUnknownFlagPath(false));
        // A code without an entry counts as left-to-right and as unsupported by every translation
        // service.
        QVERIFY(catalogue.IsLeftToRight(code));
        QVERIFY(!catalogue.IsSupportedByGoogle(code));
        QVERIFY(!catalogue.IsSupportedByBing(code));
        QVERIFY(!catalogue.IsSupportedByYandex(code));
        QVERIFY(!catalogue.IsSupportedByDeepL(code));
    }
    QCOMPARE(catalogue.Iso6391ToIso6392(QStringLiteral("en")), QString());
    QCOMPARE(catalogue.GetNames(QStringLiteral("eng")), QStringList());
}

void tst_CLanguageNames::oddlyTypedTableLoadsWhatItCan()
{
    // The oddtypes fixture holds entries whose values have unexpected JSON types or missing keys;
    // the catalogue keeps what it can read.
    const CReplacedTable replaced(QStringLiteral("oddtypes"));
    QVERIFY(replaced.IsRegistered());
    CLanguageNames catalogue;
    // The user-interface language is German, which the display-name check for eng below relies on.
    catalogue.SetLanguage(QStringLiteral("ger"));

    const QStringList codes{QStringLiteral("eng"), QStringLiteral("ger"), QStringLiteral("xxx"),
                            QStringLiteral("zzz")};
    // All four codes are kept, including zzz, whose entry is not an object.
    QCOMPARE(catalogue.GetCodes(), codes);
    // An entry without "FLAG" gives the bare prefix; one that is no object has
    // no keys at all.
    QCOMPARE(catalogue.GetFlagPath(QStringLiteral("ger"), true, false), QStringLiteral(":/p/"));
    // The bare prefix comes from the fixture's own flag prefix, because zzz has no FLAG key to
    // add.
    QCOMPARE(catalogue.GetFlagPath(QStringLiteral("zzz"), false, false), QStringLiteral(":/p/"));
    QCOMPARE(catalogue.GetName(QStringLiteral("zzz"), QStringLiteral("ger")), QString());
    QCOMPARE(catalogue.GetDisplayName(QStringLiteral("zzz"), QStringLiteral("ger")), QString());
    // Without an English name there is no display name, whatever else is there.
    QCOMPARE(catalogue.GetName(QStringLiteral("xxx"), QStringLiteral("ger")),
             QStringLiteral("Iks"));
    // For a language the entry lacks, GetName falls back to the English name (see getName); xxx
    // has no English name, so the result is empty.
    QCOMPARE(catalogue.GetName(QStringLiteral("xxx"), QStringLiteral("fre")), QString());
    QCOMPARE(catalogue.GetDisplayName(QStringLiteral("xxx"), QStringLiteral("ger")), QString());
    // An entry without "ISO639-1" answers for the empty code.
    QCOMPARE(catalogue.Iso6391ToIso6392(QString()), QStringLiteral("xxx"));
    // An empty language means the user-interface language, German here, so the German name of
    // English follows the English name.
    QCOMPARE(catalogue.GetDisplayName(QStringLiteral("eng"), QString()),
             QStringLiteral("English / Englisch"));
    // List parts are neither trimmed nor dropped when empty.
    QVERIFY(!catalogue.IsSupportedByGoogle(QStringLiteral("eng")));
    QVERIFY(!catalogue.IsSupportedByGoogle(QStringLiteral("ger")));
    // xxx, whose ISO 639-1 code is empty, counts as supported by Google, while eng and ger do not.
    QVERIFY(catalogue.IsSupportedByGoogle(QStringLiteral("xxx")));
    QVERIFY(!catalogue.IsSupportedByDeepL(QStringLiteral("eng")));
    QVERIFY(!catalogue.IsSupportedByDeepL(QStringLiteral("ger")));
    // eng is supported by Bing but not by Google or DeepL, so each service is looked up
    // separately.
    QVERIFY(catalogue.IsSupportedByBing(QStringLiteral("eng")));
    QVERIFY(catalogue.IsLeftToRight(QStringLiteral("eng")));
}

// Each row gives a fixture, the table code expected after reloading with the same ISO 639-1
// language, and the expected display name of English.
void tst_CLanguageNames::anotherTableReplacesTheLookups_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("englishForTheUser");
    // There "de" is the code "deu"; "ger" is the shipped table's alone.
    QTest::newRow("table with other codes") << "othercodes"
                                            << "deu"
                                            << "English / Englisch";
    // An empty file loads no entries, so "de" maps to no table code and no name can be built.
    QTest::newRow("empty file") << "empty"
                                << ""
                                << "";
}

// Reads a fixture's table while it is registered, then loads it into a catalogue built from the
// shipped table, to check that LoadTable redoes the lookups.
void tst_CLanguageNames::anotherTableReplacesTheLookups()
{
    QFETCH(QString, fixture);
    QFETCH(QString, language);
    QFETCH(QString, englishForTheUser);
    CLanguageNames catalogue;
    catalogue.SetLanguage(QStringLiteral("de"));
    // In the shipped table "de" maps to "ger".
    QCOMPARE(catalogue.GetLanguage(), QStringLiteral("ger"));
    QByteArray json;
    {
        const CReplacedTable replaced(fixture);
        QVERIFY(replaced.IsRegistered());
        QFile file(kTablePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        json = file.readAll();
    }

    // LoadTable replaces the whole table; the table code is worked out again from the stored ISO
    // 639-1 "de", giving "deu" for othercodes and "" for the empty file.
    catalogue.LoadTable(json);
    QVERIFY(!catalogue.IsKnown(QStringLiteral("ger")));
    // The ISO 639-1 language is kept across the reload; only the table code derived from it
    // changes.
    QCOMPARE(catalogue.GetSystemLanguage(true), QStringLiteral("de"));
    QCOMPARE(catalogue.GetLanguage(), language);
    QCOMPARE(catalogue.GetSystemLanguage(false), language);
    // IsKnown is true only when the new table mapped "de" to a code.
    QCOMPARE(catalogue.IsKnown(language), !language.isEmpty());
    // A name asked for in the user-interface language comes from the new table's entry.
    QCOMPARE(catalogue.GetDisplayName(QStringLiteral("eng"), QString()), englishForTheUser);
}

// ---- The user-interface language from the system locale ------------------

QMap<QString, QString> tst_CLanguageNames::RunLocaleProbe(const QString& locale)
{
    // Copies this process's environment and removes LC_* and LANGUAGE, so only the two variables
    // set below decide the child's locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList keys = environment.keys();
    for (const QString& key : keys) {
        if (key.startsWith(QLatin1String("LC_")) || key == QLatin1String("LANGUAGE")) {
            environment.remove(key);
        }
    }
    // LC_ALL overrides the other locale variables; LANG is set as well for lookups that read only
    // LANG.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);

    QProcess probe;
    probe.setProcessEnvironment(environment);
    // LOCALE_PROBE is the path of the probe program, supplied to the build as a macro; it takes no
    // arguments.
    probe.start(QStringLiteral(LOCALE_PROBE), QStringList());
    QMap<QString, QString> values;
    // A timeout after 30 seconds, a crash or a non-zero exit code all give an empty map, which
    // makes systemLocale fail at its isEmpty check.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        qWarning() << "locale probe failed:" << probe.readAllStandardError();
        return values;
    }
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Splits at the first '=', so a value may itself contain '='. A line without '=' gives
        // indexOf -1, and left(-1) and mid(0) both return the whole line, so it becomes both key
        // and value.
        const int equals = line.indexOf(QLatin1Char('='));
        values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

// Each row gives a locale name and what the probe should report: ISO 639-1 language, table code
// and country.
void tst_CLanguageNames::systemLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("iso6391");
    QTest::addColumn<QString>("iso6392");
    QTest::addColumn<QString>("country");
    QTest::newRow("de_DE") << "de_DE.UTF-8"
                           << "de"
                           << "ger"
                           << "DE";
    QTest::newRow("zh_TW") << "zh_TW.UTF-8"
                           << "zh"
                           << "chi"
                           << "TW";
    // The locale reports "nb", which the table does not list (Norwegian is "no" there), so no
    // table code is found.
    QTest::newRow("nb_NO") << "nb_NO.UTF-8"
                           << "nb"
                           << ""
                           << "NO";
    // The C locale has language name "C" and no country; "C" matches no ISO 639-1 code in the
    // table.
    QTest::newRow("C") << "C"
                       << "C"
                       << ""
                       << "";
    // Indonesian is not in the table, so only the ISO 639-1 code and country come through.
    QTest::newRow("id_ID") << "id_ID.UTF-8"
                           << "id"
                           << ""
                           << "ID";
    QTest::newRow("en_GB") << "en_GB.UTF-8"
                           << "en"
                           << "eng"
                           << "GB";
}

void tst_CLanguageNames::systemLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, iso6391);
    QFETCH(QString, iso6392);
    QFETCH(QString, country);
    const QMap<QString, QString> probe = RunLocaleProbe(locale);
    QVERIFY(!probe.isEmpty());
    // "47" shows that the child's global catalogue had loaded the full table before its main ran.
    QCOMPARE(probe.value(QStringLiteral("codes")), QStringLiteral("47"));
    QCOMPARE(probe.value(QStringLiteral("iso6391")), iso6391);
    QCOMPARE(probe.value(QStringLiteral("iso6392")), iso6392);
    QCOMPARE(probe.value(QStringLiteral("country")), country);
#if defined(__GNUC__)
    // The probe's exit watcher only gets its early init_priority on compilers defining __GNUC__.
    // "0" means the bundle was already unregistered when the watcher's destructor ran after every
    // other static object.
    QCOMPARE(probe.value(QStringLiteral("registered-after-exit")), QStringLiteral("0"));
#endif
}

// ---- Codes and the user-interface language -------------------------------

void tst_CLanguageNames::iso6391ToIso6392_data()
{
    // Maps ISO 639-1 codes to table codes; the empty results show the match is exact.
    QTest::addColumn<QString>("iso6391");
    QTest::addColumn<QString>("code");
    QTest::newRow("zh") << "zh"
                        << "chi";
    QTest::newRow("zt") << "zt"
                        << "cht";
    QTest::newRow("en") << "en"
                        << "eng";
    QTest::newRow("no") << "no"
                        << "nor";
    // "nb" is absent; only "no" maps to Norwegian.
    QTest::newRow("nb") << "nb"
                        << "";
    // Matching is case-sensitive, so "ZH" finds nothing.
    QTest::newRow("upper-case ZH") << "ZH"
                                   << "";
    // A table code is not accepted as an ISO 639-1 code.
    QTest::newRow("table code") << "ger"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_CLanguageNames::iso6391ToIso6392()
{
    QFETCH(QString, iso6391);
    QFETCH(QString, code);
    // A temporary default catalogue is enough, since this test only needs the shipped table.
    QCOMPARE(CLanguageNames().Iso6391ToIso6392(iso6391), code);
}

// ToIso6391List converts a comma-separated list of table codes, one output part per input part.
void tst_CLanguageNames::toIso6391List_data()
{
    QTest::addColumn<QString>("codes");
    QTest::addColumn<QString>("iso6391");
    QTest::newRow("two codes") << "eng,ger"
                               << "en,de";
    // An unknown code leaves an empty part, so positions in the output still line up with the
    // input.
    QTest::newRow("unknown keeps its place") << "eng,xyz,ger"
                                             << "en,,de";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("empty parts") << ",eng,"
                                 << ",en,";
    // " ger" with its leading blank matches no code, so it becomes an empty part.
    QTest::newRow("blanks are not trimmed") << "eng, ger"
                                            << "en,";
}

void tst_CLanguageNames::toIso6391List()
{
    QFETCH(QString, codes);
    QFETCH(QString, iso6391);
    QCOMPARE(CLanguageNames().ToIso6391List(codes), iso6391);
}

// In these rows, two-letter inputs end up in the ISO 639-1 slot and all others in the table-code
// slot, each with the other slot filled from the table if the table has a match.
void tst_CLanguageNames::setLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("iso6391");
    QTest::addColumn<QString>("iso6392");
    QTest::newRow("ISO 639-1 de") << "de"
                                  << "de"
                                  << "ger";
    QTest::newRow("ISO 639-1 zt") << "zt"
                                  << "zt"
                                  << "cht";
    // An unknown two-letter code is kept as the ISO 639-1 language, with no table code.
    QTest::newRow("unknown ISO 639-1") << "xy"
                                       << "xy"
                                       << "";
    QTest::newRow("table code fre") << "fre"
                                    << "fr"
                                    << "fre";
    // An unknown three-letter code is kept as the table code, with no ISO 639-1 code.
    QTest::newRow("unknown table code") << "xyz"
                                        << ""
                                        << "xyz";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // A one-letter input such as the "C" locale name also ends up as the table code.
    QTest::newRow("one character") << "C"
                                   << ""
                                   << "C";
}

void tst_CLanguageNames::setLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, iso6391);
    QFETCH(QString, iso6392);
    CLanguageNames catalogue;
    catalogue.SetLanguage(language);
    QCOMPARE(catalogue.GetSystemLanguage(true), iso6391);
    QCOMPARE(catalogue.GetSystemLanguage(false), iso6392);
    // GetLanguage returns the same table code as GetSystemLanguage(false).
    QCOMPARE(catalogue.GetLanguage(), iso6392);
}

void tst_CLanguageNames::setLanguageFromLocale_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("iso6391");
    QTest::addColumn<QString>("iso6392");
    // Bokmål is reported as "no", unlike the locale-name path in systemLocale, where "nb" stays
    // "nb".
    QTest::newRow("Norwegian Bokmål") << int(QLocale::NorwegianBokmal) << "no"
                                      << "nor";
    QTest::newRow("German") << int(QLocale::German) << "de"
                            << "ger";
    // Indonesian succeeds with an ISO 639-1 code even though the table has no entry for it.
    QTest::newRow("Indonesian") << int(QLocale::Indonesian) << "id"
                                << "";
}

void tst_CLanguageNames::setLanguageFromLocale()
{
    QFETCH(int, language);
    QFETCH(QString, iso6391);
    QFETCH(QString, iso6392);
    CLanguageNames byLanguage;
    // The QLocale::Language overload and the QLocale overload must give the same results.
    QVERIFY(byLanguage.SetLanguageFromLocale(QLocale::Language(language)));
    QCOMPARE(byLanguage.GetSystemLanguage(true), iso6391);
    QCOMPARE(byLanguage.GetSystemLanguage(false), iso6392);

    CLanguageNames byLocale;
    QVERIFY(byLocale.SetLanguageFromLocale(QLocale(QLocale::Language(language))));
    QCOMPARE(byLocale.GetSystemLanguage(true), iso6391);
    QCOMPARE(byLocale.GetSystemLanguage(false), iso6392);
}

void tst_CLanguageNames::setLanguageFromLocaleWithoutLocales()
{
    int languageWithoutLocales = -1;
    // Searches for the first language after C that Qt has no locale data for; which one that is
    // depends on the Qt in use.
    for (int language = QLocale::C + 1; language <= QLocale::LastLanguage; ++language) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
        // The territory enumerator was named AnyCountry before Qt 6.2.
        const auto territory = QLocale::AnyTerritory;
#else
        const auto territory = QLocale::AnyCountry;
#endif
        if (QLocale::matchingLocales(QLocale::Language(language), QLocale::AnyScript, territory)
                .isEmpty()) {
            languageWithoutLocales = language;
            break;
        }
    }
    if (languageWithoutLocales < 0) {
        // Skips instead of failing when every language has locale data.
        QSKIP("this Qt has a locale for every language");
    }
    CLanguageNames catalogue = CatalogueWithLanguage(QStringLiteral("fre"));
    // With no locale to read, the call fails and leaves the language set before it, French,
    // unchanged.
    QVERIFY(!catalogue.SetLanguageFromLocale(QLocale::Language(languageWithoutLocales)));
    QCOMPARE(catalogue.GetSystemLanguage(true), QStringLiteral("fr"));
    QCOMPARE(catalogue.GetSystemLanguage(false), QStringLiteral("fre"));
}

void tst_CLanguageNames::countryIsSetUnchecked()
{
    CLanguageNames catalogue;
    // SetCountry stores any string as given, including one that is no country code.
    catalogue.SetCountry(QStringLiteral("not a country"));
    QCOMPARE(catalogue.GetCountry(), QStringLiteral("not a country"));
    catalogue.SetCountry(QString());
    QCOMPARE(catalogue.GetCountry(), QString());
}

// ---- Names -----------------------------------------------------------------

void tst_CLanguageNames::getName()
{
    // French is the user-interface language, which an empty language argument resolves to below.
    const CLanguageNames catalogue = CatalogueWithLanguage(QStringLiteral("fre"));
    QCOMPARE(catalogue.GetName(QStringLiteral("ger"), QStringLiteral("ger")),
             QStringLiteral("Deutsch"));
    QCOMPARE(catalogue.GetName(QStringLiteral("ger"), QString()), QStringLiteral("allemand"));
    // A language the entry lacks falls back to the English name.
    QCOMPARE(catalogue.GetName(QStringLiteral("ger"), QStringLiteral("xyz")),
             QStringLiteral("German"));
    // Any key of the entry can be read as a "language", so "FLAG" returns the flag file name.
    QCOMPARE(catalogue.GetName(QStringLiteral("ger"), QStringLiteral("FLAG")),
             QStringLiteral("100px-Flag_of_Germany.png"));
    QCOMPARE(catalogue.GetName(QStringLiteral("xyz"), QStringLiteral("eng")), QString());
    // Codes are case-sensitive: "GER" is not "ger".
    QCOMPARE(catalogue.GetName(QStringLiteral("GER"), QStringLiteral("eng")), QString());
    QCOMPARE(catalogue.GetName(QString(), QString()), QString());
}

// Each row gives the catalogue's ISO 639-1 language, the code to name, the language to name it in,
// and the expected text.
void tst_CLanguageNames::displayName_data()
{
    QTest::addColumn<QString>("systemLanguage");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("uiLanguage");
    QTest::addColumn<QString>("expected");
    // The text is the English name, then the name in the requested language, then the language's
    // own name. In these rows the middle part is dropped when the requested language is eng or the
    // code itself, and the own-name part is dropped for eng.
    QTest::newRow("English system, eng") << "en"
                                         << "eng"
                                         << "eng"
                                         << "English";
    QTest::newRow("English system, ger") << "en"
                                         << "ger"
                                         << "eng"
                                         << "German / Deutsch";
    QTest::newRow("German system, ger") << "de"
                                        << "ger"
                                        << "ger"
                                        << "German / Deutsch";
    QTest::newRow("German system, eng") << "de"
                                        << "eng"
                                        << "ger"
                                        << "English / Englisch";
    QTest::newRow("German system, fre")
        << "de"
        << "fre"
        << "ger" << QString::fromUtf8("French / Französisch / français");
    // With an empty requested language and no table code for "id", the middle part falls back to
    // the English name and is not dropped, hence "German" twice.
    QTest::newRow("unknown system language, ger") << "id"
                                                  << "ger"
                                                  << ""
                                                  << "German / German / Deutsch";
    QTest::newRow("ui language the entry lacks") << "de"
                                                 << "ger"
                                                 << "xyz"
                                                 << "German / German / Deutsch";
    // An empty requested language means the user-interface language, German here, as in the
    // "German system, fre" row.
    QTest::newRow("empty ui language, German system")
        << "de"
        << "fre"
        << "" << QString::fromUtf8("French / Französisch / français");
    // Code chi named in cht: the traditional Chinese name comes before simplified Chinese's own
    // name.
    QTest::newRow("Chinese in traditional Chinese")
        << "zt"
        << "chi"
        << "cht" << QString::fromUtf8("Chinese (simplified) / 簡體中文 / 简体中文");
    // Codes missing from the table, and the empty code, give an empty display name.
    for (const char* code : {"asm", "aze", "ind", "kaz", "mal", "per", "sin", ""}) {
        QTest::newRow(qPrintable(QLatin1String("unknown ") + QLatin1String(code)))
            << "de" << code << "ger"
            << "";
    }
}

void tst_CLanguageNames::displayName()
{
    QFETCH(QString, systemLanguage);
    QFETCH(QString, code);
    QFETCH(QString, uiLanguage);
    QFETCH(QString, expected);
    // Only the ISO 639-1 language is set; the table code is derived from it by the catalogue.
    const CLanguageNames catalogue = CatalogueWithLanguage(systemLanguage);
    QCOMPARE(catalogue.GetDisplayName(code, uiLanguage), expected);
}

void tst_CLanguageNames::namesInEnglishFollowTheTableOrder()
{
    const CLanguageNames catalogue;
    QStringList english;
    for (const LanguageRow& row : kLanguages) {
        english.append(QString::fromLatin1(row.english));
    }
    // GetNames returns the names in the given language in table order, one per code.
    QCOMPARE(catalogue.GetNames(QStringLiteral("eng")), english);
    QCOMPARE(english.first(), QStringLiteral("Afrikaans"));
    QCOMPARE(english.last(), QStringLiteral("Welsh"));
    // A language that no entry has gives every English name.
    QCOMPARE(catalogue.GetNames(QStringLiteral("xyz")), english);
    // Index 17 is ger in kLanguages, counting afr as 0.
    QCOMPARE(catalogue.GetNames(QStringLiteral("ger")).at(17), QStringLiteral("Deutsch"));
}

// ---- Flags -----------------------------------------------------------------

void tst_CLanguageNames::flagPath_data()
{
    // Each row gives a code, whether to fall back to an unknown flag, whether that fallback is
    // transparent, and the expected path.
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<QString>("path");
    const QString china =
        QStringLiteral(":/flags/res/flags/100px-Flag_of_the_Peoples_Republic_of_China.png");
    QTest::newRow("chi") << "chi" << false << false << china;
    QTest::newRow("cht") << "cht" << false << false << china;
    // A known code always gets its own flag; the fallback and transparency flags do not change it.
    QTest::newRow("known code, fallback") << "cht" << true << true << china;
    // Without fallback, an unknown code gives an empty path whatever the transparency flag.
    QTest::newRow("unknown") << "xyz" << false << true << "";
    QTest::newRow("unknown, fallback")
        << "xyz" << true << false << ":/flags/res/flags/100px-UNKNOWN_flag.png";
    QTest::newRow("unknown, transparent fallback")
        << "xyz" << true << true << ":/flags/res/flags/100px-TRANSPARENT_UNKNOWN_flag.png";
    // The empty code is handled like any unknown code.
    QTest::newRow("empty, fallback")
        << "" << true << false << ":/flags/res/flags/100px-UNKNOWN_flag.png";
}

void tst_CLanguageNames::flagPath()
{
    QFETCH(QString, code);
    QFETCH(bool, fallback);
    QFETCH(bool, transparent);
    QFETCH(QString, path);
    QCOMPARE(CLanguageNames().GetFlagPath(code, fallback, transparent), path);
}

void tst_CLanguageNames::flagBase64()
{
    const CLanguageNames catalogue;
    QFile flag(catalogue.GetFlagPath(QStringLiteral("ger"), false, false));
    QVERIFY(flag.open(QIODevice::ReadOnly));
    const QByteArray bytes = flag.readAll();
    // The Base64 text is the exact file bytes encoded, not a re-encoded image.
    QCOMPARE(catalogue.GetFlagBase64(QStringLiteral("ger"), false, false), bytes.toBase64());

    // With no flag and no fallback, the result is an empty byte array rather than the encoding of
    // an empty file.
    QCOMPARE(catalogue.GetFlagBase64(QStringLiteral("xyz"), false, false), QByteArray());
    QFile unknown(CLanguageNames::GetUnknownFlagPath(true));
    QVERIFY(unknown.open(QIODevice::ReadOnly));
    const QByteArray unknownBase64 = catalogue.GetFlagBase64(QStringLiteral("xyz"), true, true);
    QCOMPARE(unknownBase64, unknown.readAll().toBase64());
    // Decoding the Base64 text back yields the 100 × 69 unknown flag.
    QCOMPARE(QImage::fromData(QByteArray::fromBase64(unknownBase64)).size(), QSize(100, 69));
}

// ---- Writing direction and translation services ---------------------------

void tst_CLanguageNames::directionAndSupport_data()
{
    // Each row lists the expected writing direction and the support by the four translation
    // services for one code.
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("leftToRight");
    QTest::addColumn<bool>("google");
    QTest::addColumn<bool>("bing");
    QTest::addColumn<bool>("yandex");
    QTest::addColumn<bool>("deepl");
    QTest::newRow("ara") << "ara" << false << true << true << true << false;
    QTest::newRow("heb") << "heb" << false << true << true << false << false;
    QTest::newRow("fry") << "fry" << true << true << false << false << false;
    QTest::newRow("arm") << "arm" << true << true << false << true << false;
    QTest::newRow("cht") << "cht" << true << true << true << false << false;
    QTest::newRow("chi") << "chi" << true << true << true << true << false;
    QTest::newRow("ger") << "ger" << true << true << true << true << true;
    // Unknown, empty and upper-case codes all get the defaults: left-to-right and unsupported
    // everywhere.
    QTest::newRow("unknown") << "xyz" << true << false << false << false << false;
    QTest::newRow("empty") << "" << true << false << false << false << false;
    QTest::newRow("upper case") << "ENG" << true << false << false << false << false;
}

void tst_CLanguageNames::directionAndSupport()
{
    QFETCH(QString, code);
    QFETCH(bool, leftToRight);
    QFETCH(bool, google);
    QFETCH(bool, bing);
    QFETCH(bool, yandex);
    QFETCH(bool, deepl);
    const CLanguageNames catalogue;
    QCOMPARE(catalogue.IsLeftToRight(code), leftToRight);
    QCOMPARE(catalogue.IsSupportedByGoogle(code), google);
    QCOMPARE(catalogue.IsSupportedByBing(code), bing);
    QCOMPARE(catalogue.IsSupportedByYandex(code), yandex);
    QCOMPARE(catalogue.IsSupportedByDeepL(code), deepl);
}

// Sorts the whole table by direction and service support and compares each set, so a change to any
// entry's lists is caught.
void tst_CLanguageNames::supportAcrossTheTable()
{
    const CLanguageNames catalogue;
    QStringList rightToLeft, google, notBing, notYandex, deepl;
    const QStringList codes = catalogue.GetCodes();
    for (const QString& code : codes) {
        if (!catalogue.IsLeftToRight(code)) {
            rightToLeft.append(code);
        }
        if (catalogue.IsSupportedByGoogle(code)) {
            google.append(code);
        }
        if (!catalogue.IsSupportedByBing(code)) {
            notBing.append(code);
        }
        if (!catalogue.IsSupportedByYandex(code)) {
            notYandex.append(code);
        }
        if (catalogue.IsSupportedByDeepL(code)) {
            deepl.append(code);
        }
    }
    QCOMPARE(rightToLeft, QStringList({"ara", "heb"}));
    // Every code in the table is expected to be supported by Google.
    QCOMPARE(google, codes);
    QCOMPARE(notBing, QStringList({"alb", "arm", "fry", "mac"}));
    QCOMPARE(notYandex, QStringList({"cht", "fry", "heb", "hin"}));
    QCOMPARE(deepl, QStringList({"dut", "eng", "fre", "ger", "ita", "pol", "spa"}));
}

// ---- Removing codes --------------------------------------------------------

void tst_CLanguageNames::removeCode()
{
    // The ISO 639-1 language "de" makes ger the user-interface language, which RemoveCode protects
    // unless forced.
    CLanguageNames german = CatalogueWithLanguage(QStringLiteral("de"));
    // -1 means a protected code was refused and is still in the table.
    QCOMPARE(german.RemoveCode(QStringLiteral("ger"), false), -1);
    QVERIFY(german.IsKnown(QStringLiteral("ger")));
    QCOMPARE(german.RemoveCode(QStringLiteral("fre"), false), 1);
    QVERIFY(!german.IsKnown(QStringLiteral("fre")));
    // A removed code no longer has a display name.
    QCOMPARE(german.GetDisplayName(QStringLiteral("fre"), QStringLiteral("ger")), QString());
    QCOMPARE(german.RemoveCode(QStringLiteral("ger"), true), 1);
    // A second forced removal returns 0 because the code is already gone.
    QCOMPARE(german.RemoveCode(QStringLiteral("ger"), true), 0);
    QCOMPARE(german.RemoveCode(QStringLiteral("xyz"), false), 0);
    // 47 minus fre and ger leaves 45.
    QCOMPARE(german.GetCodes().size(), 45);

    // With no user-interface language every unknown code counts as protected.
    CLanguageNames unknown = CatalogueWithLanguage(QStringLiteral("xyz"));
    // With the unknown user-interface language xyz, even the absent code abc is refused as
    // protected.
    QCOMPARE(unknown.RemoveCode(QStringLiteral("abc"), false), -1);
    // Forcing gets past the protection, but abc does not exist, so nothing is removed.
    QCOMPARE(unknown.RemoveCode(QStringLiteral("abc"), true), 0);
    QCOMPARE(unknown.GetCodes().size(), 47);
}

void tst_CLanguageNames::removeCodes()
{
    // RemoveCodes returns how many codes it actually removed.
    CLanguageNames german = CatalogueWithLanguage(QStringLiteral("de"));
    const QStringList codes{QStringLiteral("fre"), QStringLiteral("fre"), QStringLiteral("xyz"),
                            QStringLiteral("ger"), QStringLiteral("ita")};
    // fre counts once despite appearing twice, xyz is unknown and ger is protected, so only fre
    // and ita are removed: 2.
    QCOMPARE(german.RemoveCodes(codes, false), 2);
    QVERIFY(german.IsKnown(QStringLiteral("ger")));
    QVERIFY(!german.IsKnown(QStringLiteral("fre")));
    QVERIFY(!german.IsKnown(QStringLiteral("ita")));
    // Forced, the only code still present from the list is ger, so 1.
    QCOMPARE(german.RemoveCodes(codes, true), 1);
    QVERIFY(!german.IsKnown(QStringLiteral("ger")));
    QCOMPARE(german.RemoveCodes(QStringList(), true), 0);
    // 47 minus fre, ita and ger leaves 44.
    QCOMPARE(german.GetCodes().size(), 44);
}

void tst_CLanguageNames::keepOnlyCodes()
{
    CLanguageNames german = CatalogueWithLanguage(QStringLiteral("de"));
    // Only eng is asked for, but the protected ger is kept too, so 47 − 2 = 45 codes are removed.
    QCOMPARE(german.KeepOnlyCodes({QStringLiteral("eng")}, false), 45);
    QCOMPARE(german.GetCodes(), QStringList({"eng", "ger"}));
    // Calling again removes nothing, since only eng and protected ger are left.
    QCOMPARE(german.KeepOnlyCodes({QStringLiteral("eng")}, false), 0);
    // Forcing drops ger as well.
    QCOMPARE(german.KeepOnlyCodes({QStringLiteral("eng")}, true), 1);
    QCOMPARE(german.GetCodes(), QStringList({"eng"}));

    CLanguageNames other = CatalogueWithLanguage(QStringLiteral("de"));
    // xyz is ignored as unknown, wel is kept and ger is not protected under force, so 46 are
    // removed.
    QCOMPARE(other.KeepOnlyCodes({QStringLiteral("xyz"), QStringLiteral("wel")}, true), 46);
    QCOMPARE(other.GetCodes(), QStringList({"wel"}));
    // An empty list with force clears the table.
    QCOMPARE(other.KeepOnlyCodes(QStringList(), true), 1);
    QVERIFY(other.GetCodes().isEmpty());
}

// ---- Widgets ---------------------------------------------------------------

void tst_CLanguageNames::selectInComboBox()
{
    // ger appears twice so the test can tell which of the matching items gets selected.
    QComboBox comboBox;
    comboBox.addItem(QStringLiteral("first German"), QStringLiteral("ger"));
    comboBox.addItem(QStringLiteral("English"), QStringLiteral("eng"));
    comboBox.addItem(QStringLiteral("second German"), QStringLiteral("ger"));
    comboBox.addItem(QStringLiteral("text only"));
    comboBox.setCurrentIndex(1);
    QSignalSpy changed(&comboBox, SIGNAL(currentIndexChanged(int)));

    // Selection lands on the later duplicate, index 2, not on the first match at index 0.
    CLanguageNames::SelectInComboBox(&comboBox, QStringLiteral("ger"));
    QCOMPARE(comboBox.currentIndex(), 2);
    CLanguageNames::SelectInComboBox(&comboBox, QStringLiteral("xyz"));
    // A code with no item clears the selection to -1.
    QCOMPARE(comboBox.currentIndex(), -1);
    // The index changed twice, yet no currentIndexChanged was seen, so signals are blocked while
    // selecting.
    QCOMPARE(changed.count(), 0);

    // The combo box is blocked before the call; the test expects signals unblocked afterwards.
    comboBox.blockSignals(true);
    CLanguageNames::SelectInComboBox(&comboBox, QStringLiteral("eng"));
    QCOMPARE(comboBox.currentIndex(), 1);
    QVERIFY(!comboBox.signalsBlocked());
    // A null combo box must be accepted without crashing.
    CLanguageNames::SelectInComboBox(nullptr, QStringLiteral("eng"));
}

// Each row says whether every code is offered, which codes are offered otherwise, and the codes
// expected in the box.
void tst_CLanguageNames::fillComboBox_data()
{
    QTest::addColumn<bool>("offerAll");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("expected");
    const CLanguageNames catalogue;
    QTest::newRow("all") << true << QStringList() << catalogue.GetCodes();
    QTest::newRow("none") << false << QStringList() << QStringList();
    // The result follows table order; xyz and upper-case "GER" match no code and are dropped.
    QTest::newRow("some, in code order")
        << false << QStringList({"wel", "ger", "xyz", "eng", "GER"})
        << QStringList({"eng", "ger", "wel"});
}

void tst_CLanguageNames::fillComboBox()
{
    QFETCH(bool, offerAll);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, expected);
    const CLanguageNames catalogue;
    QComboBox comboBox;
    // This left-over item must be gone after filling, so FillComboBox clears the box first.
    comboBox.addItem(QStringLiteral("left over"), QStringLiteral("old"));
    QSignalSpy changed(&comboBox, SIGNAL(currentIndexChanged(int)));

    // Passing nullptr offers every code; a pointer to an empty list offers none.
    catalogue.FillComboBox(&comboBox, offerAll ? nullptr : &offered, QStringLiteral("eng"));
    QStringList codes;
    for (int i = 0; i < comboBox.count(); ++i) {
        codes.append(comboBox.itemData(i, Qt::UserRole).toString());
        QVERIFY(!comboBox.itemIcon(i).isNull());
        // Each item has a flag icon whose first available size is 100 pixels wide.
        QCOMPARE(comboBox.itemIcon(i).availableSizes().value(0).width(), 100);
    }
    QCOMPARE(codes, expected);
    // Clearing and filling must not emit currentIndexChanged, and the box must end up with signals
    // unblocked.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!comboBox.signalsBlocked());
}

void tst_CLanguageNames::fillComboBoxTexts()
{
    const CLanguageNames catalogue = CatalogueWithLanguage(QStringLiteral("fre"));
    QComboBox comboBox;
    catalogue.FillComboBox(&comboBox, nullptr, QStringLiteral("eng"));
    // "Afrikaans / Afrikaans" shows that parts are dropped by language code, not because the text
    // repeats.
    QCOMPARE(comboBox.itemText(0), QStringLiteral("Afrikaans / Afrikaans"));
    QCOMPARE(comboBox.itemText(comboBox.findData(QStringLiteral("eng"))),
             QStringLiteral("English"));
    QCOMPARE(comboBox.itemText(comboBox.findData(QStringLiteral("ger"))),
             QStringLiteral("German / Deutsch"));
    QCOMPARE(comboBox.itemText(comboBox.count() - 1), QStringLiteral("Welsh / Cymraeg"));

    // An empty display language is the user-interface language.
    catalogue.FillComboBox(&comboBox, nullptr, QString());
    // Refilling clears the previous 47 items instead of adding to them.
    QCOMPARE(comboBox.count(), 47);
    QCOMPARE(comboBox.itemText(comboBox.findData(QStringLiteral("ger"))),
             QStringLiteral("German / allemand / Deutsch"));
    QCOMPARE(comboBox.itemText(comboBox.findData(QStringLiteral("fre"))),
             QString::fromUtf8("French / français"));
}

void tst_CLanguageNames::fillListWidget()
{
    const CLanguageNames catalogue;
    QListWidget listWidget;
    listWidget.setSelectionMode(QAbstractItemView::MultiSelection);
    listWidget.addItem(QStringLiteral("left over"));
    QSignalSpy selectionChanged(&listWidget, SIGNAL(itemSelectionChanged()));

    // Offered order does not matter: items come out in table order, and xyz is dropped.
    const QStringList offered{"ger", "eng", "fre", "xyz"};
    // spa is selected but not offered, so it gets no item.
    const QStringList selected{"fre", "eng", "spa"};
    catalogue.FillListWidget(&listWidget, &offered, &selected, QStringLiteral("ger"));
    QCOMPARE(listWidget.count(), 3);
    QStringList codes, selectedCodes;
    for (int i = 0; i < listWidget.count(); ++i) {
        const QListWidgetItem* item = listWidget.item(i);
        codes.append(item->data(Qt::UserRole).toString());
        QVERIFY(!item->icon().isNull());
        if (item->isSelected()) {
            selectedCodes.append(codes.last());
        }
    }
    QCOMPARE(codes, QStringList({"eng", "fre", "ger"}));
    QCOMPARE(selectedCodes, QStringList({"eng", "fre"}));
    // The first item is eng named in German, the display language passed in.
    QCOMPARE(listWidget.item(0)->text(), QStringLiteral("English / Englisch"));
    // Filling and selecting emit no itemSelectionChanged, and the widget ends with signals
    // unblocked.
    QCOMPARE(selectionChanged.count(), 0);
    QVERIFY(!listWidget.signalsBlocked());

    // Null offered means every code; null selected means no item is selected.
    catalogue.FillListWidget(&listWidget, nullptr, nullptr, QString());
    QCOMPARE(listWidget.count(), 47);
    QVERIFY(listWidget.selectedItems().isEmpty());
    const QStringList none;
    // An empty offered list, unlike null, gives no items.
    catalogue.FillListWidget(&listWidget, &none, nullptr, QString());
    QCOMPARE(listWidget.count(), 0);
}

void tst_CLanguageNames::fillMenuWithoutMainCodes()
{
    const CLanguageNames catalogue;
    QMenu menu;
    menu.addAction(QStringLiteral("left over"));
    MenuReceiver receiver;
    // The arguments are: menu, clear first, receiver, slot, current language, main codes, submenu
    // title and display language. With no main codes the menu is flat.
    catalogue.FillMenu(&menu, true, &receiver, SLOT(languageChosen()), QString(), nullptr,
                       QStringLiteral("More"), QStringLiteral("eng"));
    const QList<QAction*> actions = menu.actions();
    QCOMPARE(CodesOf(actions), catalogue.GetCodes());
    // 47 actions and no more: the left-over action was removed, and no submenu or separator was
    // added.
    QCOMPARE(actions.size(), 47);
    QCOMPARE(actions.first()->text(), QStringLiteral("Afrikaans / Afrikaans"));
    QVERIFY(!actions.first()->icon().isNull());
    QVERIFY(actions.first()->shortcut().isEmpty());

    // Indices 17 and 12 are ger and eng; the receiver records them in trigger order.
    actions.at(17)->trigger();
    actions.at(12)->trigger();
    QCOMPARE(receiver.triggered, QStringList({"ger", "eng"}));
}

void tst_CLanguageNames::fillMenuWithSubMenu()
{
    const CLanguageNames catalogue;
    QMenu menu;
    MenuReceiver receiver;
    // afr is listed out of table order to show that main codes are placed by table order.
    const QStringList mainCodes{"eng", "afr", "ger"};
    catalogue.FillMenu(&menu, true, &receiver, SLOT(languageChosen()), QString(), &mainCodes,
                       QStringLiteral("More languages"), QStringLiteral("eng"));
    // afr sorts before the first other code, so it comes before the submenu.
    const QList<QAction*> actions = menu.actions();
    // Expected layout: afr, the submenu, a separator, then eng and ger.
    QCOMPARE(actions.size(), 5);
    QCOMPARE(actions.at(0)->data().toString(), QStringLiteral("afr"));
    QVERIFY(actions.at(1)->menu());
    QCOMPARE(actions.at(1)->text(), QStringLiteral("More languages"));
    QVERIFY(actions.at(2)->isSeparator());
    QCOMPARE(CodesOf(actions), QStringList({"afr", "eng", "ger"}));

    QStringList others = catalogue.GetCodes();
    for (const QString& code : mainCodes) {
        others.removeAll(code);
    }
    const QList<QAction*> subActions = actions.at(1)->menu()->actions();
    // The submenu holds every other code in table order: 47 minus three main codes is 44.
    QCOMPARE(CodesOf(subActions), others);
    QCOMPARE(subActions.size(), 44);
    subActions.last()->trigger();
    // Actions in the submenu are connected to the same slot as the main ones.
    QCOMPARE(receiver.triggered, QStringList({"wel"}));
}

void tst_CLanguageNames::fillMenuWithoutSubMenuTitle()
{
    const CLanguageNames catalogue;
    QMenu menu;
    const QStringList mainCodes{"eng", "ger"};
    // Without a submenu title there is no submenu, so the other codes are left out entirely; a
    // null receiver and slot are accepted.
    catalogue.FillMenu(&menu, false, nullptr, nullptr, QString(), &mainCodes, QString(), QString());
    const QList<QAction*> actions = menu.actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(CodesOf(actions), mainCodes);
}

void tst_CLanguageNames::fillMenuTwiceWithoutClearing()
{
    const CLanguageNames catalogue;
    QMenu menu;
    const QStringList mainCodes{"ger"};
    // Filling twice without clearing appends a second full set, including a second submenu.
    for (int i = 0; i < 2; ++i) {
        catalogue.FillMenu(&menu, false, nullptr, nullptr, QString(), &mainCodes,
                           QStringLiteral("More"), QStringLiteral("eng"));
    }
    const QList<QAction*> actions = menu.actions();
    int subMenus = 0;
    for (const QAction* action : actions) {
        subMenus += action->menu() ? 1 : 0;
    }
    QCOMPARE(subMenus, 2);
    QCOMPARE(CodesOf(actions), QStringList({"ger", "ger"}));

    // Clearing first and giving no title leaves just the one main code.
    catalogue.FillMenu(&menu, true, nullptr, nullptr, QString(), &mainCodes, QString(),
                       QStringLiteral("eng"));
    QCOMPARE(CodesOf(menu.actions()), mainCodes);
    QCOMPARE(menu.actions().size(), 1);
}

// Each row gives the current language and the codes whose actions are expected in bold.
void tst_CLanguageNames::fillMenuMarksTheCurrentLanguage_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("bold");
    QTest::newRow("ger") << "ger" << QStringList({"ger"});
    // The current language is marked even when it sits in the submenu.
    QTest::newRow("in the submenu") << "wel" << QStringList({"wel"});
    QTest::newRow("unknown") << "xyz" << QStringList();
    // Only a table code is matched; the ISO 639-1 "de" marks nothing.
    QTest::newRow("ISO 639-1 code") << "de" << QStringList();
}

void tst_CLanguageNames::fillMenuMarksTheCurrentLanguage()
{
    QFETCH(QString, current);
    QFETCH(QStringList, bold);
    const CLanguageNames catalogue;
    QMenu menu;
    const QStringList mainCodes{"eng", "ger"};
    catalogue.FillMenu(&menu, true, nullptr, nullptr, current, &mainCodes, QStringLiteral("More"),
                       QStringLiteral("eng"));
    QList<QAction*> actions = menu.actions();
    // Looping over a fresh menu.actions() avoids changing the list being iterated while submenu
    // actions are appended to actions.
    for (const QAction* action : menu.actions()) {
        if (action->menu()) {
            actions += action->menu()->actions();
        }
    }
    QStringList boldCodes;
    for (const QAction* action : actions) {
        if (!action->menu() && !action->isSeparator() && action->font().bold()) {
            boldCodes.append(action->data().toString());
        }
    }
    QCOMPARE(boldCodes, bold);
}

QTEST_MAIN(tst_CLanguageNames)
#include "tst_clanguagenames.moc"
