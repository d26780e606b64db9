// Explicit instantiation of the members that one source file defines.
//
// Each source file of the library defines some members of TavrinURLServices
// and lists them in a macro taking the string type; TAVRIN_FOR_EACH_STRING
// expands that list for both exported string types.
#pragma once

#include <string>

#include "OskUnicodeString.h"

#define TAVRIN_FOR_EACH_STRING(MEMBERS) \
    MEMBERS(std::string)                \
    MEMBERS(OskUnicodeString)
