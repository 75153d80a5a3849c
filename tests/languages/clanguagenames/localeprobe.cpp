// Prints what the program's catalogue took from the system locale while it was
// built before main, one "key=value" line each, and at the very end whether the
// catalogue's resource bundle was still registered after every other static
// object of the program had been destroyed.

#include "CLanguageNames.h"

#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <cstdio>

namespace {

const char* const kTablePath = ":/other/res/languagenames.json";

// Built before, and destroyed after, every static object without a priority,
// the catalogue and its bundle registration among them.
class CExitWatch
{
public:
    CExitWatch()
    {
        // Brings the resource system's own globals to life first, so that they
        // outlive this object.
        QFile::exists(QString::fromLatin1(kTablePath));
    }
    ~CExitWatch()
    {
        const bool registered = QFile::exists(QString::fromLatin1(kTablePath));
        std::printf("registered-after-exit=%d\n", registered ? 1 : 0);
        std::fflush(stdout);
    }
    CExitWatch(const CExitWatch&) = delete;
    CExitWatch& operator=(const CExitWatch&) = delete;
};

#if defined(__GNUC__)
__attribute__((init_priority(101)))
#endif
CExitWatch g_ExitWatch;

} // namespace

int main()
{
    QTextStream out(stdout);
    out << "locale=" << QLocale::system().name() << '\n'
        << "iso6391=" << g_LanguageNames.GetSystemLanguage(true) << '\n'
        << "iso6392=" << g_LanguageNames.GetSystemLanguage(false) << '\n'
        << "country=" << g_LanguageNames.GetCountry() << '\n'
        << "codes=" << g_LanguageNames.GetCodes().size() << '\n';
    out.flush();
    return 0;
}
