// The compile and link driver of the project document, the archive set and
// the launch commands.
#include "Diskarch/QelDiskArchive.h"
#include "Extprog/CompileOrder.h"
#include "Extprog/BuildLog.h"
#include "Extprog/FileOps.h"
#include "Extprog/CommandLine.h"
#include "Extprog/LaunchProgram.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "Tavdoc/CompileCacheSession.h"
#include "Tavdoc/ProjectDoc.h"
#include "ResManag/QelResourceManager.h"
#include "TavApi.h"
#include "TavArchiveException.h"
#include "TavFormat.h"
#include "TavUserInterface.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace {

// While this is empty, LinkRoot calls the root's own Link. The whole-project commands all link
// through LinkRoot, so an installed function replaces the link for each of them; CompileAndLink
// links a single object and does not pass through here.
CProjectLinkFunction g_Link;

enumOK LinkRoot(CDObRoot& root, CCompileInfo& info, int relink)
{
    return g_Link ? g_Link(root, info, relink) : root.Link(info, relink);
}

// lstat does not follow a symbolic link, so a link whose target is missing still counts as
// existing. DiskArchiveOpen relies on this: it does not offer to create an archive where such a
// link already has the name.
bool PathExists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Counts the file objects of a subtree by recursion, `node` included. Other nodes add nothing
// themselves, but their children are still visited: a folder with two files and a subfolder
// holding one more gives 3.
int CountFiles(const CDOb* node)
{
    int count = node->IsFile() ? 1 : 0;
    for (const CDOb* child : node->GetChildList())
        count += CountFiles(child);
    return count;
}

// Rescans the registrations before a whole-project link. A project whose files
// registered nothing would be linked into empty archives: that is refused and
// the archives stay as they are.
bool RescanForLink(CDObRoot& root)
{
    root.RescanAllResources();
    const int files = CountFiles(&root);
    // A project without any file objects passes, since it has nothing that could have been
    // registered. With 37 files and no link resource the link is refused, while a single
    // registered resource is enough to go on.
    if (files == 0 || root.GetLinkResources().GetCount() > 0)
        return true;
    TavAppendMessage(TavFormat("   Error: none of the project's %d resources is registered for linking - "
                               "the archives are left as they are\n",
                               files));
    return false;
}

// Links the whole project; the failures the link counted, or -1 when the
// linker gave up with an exception (after its message).
int LinkWholeProject(CDObRoot& root, int relink, int rebuild = 1)
{
    // `rebuild` goes into the info and `relink` to the linker: OnProjectLink uses relink 0 with
    // the default rebuild 1, the incremental link uses 0 and 0, and OnProjectRelink uses 1 and 1.
    // A link that returns an error adds 1 to the counted failures, so the result is 0 only when
    // nothing failed.
    CCompileInfo info;
    info.SetRebuild(rebuild);
    enumOK linked;
    try {
        linked = LinkRoot(root, info, relink);
    } catch (...) {
        TavAppendMessage("   link error - aborting\n");
        // Kept apart from a failure count because the callers then clear the flag themselves and
        // skip EndCommand: the message above already closes the output, and "...done." must not
        // follow it.
        return -1;
    }
    return info.GetFailures() + (linked != TAV_SUCCESS ? 1 : 0);
}

}  // namespace

void SetProjectLinkSeam(CProjectLinkFunction link)
{
    // Passing an empty function puts the root's own link back.
    g_Link = std::move(link);
}

bool CProjectDoc::BeginCommand()
{
    int expected = 0;
    // Testing and setting the flag is one atomic step, so of two commands that start together only
    // one gets through. After true, the caller must clear the flag on each way out, through
    // EndCommand or SetCompiling(0); after false it must not touch it, because the flag belongs to
    // the other command.
    if (!m_Compiling.compare_exchange_strong(expected, 1))
        return false;
    // Jobs of an earlier command that was stopped end first; what they
    // report belongs to it, not to this one.
    m_Counters.WaitUntilDone();
    TavDrainAsyncMessages();
    // The returned list is discarded; left in the counters, JoinCompilations would add those old
    // failures to the new command.
    m_Counters.TakeFailedJobs();
    return true;
}

// The wait comes first because a job that is still running may yet fail and would be missing from
// the list taken here. Jobs carry an ID and a name but no object, so the object is looked up in
// the root; if there is none, the failure is recorded by ID and name and still counts.
void CProjectDoc::JoinCompilations(CCompileInfo& info)
{
    WaitForCompilations();
    for (const CFailedJob& job : m_Counters.TakeFailedJobs()) {
        CObjectID* record = m_pRoot != nullptr ? m_pRoot->RetrieveResource(static_cast<unsigned>(job.m_ResourceID))
                                               : nullptr;
        if (record != nullptr && record->m_pObject != nullptr)
            DObCompileFailed(info, record->m_pObject);
        else
            info.ResourceFailed(static_cast<unsigned>(job.m_ResourceID), job.m_ResourceName);
    }
}

void CProjectDoc::ReportFailedResources(const CCompileInfo& info)
{
    std::vector<std::string> failed = info.GetFailedResources();
    if (failed.empty())
        return;
    std::string names;
    for (const std::string& name : failed)
        names += (names.empty() ? "" : ", ") + name;
    // The total shown is never below the number of failures: with three failed resources and only
    // two counted, std::max makes it "3 of 3" and not "3 of 2".
    TavAppendMessage(TavFormat("%d of %d resources failed: %s\n", static_cast<int>(failed.size()),
                               std::max(info.GetResourceCount(), static_cast<int>(failed.size())), names.c_str()));
}

// A flag that is already clear means the command was stopped, and the result is then a failure
// even with a count of 0. Otherwise the flag is released here and `failures` alone decides.
enumOK CProjectDoc::EndCommand(int failures)
{
    if (IsCompiling()) {
        SetCompiling(0);
        TavAppendMessage("...done.\n");
        return failures > 0 ? TAV_FAILURE : TAV_SUCCESS;
    }
    TavAppendMessage("...interrupted.\n");
    return TAV_FAILURE;
}

// The wait is shown on the status line: the message view reads the same
// whether the jobs ran inline or on workers.
void CProjectDoc::WaitForCompilations()
{
    // With no job pending the status line is left alone, but messages that finished jobs have
    // queued still need to be shown.
    if (CompilationsDone()) {
        TavDrainAsyncMessages();
        return;
    }
    TavGetUserInterface().SetStatusText("Waiting for compilations to complete...");
    // The condition decides when the wait is over; a slice of 50 ms that runs out merely leads to
    // another round. The compiling flag is not read here, so a stop does not end the loop while
    // jobs are pending.
    while (!CompilationsDone())
        m_Counters.WaitWhilePendingAtLeast(1, std::chrono::milliseconds(50));
    TavDrainAsyncMessages();
}

// Nothing is cut off at this point. The running command finds the flag clear at its next test and
// reports the interruption itself.
void CProjectDoc::OnProjectStop()
{
    if (IsCompiling())
        SetCompiling(0);
}

// Compiles one object without linking. The opening test is a quick refusal; BeginCommand makes the
// binding one, and when it fails the lock has to be given back. On the other paths the flag is
// cleared before the lock is released.
enumOK CProjectDoc::Compile(CDOb* object)
{
    if (object == nullptr || IsCompiling() || IsDocumentLocked())
        return TAV_FAILURE;
    if (!DocumentLock(1))
        return TAV_FAILURE;
    if (!BeginCommand()) {
        DocumentUnlock();
        return TAV_FAILURE;
    }
    TavSetMessage("Compiling...\n");
    CCompileCacheSession cache(CCompileCacheChoice(), *m_pRoot, GetPathName());
    CCompileInfo info;
    info.SetRebuild(1);
    try {
        CDirectoryScope directories;
        CBuildLogScope records;
        // A failure returned by the walk is entered in `info`, and JoinCompilations later adds
        // those from the workers, so a single count decides the result.
        if (object->Compile(info) != TAV_SUCCESS)
            DObCompileFailed(info, object);
        CompileOrderWalkEnded();
    } catch (...) {
        // The walk ended early: a cancel of the progress or an error object.
        CompileOrderWalkEnded();
        TavAppendMessage("...interrupted.\n");
        // An exception that left this method would keep both the flag and the lock set, and later
        // commands would be refused. For that reason everything is caught and both are released
        // here.
        SetCompiling(0);
        DocumentUnlock();
        return TAV_FAILURE;
    }
    // The command is over when its compiles are: their failures are its own.
    JoinCompilations(info);
    cache.End();
    ReportFailedResources(info);
    enumOK result = EndCommand(info.GetFailures());
    DocumentUnlock();
    return result;
}

// Compile and link have rebuild flags of their own, so `info` is switched from rebuildCompile to
// rebuildLink between the two steps. The link is the object's own LinkIncremental, not the
// whole-project link.
enumOK CProjectDoc::CompileAndLink(CDOb* object, int rebuildCompile, int rebuildLink)
{
    if (object == nullptr || IsCompiling() || IsDocumentLocked())
        return TAV_FAILURE;
    if (!DocumentLock(0))
        return TAV_FAILURE;
    if (!BeginCommand()) {
        DocumentUnlock();
        return TAV_FAILURE;
    }
    const char* how = rebuildCompile ? "non-incrementally" : "incrementally";
    TavSetMessage(TavFormat("Compiling %s...\n", how));
    CCompileCacheSession cache(CCompileCacheChoice(), *m_pRoot, GetPathName());
    CCompileInfo info;
    info.SetRebuild(rebuildCompile);
    enumOK linked = TAV_SUCCESS;
    // Filled only for an incremental compile, and declared outside the try block so that it
    // outlives the walk and is still there during the link.
    std::optional<CCurrentBinaries> current;
    if (!rebuildCompile)
        current.emplace();
    try {
        info.Descend(2, "Compiling...");
        {
            CDirectoryScope directories;
            CBuildLogScope records;
            if (object->Compile(info) != TAV_SUCCESS)
                DObCompileFailed(info, object);
        }
        // If the link below throws, the handler calls this once more, so the function has to bear
        // a second call after the same walk.
        CompileOrderWalkEnded();
        // A stop during the walk skips both the join and the link. Jobs that are still running are
        // then waited for by the next BeginCommand, by OnCloseDocument or by the destructor.
        // Without a stop, the join precedes the link so that the link meets finished jobs and
        // their failures are already counted.
        if (IsCompiling()) {
            JoinCompilations(info);
            TavAppendMessage(TavFormat("Linking %s...\n", how));
            info.SetRebuild(rebuildLink);
            info.SetTitle("Linking...");
            linked = object->LinkIncremental(info, 1);
        }
    } catch (...) {
        CompileOrderWalkEnded();
        TavAppendMessage("...interrupted.\n");
        SetCompiling(0);
        DocumentUnlock();
        return TAV_FAILURE;
    }
    cache.End();
    ReportFailedResources(info);
    // Two failed resources and a failed link make 3. The count matters only if the flag is still
    // set below; after a stop `result` keeps its initial TAV_FAILURE.
    int failures = info.GetFailures() + (linked != TAV_SUCCESS ? 1 : 0);
    enumOK result = TAV_FAILURE;
    if (IsCompiling()) {
        TavAppendMessage("...done.\n");
        result = failures > 0 ? TAV_FAILURE : TAV_SUCCESS;
    } else {
        TavAppendMessage("...interrupted.\n");
    }
    SetCompiling(0);
    DocumentUnlock();
    return result;
}

// Build (incremental) and Rebuild differ only in the rebuild flag, the first
// message lines and the progress title of the link step.
enumOK CProjectDoc::CompileAndLinkProject(int rebuild)
{
    // BeginCommand is tested last, so a missing root returns without the flag having been set.
    if (m_pRoot == nullptr || !BeginCommand())
        return TAV_FAILURE;
    // The desktop's builds meet the compile cache as the command line's do.
    CCompileCacheSession cache(CCompileCacheChoice(), *m_pRoot, GetPathName());
    CCompileInfo info;
    enumOK linked = TAV_SUCCESS;
    // The incremental link takes the times of the binaries that the walk found
    // current.
    std::optional<CCurrentBinaries> current;
    if (!rebuild)
        current.emplace();
    try {
        info.Descend(2, "Compiling...");
        if (rebuild) {
            TavSetMessage("Compiling...\n");
        } else {
            TavSetMessage("Performing incremental build:\n");
            TavAppendMessage("Compiling...\n");
        }
        info.SetRebuild(rebuild);
        CDirectoryScope directories;
        CBuildLogScope records;
        if (m_pRoot->Compile(info) != TAV_SUCCESS)
            DObCompileFailed(info, m_pRoot);
        CompileOrderWalkEnded();
    } catch (...) {
        CompileOrderWalkEnded();
        SetCompiling(0);
        TavAppendMessage("...interrupted.\n");
        return TAV_FAILURE;
    }
    // After a stop the link is skipped, and EndCommand further down reports the interruption
    // because it finds the flag clear.
    if (IsCompiling()) {
        JoinCompilations(info);
        info.SetTitle(rebuild ? "Compiling..." : "Linking...");
        info.SetRebuild(rebuild);
        try {
            // The relink argument is 0 for Rebuild too; the two commands differ in the rebuild
            // flag set in `info`. In this class only OnProjectRelink passes 1.
            linked = LinkRoot(*m_pRoot, info, 0);
        } catch (...) {
            TavAppendMessage("   link error - aborting\n");
            // This return bypasses EndCommand, so the flag has to be cleared here.
            SetCompiling(0);
            return TAV_FAILURE;
        }
    }
    cache.End();
    ReportFailedResources(info);
    // The comparison adds 1 for a failed link, so a link error makes the command fail even when no
    // resource was counted as failed.
    enumOK result = EndCommand(info.GetFailures() + (linked != TAV_SUCCESS));
    info.Ascend();
    return result;
}

enumOK CProjectDoc::OnProjectBuild()
{
    return CompileAndLinkProject(0);
}

enumOK CProjectDoc::OnProjectRebuild()
{
    return CompileAndLinkProject(1);
}

enumOK CProjectDoc::OnProjectLink()
{
    if (m_pRoot == nullptr || !BeginCommand())
        return TAV_FAILURE;
    // A refused rescan counts as one failure and goes through EndCommand, which also releases the
    // flag that BeginCommand set.
    if (!RescanForLink(*m_pRoot))
        return EndCommand(1);
    TavSetMessage("");
    const int failures = LinkWholeProject(*m_pRoot, 0);
    if (failures < 0) {
        SetCompiling(0);
        return TAV_FAILURE;
    }
    return EndCommand(failures);
}

enumOK CProjectDoc::OnProjectLinkIncremental()
{
    if (m_pRoot == nullptr || !BeginCommand())
        return TAV_FAILURE;
    if (!RescanForLink(*m_pRoot))
        return EndCommand(1);
    TavSetMessage("");
    const int failures = LinkWholeProject(*m_pRoot, 0, 0);
    if (failures < 0) {
        SetCompiling(0);
        return TAV_FAILURE;
    }
    return EndCommand(failures);
}

enumOK CProjectDoc::OnProjectRelink()
{
    // The flag is read before the question so that a busy project is refused without asking.
    // BeginCommand waits for the answer: a No leaves no flag to clear, and a command that began
    // while the box was open still causes a refusal.
    if (m_pRoot == nullptr || IsCompiling())
        return TAV_FAILURE;
    if (TavMessageBox("This will delete all current archive files and perform a complete relink. Are you sure?",
                      TavButtons::YesNo, TavIcon::Question, "Rizuzida", TavAnswer::No) != TavAnswer::Yes)
        return TAV_FAILURE;
    if (!BeginCommand())
        return TAV_FAILURE;
    TavSetMessage("");
    if (!RescanForLink(*m_pRoot))
        return EndCommand(1);
    const int failures = LinkWholeProject(*m_pRoot, 1);
    if (failures < 0) {
        SetCompiling(0);
        return TAV_FAILURE;
    }
    return EndCommand(failures);
}

// ------------------------------------------------------------ outside programs

std::string CProjectDoc::GetServerCommandLine() const
{
    if (m_pRoot == nullptr)
        return std::string();
    // With the program srv, the settings file a.ini and the options -p 1, the line is: srv -ini
    // "a.ini" -p 1. Without a settings file the quoted path of the first archive takes its place,
    // and without either the options follow the program directly. The quotes are there because
    // LaunchServer splits this line into words again.
    std::string line = m_pRoot->m_ServerExecutable + " ";
    if (!m_pRoot->m_ServerIniFile.empty()) {
        line += TavFormat("-ini \"%s\" ", m_pRoot->m_ServerIniFile.c_str());
    } else if (!m_pRoot->m_Archives[0].m_Name.empty()) {
        // The first archive where the linker writes it (GetCompleteArchiveName),
        // a relative target directory taken in the project's folder.
        line += TavFormat("\"%s\" ", m_pRoot->GetArchivePaths(GetProjectFolder()).front().c_str());
    }
    line += m_pRoot->m_ServerArgs;
    return line;
}

std::string CProjectDoc::GetProjectFolder() const
{
    std::error_code ec;
    // For demo/game.prj opened from /home/u the result is /home/u/demo. A project without a path
    // gives the current directory itself, so parent_path is not applied in that case; normalising
    // then removes the "." at the end.
    std::filesystem::path path = std::filesystem::absolute(GetPathName().empty() ? "." : GetPathName(), ec);
    return (GetPathName().empty() ? path : path.parent_path()).lexically_normal().string();
}

enumOK CProjectDoc::LaunchServer(CGameRelay relay, CGameStart* start)
{
    if (m_pRoot == nullptr)
        return TAV_FAILURE;
    std::vector<std::string> args = SplitCommandLine(GetServerCommandLine());
    // When the split yields no words, the program's name is added as it stands, so LaunchGame is
    // always handed a first word.
    if (args.empty())
        args.push_back(m_pRoot->m_ServerExecutable);
    return LaunchGame(std::move(args), GetProjectFolder(), relay, start);
}

enumOK CProjectDoc::OnToolsLaunchServer()
{
    CGameStart start;
    if (LaunchServer(CGameRelay::MessageView, &start) != TAV_SUCCESS)
        return TAV_FAILURE;
    // A server that ends at once with status 0 counts as a success, as does one that keeps
    // running.
    if (start.m_EndedAtOnce && start.m_Status != 0) {
        TavAppendMessage(TavFormat("The game ended at once with status %d: %s\n", start.m_Status,
                                   start.m_LastMessage.c_str()));
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

enumOK CProjectDoc::OnLaunchMonitor()
{
    if (m_pRoot == nullptr)
        return TAV_FAILURE;
    return LaunchProgram(m_pRoot->m_MonitorExecutable, m_pRoot->m_MonitorExecutable, 1, 0);
}

// ------------------------------------------------------------ archive set

void CProjectDoc::RefreshArchiveView()
{
    if (m_pArchiveView != nullptr)
        m_pArchiveView->Refresh();
}

namespace {

// Prints one archive and adds it to the totals, which have 64 bits because several 32-bit sizes
// can exceed 4 GB together. 500 entries with 2500000 bytes print as 2.500 MB (5.0 kB/entry). An
// archive without entries takes the other branch, which avoids a division by zero. `index` counts
// from 0, the text from 1.
void ReportOpenArchive(int index, uint32_t id, uint64_t* totalEntries, uint64_t* totalBytes)
{
    uint32_t entries = 0, bytes = 0;
    global_pDiskArchive->GetArchiveInfo(id, &entries, &bytes);
    *totalEntries += entries;
    *totalBytes += bytes;
    if (entries > 0)
        TavAppendMessage(TavFormat("   Archive %d: %d entries, %2.3lf MB (%3.1lf kB/entry)\n", index + 1,
                                   static_cast<int>(entries), bytes / 1000000.0,
                                   static_cast<double>(bytes) / entries / 1000.0));
    else
        TavAppendMessage(TavFormat("   Archive %d: no entries\n", index + 1));
}

// Both callers put each archive slot into exactly one of the three counts, so opened, failed and
// unused add up to CDObRoot::archiveCount.
void ReportArchiveTotals(uint64_t totalEntries, uint64_t totalBytes, int opened, int failed, int unused)
{
    TavAppendMessage(TavFormat("   Total: %d entries, %2.3lf MB (%3.1lf kB/entry)\n", static_cast<int>(totalEntries),
                               totalBytes / 1000000.0,
                               totalEntries > 0 ? static_cast<double>(totalBytes) / totalEntries / 1000.0 : 0.0));
    TavAppendMessage(TavFormat("...%d archives opened (%d failed, %d unused)\n", opened, failed, unused));
}

}  // namespace

enumOK CProjectDoc::DiskArchiveOpen()
{
    // Both globals are created on first use and kept for later calls, until the project's
    // destructor deletes them. They are set up before the tests below, so they exist even when the
    // opening itself is refused.
    if (global_pDiskArchive == nullptr)
        global_pDiskArchive = new QelDiskArchive;
    if (global_pResourceManager == nullptr)
        global_pResourceManager = new QelResourceManager;
    if (!global_pResourceManager->IsInitialised())
        global_pResourceManager->Initialise();
    m_ArchiveOpenFailures = 0;
    if (m_pRoot == nullptr)
        return TAV_FAILURE;
    if (m_pRoot->m_TargetDir.empty()) {
        // Without a target directory no named archive can be opened, so each one counts as failed;
        // slots without a name do not.
        for (int i = 0; i < CDObRoot::archiveCount; ++i)
            m_ArchiveOpenFailures += m_pRoot->GetArchiveName(i).empty() ? 0 : 1;
        TavAppendMessage("  Error: cannot open disk archives, target directory is not set.\n"
                         "         (choose \"Project Settings\" from the root object's context menu.)\n");
        RefreshArchiveView();
        return TAV_FAILURE;
    }
    // Opening again must not open the same files twice in the chain.
    global_pDiskArchive->Close(0);
    TavAppendMessage(TavFormat("\nOpening %d archives...\n", CDObRoot::archiveCount));
    int opened = 0, failed = 0, unused = 0;
    uint64_t totalEntries = 0, totalBytes = 0;
    for (int i = 0; i < CDObRoot::archiveCount; ++i) {
        std::string name = m_pRoot->GetCompleteArchiveName(i);
        if (name.empty()) {
            ++unused;
            continue;
        }
        // An `id` of 0 means "not open" from here on. A drive-letter path gets it without an
        // attempt to open, and the next test keeps such a path from being created as well.
        uint32_t id = TavIsDriveLetterPath(name) ? 0 : global_pDiskArchive->Open(name, DISKARCHIVE_FLAG_READWRITE);
        // Only a file that really is missing may be created; an archive that
        // exists but cannot be opened is reported and left as it is.
        if (id == 0 && !TavIsDriveLetterPath(name) && !PathExists(name)) {
            TavAnswer answer = TavMessageBox(
                TavFormat("Archive %d ('%s') does not exist. Do you want to create it?", i + 1, name.c_str()),
                TavButtons::YesNo, TavIcon::Question, "Archive unavailable", TavAnswer::Yes);
            if (answer == TavAnswer::Yes) {
                std::string error;
                // If the creation fails, `id` stays 0 and the common path below reports and counts
                // the archive like any other that did not open.
                if (QelCreateEmptyDiskArchive(name, &error) == TAV_SUCCESS)
                    id = global_pDiskArchive->Open(name, DISKARCHIVE_FLAG_READWRITE);
                else
                    TavAppendMessage(TavFormat("   Cannot create archive %d ('%s'): %s\n", i + 1, name.c_str(),
                                               error.c_str()));
            }
        }
        // Stored even when it is 0, so no ID of an earlier opening stays behind in the root and
        // ReportOpenArchives sees that the archive is not open.
        m_pRoot->SetArchiveID(i, id);
        if (id == 0) {
            TavAppendMessage(TavFormat("Error opening archive %d ('%s')\n", i + 1, name.c_str()));
            ++failed;
            continue;
        }
        ++opened;
        ReportOpenArchive(i, id, &totalEntries, &totalBytes);
    }
    ReportArchiveTotals(totalEntries, totalBytes, opened, failed, unused);
    m_ArchiveOpenFailures = failed;
    if (opened > 0)
        global_pDiskArchive->SetStartupID(m_pRoot->GetStartupID(), 0);
    global_pResourceManager->SetDiskArchive(global_pDiskArchive);
    RefreshArchiveView();
    // Success means that the set was gone through, not that each archive opened;
    // m_ArchiveOpenFailures carries the number that did not.
    return TAV_SUCCESS;
}

bool CProjectDoc::ReportOpenArchives()
{
    // The checks and the first loop print nothing, so a false result leaves the message view
    // untouched and ReopenDiskArchives can write its own report without a half-finished one above
    // it.
    if (global_pDiskArchive == nullptr || global_pResourceManager == nullptr || m_pRoot == nullptr ||
        m_pRoot->m_TargetDir.empty() || m_ArchiveOpenFailures != 0)
        return false;
    int opened = 0, unused = 0;
    for (int i = 0; i < CDObRoot::archiveCount; ++i) {
        if (m_pRoot->GetCompleteArchiveName(i).empty())
            ++unused;
        else if (m_pRoot->GetArchiveID(i) == 0 || !global_pDiskArchive->IsOpen(m_pRoot->GetArchiveID(i)))
            return false;
        else
            ++opened;
    }
    TavAppendMessage(TavFormat("\nOpening %d archives...\n", CDObRoot::archiveCount));
    uint64_t totalEntries = 0, totalBytes = 0;
    for (int i = 0; i < CDObRoot::archiveCount; ++i)
        if (!m_pRoot->GetCompleteArchiveName(i).empty())
            ReportOpenArchive(i, m_pRoot->GetArchiveID(i), &totalEntries, &totalBytes);
    ReportArchiveTotals(totalEntries, totalBytes, opened, 0, unused);
    RefreshArchiveView();
    return true;
}

void CProjectDoc::ReportUnchangedDiskArchives()
{
    // Reopening is the fallback; when the set is already open as named, the report alone gives the
    // same lines without closing anything.
    if (!ReportOpenArchives())
        ReopenDiskArchives();
}

enumOK CProjectDoc::DiskArchiveClose()
{
    // Close leaves the object allocated, so DiskArchiveOpen can use it again and the pointer held
    // by the resource manager stays valid.
    if (global_pDiskArchive != nullptr)
        global_pDiskArchive->Close(0);
    RefreshArchiveView();
    return TAV_SUCCESS;
}

void CProjectDoc::CloseDiskArchives()
{
    DiskArchiveClose();
}

void CProjectDoc::ReopenDiskArchives()
{
    DiskArchiveClose();
    DiskArchiveOpen();
}

void CProjectDoc::WriteStartupIDToArchives(unsigned id)
{
    if (global_pDiskArchive == nullptr || !global_pDiskArchive->IsOpen(0))
        return;
    // The ID has to be set before the write-back, or the archives would be written with the old
    // one. With no archive open the call does nothing, and the next DiskArchiveOpen takes the ID
    // from the root.
    global_pDiskArchive->SetStartupID(id, 0);
    global_pDiskArchive->WriteBack(0);
}

int CProjectDoc::HasOpenDiskArchives()
{
    return global_pDiskArchive != nullptr && global_pDiskArchive->IsOpen(0) ? 1 : 0;
}

namespace {
CProjectEditorFunction g_OpenEditor;
}

void SetProjectEditorSeam(CProjectEditorFunction open)
{
    g_OpenEditor = std::move(open);
}

enumOK CProjectDoc::OpenDocumentFile(const std::string& absolutePath, unsigned id)
{
    // An empty std::function throws when it is called, so without an installed editor the failure
    // is returned instead.
    return g_OpenEditor ? g_OpenEditor(absolutePath, id) : TAV_FAILURE;
}
