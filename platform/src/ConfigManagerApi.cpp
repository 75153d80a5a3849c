// The configuration manager's device tree functions (cfgmgr32.dll).

#include <cfgmgr32.h>

#include "DevNodeTree.h"

#include <algorithm>
#include <cstring>

using namespace Platform;

namespace {

// Resolves a devnode argument; CR_SUCCESS or the error to return.
CONFIGRET resolve(PDEVINST out, DEVINST devInst, ULONG flags, std::string& directory)
{
    // The output is set to 0 once it is known to be non-null, so every later failure leaves 0
    // there.
    if (!out)
        return CR_INVALID_POINTER;
    *out = 0;
    // None of these walk functions accept flags, so any non-zero value is refused.
    if (flags != 0)
        return CR_INVALID_FLAG;
    // An id fails here when it was never handed out, or when its directory is gone, outside the
    // current root, or no longer a devnode.
    if (!DevNodeTree::directoryFor(devInst, directory))
        return CR_INVALID_DEVNODE;
    return CR_SUCCESS;
}

} // namespace

extern "C" {

CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags)
{
    if (!pdnDevInst)
        return CR_INVALID_POINTER;
    *pdnDevInst = 0;
    if (ulFlags & ~CM_LOCATE_DEVNODE_BITS)
        return CR_INVALID_FLAG;
    // A null or empty id means the root. Any other id than the root's literal one is refused,
    // since no other id is mapped.
    if (pDeviceID && *pDeviceID && std::strcmp(pDeviceID, "HTREE\\ROOT\\0") != 0)
        return CR_NO_SUCH_DEVNODE; // only the root has an id this layer knows
    const std::string root = DevNodeTree::rootDirectory();
    if (root.empty())
        return CR_NO_SUCH_DEVNODE;
    // Locating the root starts a new walk, so child lists kept by an earlier walk are listed
    // afresh when next asked for.
    DevNodeTree::beginWalk();
    *pdnDevInst = DevNodeTree::idFor(root);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags)
{
    std::string directory;
    const CONFIGRET result = resolve(pdnDevInst, dnDevInst, ulFlags, directory);
    if (result != CR_SUCCESS)
        return result;
    std::string child;
    // firstChild lists the directory anew and keeps the list, so the CM_Get_Sibling calls that
    // follow answer from it.
    if (!DevNodeTree::firstChild(directory, child))
        return CR_NO_SUCH_DEVNODE;
    *pdnDevInst = DevNodeTree::idFor(child);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags)
{
    std::string directory;
    const CONFIGRET result = resolve(pdnDevInst, dnDevInst, ulFlags, directory);
    if (result != CR_SUCCESS)
        return result;
    std::string sibling;
    if (!DevNodeTree::nextSibling(directory, sibling))
        return CR_NO_SUCH_DEVNODE;
    *pdnDevInst = DevNodeTree::idFor(sibling);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags)
{
    std::string directory;
    const CONFIGRET result = resolve(pdnDevInst, dnDevInst, ulFlags, directory);
    if (result != CR_SUCCESS)
        return result;
    std::string parent;
    // The parent is the nearest devnode above, which may be the root itself. The root has no
    // parent.
    if (!DevNodeTree::parent(directory, parent))
        return CR_NO_SUCH_DEVNODE;
    *pdnDevInst = DevNodeTree::idFor(parent);
    return CR_SUCCESS;
}

} // extern "C"
