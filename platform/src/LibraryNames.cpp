/*
 * Normalises library names for matching, e.g. "HID" to "hid.dll" and "Setupapi.DLL" to
 * "setupapi.dll".
 */
#include "LibraryNames.h"

#include <cctype>

namespace Platform {

std::string LibraryNames::canonical(const std::string& name)
{
    std::string result;
    result.reserve(name.size() + 4);
    for (char c : name)
        result.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    if (result.find('.') == std::string::npos)
        result += ".dll";
    return result;
}

} // namespace Platform
