// The language table as JSON text of any shape, loaded as the catalogue loads
// its compiled-in table, then asked what the program and the widget fillers
// ask of it.
#include "CLanguageNames.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CLanguageNames catalogue = g_LanguageNames;
    catalogue.LoadTable(QByteArray(reinterpret_cast<const char*>(data), int(size)));

    const QStringList codes = catalogue.GetCodes();
    catalogue.SetLanguage(codes.value(0));
    for (const QString& code : codes) {
        catalogue.GetName(code, QString());
        catalogue.GetName(code, QStringLiteral("eng"));
        catalogue.GetDisplayName(code, QStringLiteral("ger"));
        catalogue.GetFlagPath(code, true, false);
        catalogue.Iso6392ToIso6391(code);
        catalogue.IsLeftToRight(code);
        catalogue.IsSupportedByGoogle(code);
        catalogue.IsSupportedByBing(code);
        catalogue.IsSupportedByYandex(code);
        catalogue.IsSupportedByDeepL(code);
    }
    catalogue.Iso6391ToIso6392(QStringLiteral("en"));
    catalogue.ToIso6391List(codes.join(QLatin1Char(',')));
    catalogue.GetNames(QStringLiteral("eng"));
    catalogue.KeepOnlyCodes(codes.mid(0, 3), false);
    catalogue.RemoveCodes(codes, true);
    return 0;
}
