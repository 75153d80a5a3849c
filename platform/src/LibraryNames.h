#pragma once

#include <string>

namespace Platform {

// Library names as LoadLibraryA matches them: case-insensitive, ".dll" optional.
class LibraryNames
{
public:
    // Lower case with ".dll" appended when the name has no extension.
    static std::string canonical(const std::string& name);
};

} // namespace Platform
