#include "CatalogueResources.h"

#include "CLanguageNames.h"

// The bundle's generated source, with its static registration, comes first in
// this translation unit and the catalogue's global object after it. Static
// objects of one translation unit are built in order and destroyed in reverse,
// so the bundle is registered before g_LanguageNames loads from it and
// unregistered only after g_LanguageNames is gone. Compiling the bundle here
// also keeps the linker from dropping it out of the static library.
#include "qrc_catalogue.cpp"

int RegisterCatalogueResources()
{
    return qInitResources_catalogue();
}

int UnregisterCatalogueResources()
{
    return qCleanupResources_catalogue();
}

CLanguageNames g_LanguageNames;
