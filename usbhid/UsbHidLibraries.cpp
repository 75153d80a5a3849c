/*
 * Binds the three Windows device libraries at run time and wraps each bound function.
 * LoadHidLibraries counts takers: only the first take loads the modules and fetches every pointer
 * into g_Binding, and only the last FreeHidLibraries frees the modules and clears the pointers.
 * Each wrapper reads its pointer from g_Binding at call time, so after a failed load or an unbind
 * it returns a fixed failure value instead of calling. The string wrappers narrow the driver's
 * text in place after a successful call.
 */
#include "UsbHidLibraries.h"

#include <QtGlobal>

namespace {

// The 22 bound functions in the order in which they are fetched, each with its library.
#define ZORBEL_BOUND_HID_FUNCTIONS(X)                                                              \
    X(Hid, HidD_GetAttributes)                                                                     \
    X(Hid, HidD_GetHidGuid)                                                                        \
    X(Hid, HidD_GetPreparsedData)                                                                  \
    X(Hid, HidP_GetCaps)                                                                           \
    X(Hid, HidD_FreePreparsedData)                                                                 \
    X(Hid, HidD_GetNumInputBuffers)                                                                \
    X(Hid, HidD_SetNumInputBuffers)                                                                \
    X(Hid, HidD_GetManufacturerString)                                                             \
    X(Hid, HidD_GetSerialNumberString)                                                             \
    X(Hid, HidD_GetIndexedString)                                                                  \
    X(Hid, HidD_GetProductString)                                                                  \
    X(Hid, HidD_GetFeature)                                                                        \
    X(Hid, HidD_SetFeature)                                                                        \
    X(ConfigManager, CM_Locate_DevNodeA)                                                           \
    X(ConfigManager, CM_Get_Child)                                                                 \
    X(ConfigManager, CM_Get_Sibling)                                                               \
    X(ConfigManager, CM_Get_Parent)                                                                \
    X(SetupApi, SetupDiOpenDeviceInterfaceA)                                                       \
    X(SetupApi, SetupDiGetDeviceInterfaceDetailA)                                                  \
    X(SetupApi, SetupDiGetClassDevsA)                                                              \
    X(SetupApi, SetupDiEnumDeviceInterfaces)                                                       \
    X(SetupApi, SetupDiDestroyDeviceInfoList)

#ifdef HIDP_STATUS_INVALID_PREPARSED_DATA
// Failure value of the HidP_GetCaps wrapper while unbound; the header's named constant is used
// when it is defined, the literal otherwise.
const NTSTATUS UnboundHidPStatus = HIDP_STATUS_INVALID_PREPARSED_DATA;
#else
const NTSTATUS UnboundHidPStatus = NTSTATUS(0xC0110001);
#endif

#ifdef CR_FAILURE
// Failure value of every CM wrapper while unbound, chosen the same way.
const CONFIGRET UnboundConfigRet = CR_FAILURE;
#else
const CONFIGRET UnboundConfigRet = CONFIGRET(0x13);
#endif

// Each pointer is typed by decltype from the SDK declaration, so every call through it is checked
// against the real signature.
struct BoundFunctions
{
#define ZORBEL_DECLARE_POINTER(library, name) decltype(&::name) name = nullptr;
    ZORBEL_BOUND_HID_FUNCTIONS(ZORBEL_DECLARE_POINTER)
#undef ZORBEL_DECLARE_POINTER
};

// Outside LoadHidLibraries, either all three modules and all pointers are set or all are cleared.
struct HidBinding
{
    quint32 References = 0;
    HMODULE Hid = nullptr;
    HMODULE ConfigManager = nullptr;
    HMODULE SetupApi = nullptr;
    BoundFunctions Functions;
};

HidBinding g_Binding;

// A missing module or export leaves the pointer null, which FetchFunctions reports and the
// wrappers treat as unbound.
template <typename Pointer>
void FetchFunction(Pointer& pointer, HMODULE module, const char* name)
{
    const FARPROC address = module ? GetProcAddress(module, name) : nullptr;
    // Through the generic function pointer type, which every function pointer converts from
    // and to without a cast-function-type warning.
    using GenericFunction = void (*)();
    pointer = reinterpret_cast<Pointer>(reinterpret_cast<GenericFunction>(address));
}

// All three loads are tried even after one fails, so Unbind can release whichever did load.
bool LoadModules()
{
    g_Binding.Hid = LoadLibraryA("hid.dll");
    g_Binding.ConfigManager = LoadLibraryA("cfgmgr32.dll");
    g_Binding.SetupApi = LoadLibraryA("setupapi.dll");
    return g_Binding.Hid && g_Binding.ConfigManager && g_Binding.SetupApi;
}

// Every pointer is fetched before any is tested, so one missing export fails the whole load
// instead of leaving a partial binding.
bool FetchFunctions()
{
    BoundFunctions& functions = g_Binding.Functions;
#define ZORBEL_FETCH(library, name) FetchFunction(functions.name, g_Binding.library, #name);
    ZORBEL_BOUND_HID_FUNCTIONS(ZORBEL_FETCH)
#undef ZORBEL_FETCH
    bool complete = true;
#define ZORBEL_TEST(library, name) complete = complete && functions.name != nullptr;
    ZORBEL_BOUND_HID_FUNCTIONS(ZORBEL_TEST)
#undef ZORBEL_TEST
    return complete;
}

void ReleaseModule(HMODULE& module)
{
    if (module)
        FreeLibrary(module);
    module = nullptr;
}

// Pointers are reset once the modules are freed, so no wrapper keeps an address into a freed
// module.
void Unbind()
{
    ReleaseModule(g_Binding.Hid);
    ReleaseModule(g_Binding.ConfigManager);
    ReleaseModule(g_Binding.SetupApi);
    g_Binding.Functions = BoundFunctions();
}

const BoundFunctions& Bound()
{
    return g_Binding.Functions;
}

// Arguments are passed by value in the order given; a null pointer yields failure without a call.
template <typename Function, typename Result, typename... Args>
Result CallOr(Function function, Result failure, Args... args)
{
    return function ? function(args...) : failure;
}

// The bound string functions take buffer and length last, after the device and, for the indexed
// one, the string index, so args go first.
template <typename Function, typename... Args>
BOOLEAN CallNarrowing(Function function, PVOID buffer, ULONG bufferLength, Args... args)
{
    if (!buffer || bufferLength == 0)
        return FALSE;
    // Cleared before the call, so every failing path, an unbound function included, leaves empty
    // text.
    static_cast<char*>(buffer)[0] = 0;
    if (!CallOr(function, BOOLEAN(FALSE), args..., buffer, bufferLength))
        return FALSE;
    NarrowHidString(buffer, bufferLength);
    return TRUE;
}

} // namespace

// Only the first take loads; later takes just count and return true. A failed first take goes
// through FreeHidLibraries, which drops the count from 1 to 0 and releases any loaded module, so
// the next take starts afresh.
bool LoadHidLibraries()
{
    ++g_Binding.References;
    if (g_Binding.References > 1)
        return true;
    if (!LoadModules() || !FetchFunctions()) {
        FreeHidLibraries();
        return false;
    }
    return true;
}

// A free with no take outstanding does nothing, so the count never wraps; only the free that
// reaches 0 unbinds.
void FreeHidLibraries()
{
    if (g_Binding.References == 0)
        return;
    --g_Binding.References;
    if (g_Binding.References > 0)
        return;
    Unbind();
}

// True when any module is held; a failed load releases all three, so outside LoadHidLibraries this
// means a complete binding.
bool IsHidLibrariesLoaded()
{
    return g_Binding.Hid || g_Binding.ConfigManager || g_Binding.SetupApi;
}

// Unit i's low byte moves from index 2i to i, never behind it, so nothing is overwritten before it
// is read. Example: 'A',0,'B',0,0,0 with length 6 gives 3 units; bytes 0 and 1 become 'A' and 'B',
// unit 2 is 0, byte 2 becomes 0: "AB". The terminator index is at most bufferLength/2, inside the
// buffer for any length of at least 1, which CallNarrowing checks.
void NarrowHidString(PVOID buffer, ULONG bufferLength)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    const ULONG units = bufferLength / 2;
    ULONG length = 0;
    while (length < units && bytes[2 * length] != 0) {
        bytes[length] = bytes[2 * length];
        ++length;
    }
    bytes[length] = 0;
}

BOOLEAN LibHidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes)
{
    return CallOr(Bound().HidD_GetAttributes, BOOLEAN(FALSE), device, attributes);
}

// With no result to fail with, an unbound call value-initializes the GUID instead.
void LibHidD_GetHidGuid(LPGUID guid)
{
    if (Bound().HidD_GetHidGuid)
        Bound().HidD_GetHidGuid(guid);
    else if (guid)
        *guid = GUID();
}

BOOLEAN LibHidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData)
{
    return CallOr(Bound().HidD_GetPreparsedData, BOOLEAN(FALSE), device, preparsedData);
}

NTSTATUS LibHidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS caps)
{
    return CallOr(Bound().HidP_GetCaps, UnboundHidPStatus, preparsedData, caps);
}

BOOLEAN LibHidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData)
{
    return CallOr(Bound().HidD_FreePreparsedData, BOOLEAN(FALSE), preparsedData);
}

BOOLEAN LibHidD_GetNumInputBuffers(HANDLE device, PULONG numberBuffers)
{
    return CallOr(Bound().HidD_GetNumInputBuffers, BOOLEAN(FALSE), device, numberBuffers);
}

BOOLEAN LibHidD_SetNumInputBuffers(HANDLE device, ULONG numberBuffers)
{
    return CallOr(Bound().HidD_SetNumInputBuffers, BOOLEAN(FALSE), device, numberBuffers);
}

BOOLEAN LibHidD_GetFeature(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    return CallOr(Bound().HidD_GetFeature, BOOLEAN(FALSE), device, buffer, bufferLength);
}

BOOLEAN LibHidD_SetFeature(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    return CallOr(Bound().HidD_SetFeature, BOOLEAN(FALSE), device, buffer, bufferLength);
}

BOOLEAN LibHidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    return CallNarrowing(Bound().HidD_GetManufacturerString, buffer, bufferLength, device);
}

BOOLEAN LibHidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    return CallNarrowing(Bound().HidD_GetSerialNumberString, buffer, bufferLength, device);
}

BOOLEAN LibHidD_GetIndexedString(HANDLE device, ULONG stringIndex, PVOID buffer, ULONG bufferLength)
{
    return CallNarrowing(Bound().HidD_GetIndexedString, buffer, bufferLength, device, stringIndex);
}

BOOLEAN LibHidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    return CallNarrowing(Bound().HidD_GetProductString, buffer, bufferLength, device);
}

CONFIGRET LibCM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags)
{
    return CallOr(Bound().CM_Locate_DevNodeA, UnboundConfigRet, devInst, deviceId, flags);
}

CONFIGRET LibCM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags)
{
    return CallOr(Bound().CM_Get_Child, UnboundConfigRet, child, devInst, flags);
}

CONFIGRET LibCM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags)
{
    return CallOr(Bound().CM_Get_Sibling, UnboundConfigRet, sibling, devInst, flags);
}

CONFIGRET LibCM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags)
{
    return CallOr(Bound().CM_Get_Parent, UnboundConfigRet, parent, devInst, flags);
}

// The GUID must be filled first because the class-list request selects interfaces of that class;
// the flags keep only interfaces of devices present now.
HDEVINFO OpenPresentHidInterfaces(GUID* hidGuid)
{
    LibHidD_GetHidGuid(hidGuid);
    return LibSetupDiGetClassDevsA(hidGuid, nullptr, nullptr,
                                   DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

// Example: for devnode D with parent P and grandparent G, the first request gives P and the second
// G; if the first fails the second is skipped. grandparent must not be null, since it is written
// on failure.
CONFIGRET CM_Get_Grandparent(PDEVINST grandparent, DEVINST devInst)
{
    DEVINST parent = 0;
    CONFIGRET result = LibCM_Get_Parent(&parent, devInst, 0);
    if (result == CR_SUCCESS)
        result = LibCM_Get_Parent(grandparent, parent, 0);
    if (result != CR_SUCCESS)
        *grandparent = 0;
    return result;
}

BOOL LibSetupDiOpenDeviceInterfaceA(HDEVINFO deviceInfoSet, PCSTR devicePath, DWORD openFlags,
                                    PSP_DEVICE_INTERFACE_DATA interfaceData)
{
    return CallOr(Bound().SetupDiOpenDeviceInterfaceA, BOOL(FALSE), deviceInfoSet, devicePath,
                  openFlags, interfaceData);
}

BOOL LibSetupDiGetDeviceInterfaceDetailA(HDEVINFO deviceInfoSet,
                                         PSP_DEVICE_INTERFACE_DATA interfaceData,
                                         PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                         DWORD detailSize, PDWORD requiredSize,
                                         PSP_DEVINFO_DATA devInfoData)
{
    return CallOr(Bound().SetupDiGetDeviceInterfaceDetailA, BOOL(FALSE), deviceInfoSet,
                  interfaceData, detail, detailSize, requiredSize, devInfoData);
}

// Unbound and failed requests both give INVALID_HANDLE_VALUE, so callers test one value.
HDEVINFO LibSetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags)
{
    return CallOr(Bound().SetupDiGetClassDevsA, HDEVINFO(INVALID_HANDLE_VALUE), classGuid,
                  enumerator, parent, flags);
}

BOOL LibSetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA devInfoData,
                                    const GUID* interfaceClassGuid, DWORD memberIndex,
                                    PSP_DEVICE_INTERFACE_DATA interfaceData)
{
    return CallOr(Bound().SetupDiEnumDeviceInterfaces, BOOL(FALSE), deviceInfoSet, devInfoData,
                  interfaceClassGuid, memberIndex, interfaceData);
}

BOOL LibSetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet)
{
    return CallOr(Bound().SetupDiDestroyDeviceInfoList, BOOL(FALSE), deviceInfoSet);
}
