/*
 * Defines the out-of-line destructor of the empty dead-keys holder.
 */
#include "CFixDeadkeysOnLinux.h"

CFixDeadkeysOnLinux::~CFixDeadkeysOnLinux() = default;
