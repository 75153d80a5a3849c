#include "UpdateRunOptions.h"

UpdateRunOptions::UpdateRunOptions()
{
    keyboard.installedLanguages = {180, 200, 265};
    // One busy answer per upload keeps the prepare polls in play without slowing runs.
    keyboard.prepareBusyPolls = 1;
}
