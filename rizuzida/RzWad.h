// What the wad subcommands share: their rows in the command's table, the
// options taken out of their arguments, resource IDs by number or ID name,
// and the archive a subcommand works on.
#pragma once

#include "RzProject.h"
#include "TavFileLock.h"

#include <cstdint>
#include <string>
#include <vector>

class CArchiveEditor;

struct RzWadSubcommand {
    const char* name;
    const char* synopsis;  // the arguments, for the usage text
    const char* summary;
    size_t minArgs, maxArgs;
    int (*run)(RzContext& context, std::vector<std::string>& args);
};

// The rows of the inspection and of the maintenance subcommands, in the order
// of the usage text.
const std::vector<RzWadSubcommand>& RzWadInspectionCommands();
const std::vector<RzWadSubcommand>& RzWadMaintenanceCommands();

// The options of the subcommands, taken out of the arguments before a row runs.
struct RzWadOptions {
    std::string project;
    std::string output;
    std::string sort;
    bool reverse = false;
    bool raw = false;
    bool json = false;
};
const RzWadOptions& RzWadOptionsGiven();

// A resource ID: decimal, or hexadecimal with a 0x or $ prefix.
bool RzParseResourceID(const std::string& text, uint32_t* id);
// The ID above 0 that `text` names: a number, or an ID name (any case) of
// the resources of `projectRoot` when there is one; false after a message.
bool RzResolveResourceID(const std::string& text, CDObRoot* projectRoot, uint32_t* id);

// The archive of a subcommand as TARGET names it: an archive file, or with
// --project the project's archive by number (1 to 8), name or file.
class RzWadTarget {
public:
    explicit RzWadTarget(RzContext& context) : m_Session(context) {}

    // Loads the project (archives-only) or sets up the archive file and finds
    // the archive, leaving the archives closed; false after a message.
    bool Find(const std::string& target);
    // Find, then the archives opened; false after a message. A subcommand
    // that writes the archive names its `activity` ("compressed") and holds
    // the archive's lock from before it opens until it ends.
    bool Start(const std::string& target, const char* activity = nullptr);
    // Start for a subcommand that changes the archive in place or rewrites
    // it from its contents: refuses a damaged archive, which stays as it is.
    bool StartChange(const std::string& target, const char* activity);
    // Find, then the archive's lock taken; the archives stay closed.
    bool FindLocked(const std::string& target, const char* activity);
    // The archive must be open; false after a message.
    bool RequireOpen();
    // The ID that `text` names: a number, or with --project an ID name of
    // the project's resources (any case); false after a message.
    bool ResolveID(const std::string& text, uint32_t* id);
    // The editor's row of the entry that `text` names; false after a message.
    bool FindRow(CArchiveEditor& editor, const std::string& text, size_t* row);

    CDObRoot* Root() const { return m_Session.Root(); }
    int Index() const { return m_Index; }
    // The archive's file.
    std::string File() const;

private:
    RzSession m_Session;
    int m_Index = 0;
    CTavFileLock m_Lock;
};
