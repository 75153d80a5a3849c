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

void PrintTeardown(StartUpSequence::Step step)
{
    // Static objects are being destroyed: plain stdio only.
    std::printf("teardown %s\n", StartUpSequence::StepName(step));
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
    std::printf("application bundle %s\n",
                QFile::exists(QStringLiteral(":/images/res/splash.png")) ? "registered" : "missing");
    std::printf("ca certificates %s\n", CaCertificatesAreTheSystems() ? "system" : "other");
    std::fflush(stdout);
    StartUpSequence::SetTeardownObserver(PrintTeardown);
    return 0;
}
