/*
 * Forwards to the generated init and cleanup functions of the resource bundle named application,
 * returning their results.
 */
#include "ApplicationResources.h"

int qInitResources_application();
int qCleanupResources_application();

int RegisterApplicationResources()
{
    return qInitResources_application();
}

int UnregisterApplicationResources()
{
    return qCleanupResources_application();
}
