#include "StartUpSequence.h"

#include "ApplicationResources.h"
#include "CHttpTools.h"
#include "CLanguageNames.h"
#include "CatalogueResources.h"

// Every object below is built in the order of its definition in this unit and
// destroyed in reverse, which is the whole point of keeping them together. The
// bookkeeping they write to needs no construction of its own (constant
// initialisation), so it is ready before the first of them.

namespace {

using StartUpSequence::Step;

constexpr int kStepCount = 5;
Step g_SetUp[kStepCount] = {};
int g_SetUpCount = 0;
StartUpSequence::TeardownObserver g_TeardownObserver = nullptr;

void RecordSetUp(Step step)
{
    if (g_SetUpCount < kStepCount) {
        g_SetUp[g_SetUpCount++] = step;
    }
}

void RecordTeardown(Step step)
{
    if (g_TeardownObserver) {
        g_TeardownObserver(step);
    }
}

// Step 1. Registers the catalogue's bundle; unregisters it at exit.
class CCatalogueBundleRegistration
{
public:
    CCatalogueBundleRegistration()
    {
        RegisterCatalogueResources();
        RecordSetUp(Step::CatalogueBundle);
    }
    ~CCatalogueBundleRegistration()
    {
        UnregisterCatalogueResources();
        RecordTeardown(Step::CatalogueBundle);
    }
    CCatalogueBundleRegistration(const CCatalogueBundleRegistration&) = delete;
    CCatalogueBundleRegistration& operator=(const CCatalogueBundleRegistration&) = delete;
};

// Marks step 2 on both sides of g_LanguageNames: the mark defined before it is
// destroyed after it (the catalogue is gone), the one after it is built after
// it (the catalogue is loaded).
class CCatalogueMark
{
public:
    explicit CCatalogueMark(bool built) : m_Built(built)
    {
        if (m_Built) {
            RecordSetUp(Step::Catalogue);
        }
    }
    ~CCatalogueMark()
    {
        if (!m_Built) {
            RecordTeardown(Step::Catalogue);
        }
    }
    CCatalogueMark(const CCatalogueMark&) = delete;
    CCatalogueMark& operator=(const CCatalogueMark&) = delete;

private:
    bool m_Built;
};

// Step 3. Registers the application's bundle; unregisters it at exit.
class CApplicationBundleRegistration
{
public:
    CApplicationBundleRegistration()
    {
        RegisterApplicationResources();
        RecordSetUp(Step::ApplicationBundle);
    }
    ~CApplicationBundleRegistration()
    {
        UnregisterApplicationResources();
        RecordTeardown(Step::ApplicationBundle);
    }
    CApplicationBundleRegistration(const CApplicationBundleRegistration&) = delete;
    CApplicationBundleRegistration& operator=(const CApplicationBundleRegistration&) = delete;
};

// Step 4. Qt's default CA certificates become the system's; nothing to undo.
bool ResetCaCertificates()
{
    CHttpTools::ResetCaCertificates();
    RecordSetUp(Step::CaCertificates);
    return true;
}

// Step 5. Qt 4 kept the accessible interfaces of its widgets in a plugin that
// a statically linked program had to register (Q_IMPORT_PLUGIN of
// AccessibleFactory). Qt 5 and 6 build them into QtWidgets, and QApplication
// installs their factory itself when it starts, so there is no plugin left to
// register: the step keeps its place in the sequence and does nothing else.
bool RegisterAccessibleWidgetsPlugin()
{
    RecordSetUp(Step::AccessibleWidgets);
    return true;
}

const CCatalogueBundleRegistration g_CatalogueBundle;
const CCatalogueMark g_CatalogueGone(false);

} // namespace

CLanguageNames g_LanguageNames;

namespace {

const CCatalogueMark g_CatalogueBuilt(true);
const CApplicationBundleRegistration g_ApplicationBundle;
[[maybe_unused]] const bool g_CaCertificatesReset = ResetCaCertificates();
[[maybe_unused]] const bool g_AccessibleWidgetsRegistered = RegisterAccessibleWidgetsPlugin();

} // namespace

namespace StartUpSequence {

int SetUpCount()
{
    return g_SetUpCount;
}

Step SetUpStep(int index)
{
    return g_SetUp[index];
}

void SetTeardownObserver(TeardownObserver observer)
{
    g_TeardownObserver = observer;
}

const char* StepName(Step step)
{
    switch (step) {
    case Step::CatalogueBundle:
        return "catalogue-bundle";
    case Step::Catalogue:
        return "catalogue";
    case Step::ApplicationBundle:
        return "application-bundle";
    case Step::CaCertificates:
        return "ca-certificates";
    case Step::AccessibleWidgets:
        return "accessible-widgets";
    }
    return "?";
}

} // namespace StartUpSequence
