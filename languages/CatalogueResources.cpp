#include "CatalogueResources.h"

// The bundle's generated source holds its data and its init and cleanup
// functions, without a static initialiser of its own: the program's start-up
// sequence registers the bundle before it builds g_LanguageNames and
// unregisters it after g_LanguageNames is gone. Compiling it here keeps the
// linker from dropping it out of the static library.
#include "qrc_catalogue.cpp"

int RegisterCatalogueResources()
{
    return qInitResources_catalogue();
}

int UnregisterCatalogueResources()
{
    return qCleanupResources_catalogue();
}
