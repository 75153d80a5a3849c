#pragma once

// Registration of the language catalogue's resource bundle (the language table
// and the flag images). Each returns 1, as Qt's generated resource functions
// do. Registering a bundle that is registered already changes nothing, so
// one unregistration always takes it out.
int RegisterCatalogueResources();
int UnregisterCatalogueResources();
