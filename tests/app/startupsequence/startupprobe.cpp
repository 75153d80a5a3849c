// Prints the order in which the program's static initialisation set its steps
// up before main, what each step left behind, and, at exit, the order in which
// the steps were torn down. Built several times from the same objects linked
// in different orders; every build must print the same.

#include "CLanguageNames.h"
#include "StartUpSequence.h"

#include <QFile>
#include <QSslConfiguration>

#include <cstdio>

namespace {

const char* const kSplashPath = ":/images/res/splash.png";
const char* const kTablePath = ":/other/res/languagenames.json";

const char* Presence(const char* path)
{
    return QFile::exists(QString::fromLatin1(path)) ? "present" : "gone";
}

// Brings Qt's file and resource globals to life before every static object of
// the program, so that they outlive the teardown and the observer below can
// still ask them. Test scaffolding, outside the sequence under test.
class CQtFileGlobals
{
public:
    CQtFileGlobals() { QFile::exists(QString::fromLatin1(kTablePath)); }
};

#if defined(__GNUC__)
__attribute__((init_priority(101)))
#endif
const CQtFileGlobals g_QtFileGlobals;

// After each step's teardown: whether each bundle is still registered.
void PrintTeardown(StartUpSequence::Step step)
{
    std::printf("teardown %s: application bundle %s, catalogue bundle %s\n",
                StartUpSequence::StepName(step), Presence(kSplashPath), Presence(kTablePath));
    std::fflush(stdout);
}

bool CaCertificatesAreTheSystems()
{
#ifndef QT_NO_SSL
    return QSslConfiguration::defaultConfiguration().caCertificates() ==
           QSslConfiguration::systemCaCertificates();
#else
    return true;
#endif
}

} // namespace

int main()
{
    std::printf("setup");
    for (int i = 0; i < StartUpSequence::SetUpCount(); ++i) {
        std::printf(" %s", StartUpSequence::StepName(StartUpSequence::SetUpStep(i)));
    }
    std::printf("\n");
    std::printf("catalogue codes %d\n", int(g_LanguageNames.GetCodes().size()));
    std::printf("application bundle %s\n", Presence(kSplashPath));
    std::printf("ca certificates %s\n", CaCertificatesAreTheSystems() ? "system" : "other");
    std::fflush(stdout);
    StartUpSequence::SetTeardownObserver(PrintTeardown);
    return 0;
}
