#pragma once

// The program's own static initialisation, owned by one translation unit
// (StartUpSequence.cpp) so that its order is the order of definition there,
// whatever the order in which the objects are linked:
//
//   1. the catalogue's resource bundle is registered;
//   2. the language catalogue g_LanguageNames is built from it;
//   3. the application's resource bundle is registered;
//   4. Qt's default CA certificates are set to the system's;
//   5. the accessible-widgets step (see StartUpSequence.cpp).
//
// At exit, after main has returned, the steps with a teardown undo themselves
// in reverse: bundle 1 is unregistered, the catalogue is destroyed, bundle 2
// is unregistered. Any program that links the startup library gets the whole
// sequence.
namespace StartUpSequence {

enum class Step {
    CatalogueBundle,
    Catalogue,
    ApplicationBundle,
    CaCertificates,
    AccessibleWidgets,
};

// What happened to a step: it was set up before main, or undone at exit.
enum class Phase { SetUp, TornDown };

// The steps set up so far, in the order they ran (at most the five).
int SetUpCount();
Step SetUpStep(int index);

// Called for every step undone at exit, after its teardown. Null by default;
// set it in main to watch the teardown.
using TeardownObserver = void (*)(Step step);
void SetTeardownObserver(TeardownObserver observer);

const char* StepName(Step step);

} // namespace StartUpSequence
