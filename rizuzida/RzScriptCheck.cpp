/*
 * Reports script lines that use an ID name, as text or as JSON, and decides whether an edit that
 * would orphan such lines may go on.
 */
#include "RzScriptCheck.h"

#include "RzCommand.h"
#include "RzJson.h"

#include <cstdio>

void RzPrintUnknownIDNames(const std::vector<CScriptReference>& unknown)
{
    for (const CScriptReference& reference : unknown)
        std::printf("%s: no resource has this ID name\n", FormatScriptReference(reference).c_str());
}

void RzWriteUnknownIDNames(RzJsonWriter& json, const std::vector<CScriptReference>& unknown)
{
    // The key is written even for an empty list, which gives an empty array.
    json.Key("unknownIdNames").BeginArray();
    for (const CScriptReference& reference : unknown)
        json.BeginObject()
            .Field("file", reference.m_File)
            .Field("line", reference.m_Line)
            .Field("idName", reference.m_IDName)
            .EndObject();
    json.EndArray();
}

int RzRefuseOrphaning(const std::vector<CScriptReference>& uses, const std::string& what, bool force)
{
    if (uses.empty())
        return RZ_EXIT_OK;
    // Output already buffered for standard output goes first, so that it stays ahead of the error
    // lines when both reach one terminal.
    std::fflush(stdout);
    for (const CScriptReference& reference : uses)
        std::fprintf(stderr, "%s\n", FormatScriptReference(reference).c_str());
    const std::string lines = uses.size() == 1 ? "the script line above uses" : "the script lines above use";
    if (force) {
        std::fprintf(stderr, "rizuzida: %s: %s it; the build fails there until they are changed\n", what.c_str(),
                     lines.c_str());
        return RZ_EXIT_OK;
    }
    // Without force the caller must stop on this status before it changes anything.
    return RzFail(what + ": " + lines + " it; nothing was changed (--force does it anyway)");
}
