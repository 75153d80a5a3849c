// LoadLibraryA / GetProcAddress / FreeLibrary over the layer's own three libraries.

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <hidpi.h>
#include <hidsdi.h>

#include "LastError.h"
#include "LibraryNames.h"
#include "PlatformSettings.h"

#include <cstring>
#include <mutex>

using namespace Platform;

namespace {

using GenericFunction = void (*)();

// An exported name and the layer's function behind it, cast to one common pointer type; the caller
// must cast the FARPROC back to the real signature.
struct Export
{
    const char* name;
    GenericFunction function;
};

template <class F>
GenericFunction generic(F* function)
{
    return reinterpret_cast<GenericFunction>(function);
}

// Names are matched with strcmp, so lookups are case-sensitive and must be exact.
const Export hidExports[] = {
    {"HidD_GetAttributes", generic(&HidD_GetAttributes)},
    {"HidD_GetHidGuid", generic(&HidD_GetHidGuid)},
    {"HidD_GetPreparsedData", generic(&HidD_GetPreparsedData)},
    {"HidP_GetCaps", generic(&HidP_GetCaps)},
    {"HidD_FreePreparsedData", generic(&HidD_FreePreparsedData)},
    {"HidD_GetNumInputBuffers", generic(&HidD_GetNumInputBuffers)},
    {"HidD_SetNumInputBuffers", generic(&HidD_SetNumInputBuffers)},
    {"HidD_GetManufacturerString", generic(&HidD_GetManufacturerString)},
    {"HidD_GetSerialNumberString", generic(&HidD_GetSerialNumberString)},
    {"HidD_GetIndexedString", generic(&HidD_GetIndexedString)},
    {"HidD_GetProductString", generic(&HidD_GetProductString)},
    {"HidD_GetFeature", generic(&HidD_GetFeature)},
    {"HidD_SetFeature", generic(&HidD_SetFeature)},
};

const Export configManagerExports[] = {
    {"CM_Locate_DevNodeA", generic(&CM_Locate_DevNodeA)},
    {"CM_Get_Child", generic(&CM_Get_Child)},
    {"CM_Get_Sibling", generic(&CM_Get_Sibling)},
    {"CM_Get_Parent", generic(&CM_Get_Parent)},
};

const Export setupApiExports[] = {
    {"SetupDiOpenDeviceInterfaceA", generic(&SetupDiOpenDeviceInterfaceA)},
    {"SetupDiGetDeviceInterfaceDetailA", generic(&SetupDiGetDeviceInterfaceDetailA)},
    {"SetupDiGetClassDevsA", generic(&SetupDiGetClassDevsA)},
    {"SetupDiEnumDeviceInterfaces", generic(&SetupDiEnumDeviceInterfaces)},
    {"SetupDiDestroyDeviceInfoList", generic(&SetupDiDestroyDeviceInfoList)},
};

// references counts LoadLibraryA calls not yet matched by FreeLibrary; at zero the module counts
// as unloaded and its handle is refused.
struct Module
{
    const char* name;
    const Export* exports;
    size_t exportCount;
    int references;
};

// Guards the references counts of all modules.
std::mutex modulesLock;
Module modules[] = {
    {"hid.dll", hidExports, sizeof hidExports / sizeof *hidExports, 0},
    {"cfgmgr32.dll", configManagerExports,
     sizeof configManagerExports / sizeof *configManagerExports, 0},
    {"setupapi.dll", setupApiExports, sizeof setupApiExports / sizeof *setupApiExports, 0},
};

// The handle is the address of the table entry, so every load of the same library returns the same
// value.
HMODULE handleOf(Module& module)
{
    return reinterpret_cast<HMODULE>(&module);
}

// The loaded module behind a handle; requires modulesLock.
Module* loadedModule(HMODULE handle)
{
    // A handle whose module has been freed down to zero references is treated like an unknown one.
    for (Module& module : modules) {
        if (handleOf(module) == handle && module.references > 0)
            return &module;
    }
    return nullptr;
}

} // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName)
        return failWith<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
    // Canonicalised, so "HID", "hid.DLL" and "hid" all match hid.dll; a name with a directory part
    // matches nothing.
    const std::string name = LibraryNames::canonical(lpLibFileName);
    std::lock_guard<std::mutex> guard(modulesLock);
    for (Module& module : modules) {
        if (name == module.name) {
            ++module.references;
            return handleOf(module);
        }
    }
    return failWith<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // Lookups by ordinal (a pointer value below 0x10000) are not offered.
    if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000)
        return failWith<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
    std::lock_guard<std::mutex> guard(modulesLock);
    const Module* module = loadedModule(hModule);
    if (!module)
        return failWith<FARPROC>(ERROR_MOD_NOT_FOUND, nullptr);
    for (size_t i = 0; i < module->exportCount; ++i) {
        const Export& entry = module->exports[i];
        if (std::strcmp(entry.name, lpProcName) != 0)
            continue;
        // A function marked absent in the settings is reported as not found, as if the library
        // lacked it.
        if (PlatformSettings::instance().isFunctionAbsent(module->name, entry.name))
            break;
        return reinterpret_cast<FARPROC>(entry.function);
    }
    return failWith<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    std::lock_guard<std::mutex> guard(modulesLock);
    Module* module = loadedModule(hLibModule);
    if (!module)
        return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // Cannot go below zero: loadedModule refuses a module whose count is already zero.
    --module->references;
    return TRUE;
}

} // extern "C"
