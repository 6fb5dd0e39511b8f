/*
 * Gives each archive failure cause a fixed English text; these are literals, so what() allocates
 * nothing and cannot throw, and an unlisted cause reads like generic.
 */
#include "TavArchiveException.h"

const char* CArchiveException::what() const noexcept
{
    switch (m_cause) {
    case none: return "archive operation aborted";
    case generic: return "archive error";
    case readOnly: return "archive is read-only";
    case endOfFile: return "unexpected end of file";
    case writeOnly: return "archive is write-only";
    case badIndex: return "bad serialization mark";
    case badClass: return "bad format or unknown class";
    case badSchema: return "bad schema";
    default: return "archive error";
    }
}
