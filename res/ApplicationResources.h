#pragma once

// Registration of the application's resource bundle (icons, the wait
// animation, the splash screen and the other pictures under ":/icons",
// ":/animations" and ":/images"). Each returns 1, as Qt's generated resource
// functions do. The program's start-up sequence registers the bundle before
// main and unregisters it at exit; nothing else needs to call them.
int RegisterApplicationResources();
int UnregisterApplicationResources();
