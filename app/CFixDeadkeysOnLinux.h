#pragma once

// Held by main for the whole run of the program. Dead keys need no help on
// this platform, so the object has neither data nor behaviour.
class CFixDeadkeysOnLinux
{
public:
    CFixDeadkeysOnLinux() = default;
    virtual ~CFixDeadkeysOnLinux();

    CFixDeadkeysOnLinux(const CFixDeadkeysOnLinux&) = delete;
    CFixDeadkeysOnLinux& operator=(const CFixDeadkeysOnLinux&) = delete;
};
