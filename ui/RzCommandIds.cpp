/*
 * Keeps one table that ties command numbers to menu texts, status tips, tool tips and keys, and
 * looks up its rows by number. MakeTable() builds it, first from a literal list and then with a
 * loop for the recent projects. RzCommandTable() holds the single lasting instance, and
 * RzFindCommandInfo() searches that instance and returns a pointer into it. The table is built on
 * first use and not changed afterwards, so references and pointers into it stay valid while the
 * program runs. A new command needs a number in RzCmd and a row here; with the number alone, the
 * lookup returns null.
 */
#include "RzCommandIds.h"

#include <algorithm>

namespace {

// Two rules hold across the rows. A command number appears once, because the lookup stops at the
// first match and would never reach a second row with the same number. A key sequence also appears
// once, because Qt treats a shortcut shared by two active actions as ambiguous and triggers
// neither. That is why NewProject, OpenProject and CheckDoubles name a key in their menu text but
// have an empty key list: Ctrl+N, Ctrl+O and Ctrl+D belong to FileNew, FileOpen and
// CheckDoublesKey.
std::vector<RzCommandInfo> MakeTable()
{
    using namespace RzCmd;
    // A row gives number, menu text, status tip, tool tip and keys, in the order of the struct's
    // fields. The status tip has two parts split by a line break, a sentence and then a short
    // caption. The key behind the tab in a menu text is only text; the last field holds the real
    // sequences, and the two must be kept in step by hand. Some commands list two: Ctrl+Break can
    // arrive as Key_Pause or Key_Cancel, and Return and the keypad's Enter are different keys to
    // Qt. KeypadModifier ties the branch commands to the plus and minus of the number pad.
    std::vector<RzCommandInfo> table = {
        {TipOfTheDay, "Ti&p of the Day...", "Shows a tip\nTip of the Day", "", {}},
        {ViewToolbar, "&Toolbar", "Shows or hides the toolbar\nToggle ToolBar", "", {}},
        {ViewStatusBar, "&Status Bar", "Shows or hides the status bar\nToggle StatusBar", "", {}},
        {UserProfile, "User Profile...", "Edits the user name and rights\nUser Profile", "", {}},
        {NewProject, "&New Project\tCtrl+N", "Creates a new project\nNew Project", "", {}},
        {OpenProject, "&Open Project\tCtrl+O", "Opens an existing project\nOpen Project", "", {}},
        {FileNew, "&New\tCtrl+N", "Creates a new project\nNew", "", {QKeySequence(Qt::CTRL | Qt::Key_N)}},
        {FileOpen, "&Open...\tCtrl+O", "Opens a project, or a file of the open project in its editor\nOpen", "",
         {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {FileClose, "&Close", "Closes the project\nClose", "", {}},
        {FileSave, "&Save\tCtrl+S", "Saves the project\nSave", "Save", {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {FileSaveAs, "Save &As...", "Saves the project under a new name\nSave As", "", {}},
        {PrintSetup, "P&rint Setup...", "Changes the printer and printing options\nPage Setup", "", {}},
        {Print, "&Print...\tCtrl+P", "Prints the active view\nPrint", "", {QKeySequence(Qt::CTRL | Qt::Key_P)}},
        {PrintPreview, "Print Pre&view", "Shows the active view's full pages\nPrint Preview", "", {}},
        {Exit, "E&xit", "Quits the application\nExit", "", {}},
        {HelpIndex, "&Index", "Lists the help topics\nHelp Index", "", {}},
        {Help, "&Help\tF1", "Explains the window that has the focus\nHelp", "", {QKeySequence(Qt::Key_F1)}},
        {ContextHelp, "What's &This?\tShift+F1",
         "Explains the next button, menu item or window clicked\nHelp on what is clicked", "",
         {QKeySequence(Qt::SHIFT | Qt::Key_F1)}},
        {HelpUsing, "&Using Help", "Shows how to use help\nHelp", "", {}},
        {About, "&About Rizuzida...", "Shows the program's version\nAbout", "", {}},
        {WindowCascade, "&Cascade", "Arranges the windows so that they overlap\nCascade Windows", "", {}},
        {WindowTile, "&Tile", "Arranges the windows side by side\nTile Windows", "", {}},
        {WindowNew, "&New Window", "Opens another window for the active document\nNew Window", "", {}},
        {WindowArrange, "&Arrange Icons", "Arranges the minimised windows along the bottom\nArrange Icons", "", {}},
        {WindowSplit, "S&plit", "Splits the active window into panes\nSplit", "", {}},
        {Build, "&Build", "Compiles what changed and links incrementally\nBuild", "", {}},
        {Rebuild, "&Rebuild", "Compiles and links everything\nRebuild", "", {}},
        {Link, "&Link", "Links every resource\nLink", "", {}},
        {Relink, "&Relink", "Deletes the archives and links everything again\nRelink", "", {}},
        {IncrementalLink, "I&ncremental Link", "Links what changed\nIncremental Link", "", {}},
        {Stop, "&Stop\tCtrl+Break", "Stops the running compile or link\nStop", "Stop",
         {QKeySequence(Qt::CTRL | Qt::Key_Pause), QKeySequence(Qt::CTRL | Qt::Key_Cancel)}},
        {GenerateHeaders, "&Generate Headers", "Generate resource ID header file\nGenerate Headers", "Generate Headers", {}},
        {Find, "&Find Resource...\tCtrl+F", "Finds a resource by name\nFind Resource", "",
         {QKeySequence(Qt::CTRL | Qt::Key_F)}},
        {CheckDoubles, "&Check for Doubles...\tCtrl+D", "Finds resources that share an ID\nCheck for Doubles", "", {}},
        {CheckDoublesKey, "&Check for Doubles...\tCtrl+D", "Finds resources that share an ID\nCheck for Doubles", "",
         {QKeySequence(Qt::CTRL | Qt::Key_D)}},
        {ClearLog, "C&lear Log\tCtrl+W", "Empties the message view\nClear Log", "", {QKeySequence(Qt::CTRL | Qt::Key_W)}},
        {ExpandAll, "Expand &All\tCtrl+A", "Opens every group and folder of the tree\nExpand All", "",
         {QKeySequence(Qt::CTRL | Qt::Key_A)}},
        {CopyIDName, "Copy &ID Name\tCtrl+Y", "Copies the selection's ID name to the clipboard\nCopy ID Name", "",
         {QKeySequence(Qt::CTRL | Qt::Key_Y)}},
        {ExpandBranch, "&Expand Branch\tCtrl+Num +", "Opens the selection and everything below it\nExpand Branch", "",
         {QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus))}},
        {CollapseBranch, "C&ollapse Branch\tCtrl+Num -", "Closes the selection and everything below it\nCollapse Branch",
         "", {QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus))}},
        {Verbose, "&Verbose", "Shows the command lines of the build and saves the project in the verbose form\nVerbose", "", {}},
        {Multithreaded, "&Multithreaded", "Compiles on worker threads\nMultithreaded", "", {}},
        {ProjectSettings, "Project &Settings", "Edits the directories, archives and programs\nProject Settings",
         "Project Settings", {}},
        {IncrCompileAlwaysLink, "Incr. Compile, &always Link\tF2",
         "Compiles what changed below the selection and links all of it\nIncremental Compile, always Link",
         "Incremental Compile, always Link", {QKeySequence(Qt::Key_F2)}},
        {IncrCompileAndLink, "&Incr. Compile and Link\tF3",
         "Compiles and links what changed below the selection\nIncremental Compile and Link",
         "Incremental Compile and Link", {QKeySequence(Qt::Key_F3)}},
        {CompileAndLink, "Compile &and Link\tF4", "Compiles and links the selection\nCompile and Link",
         "Compile and Link", {QKeySequence(Qt::Key_F4)}},
        {Compile, "&Compile", "Compiles the selection\nCompile", "Compile", {}},
        {Properties, "&Properties...", "Edits the selection's properties\nProperties", "Properties",
         {QKeySequence(Qt::CTRL | Qt::Key_Space)}},
        {NewFolder, "New &Folder", "Creates a folder below the selection\nNew Folder", "New Folder", {}},
        {NewFile, "&New File", "Creates a file below the selection\nNew File", "New File", {}},
        {NewFolders, "Many...", "Creates several numbered folders below the selection\nNew Folders", "", {}},
        {NewFiles, "Many...", "Adds several existing files below the selection\nNew Files", "", {}},
        {EditObject, "&Edit", "Edits the selection with its editor\nEdit", "", {}},
        {DeleteObject, "&Delete", "Removes the selection from the project\nDelete", "", {}},
        {NewGroup, "New &Group", "Creates a group below the selection\nNew Group", "", {}},
        {Preview, "Preview", "Previews the selection\nPreview", "", {}},
        {RecursiveFilter, "&Recursive Filter...",
         "Runs a program on every matching resource below the selection\nRecursive Filter", "", {}},
        {DeleteFile, "De&lete File", "Deletes the selection's file on disk\nDelete File", "", {}},
        {RemoveFile, "&Remove", "Moves the selection's file into the directory UNUSED beside it\nRemove", "", {}},
        {StartupResource, "Startup Resource", "Makes the selection the project's startup resource\nStartup Resource",
         "", {}},
        {EditUndo, "&Undo\tCtrl+Z", "Undoes the last edit\nUndo", "",
         {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}},
        {EditRedo, "&Redo\tCtrl+Shift+Z", "Redoes the edit undone last\nRedo", "",
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}},
        {EditCut, "Cu&t\tCtrl+X", "Cuts the selection and puts it on the clipboard\nCut", "",
         {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}},
        {EditCopy, "&Copy\tCtrl+C", "Copies the selection to the clipboard\nCopy", "",
         {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}},
        {EditPaste, "&Paste\tCtrl+V", "Inserts the clipboard's contents\nPaste", "",
         {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}},
        {ResourceCatalogs, "Resources...", "Shows the project's resource catalogs\nResource Catalogs", "", {}},
        {Server, "Server\tF5", "Launches the server\nLaunch", "Launch", {QKeySequence(Qt::Key_F5)}},
        {Client, "Client", "Launches the client\nClient", "", {}},
        {Monitor, "Monitor", "Launches the remote monitor\nMonitor", "", {}},
        {GeneratePreloads, "Generate Preloads",
         "Generates a list of Preload() calls at the current cursor position\nGenerate Preloads", "", {}},
        {ExpandMacros, "&Expand Macros", "Expands predefined macro strings\nExpand Macros", "", {}},
        {SelectFont, "&Font...", "Selects a display font\nSelect Font", "", {}},
        {SelectAll, "Select &All", "Selects the whole text\nSelect All", "", {}},
        {Replace, "&Replace...", "Finds a text and replaces it\nReplace", "", {}},
        {ExamineResource, "&Examine Resource", "Examines the resource\nExamine Resource", "",
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}},
        {NextPane, "Ne&xt Pane", "Switches to the next window pane\nNext Pane", "", {QKeySequence(Qt::Key_F6)}},
        {PreviousPane, "Pre&vious Pane", "Switches back to the previous window pane\nPrevious Pane", "",
         {QKeySequence(Qt::SHIFT | Qt::Key_F6)}},
        {ScriptOpen, "Open", "Opens the file named on this line\nOpen", "", {}},
        {CompileNow, "Compile &Now\tCtrl+F7", "Compiles the script and lists its errors\nCompile Now", "Compile Now",
         {QKeySequence(Qt::CTRL | Qt::Key_F7)}},
    };
    // Appends the recent-project rows behind the literal ones, numbered upwards from RecentFile1.
    // For i = 2 the number is 57616 + 2 = 57618 and the menu text is "&3", so the digit is also
    // the menu's access key. Four rows are made, 57616 to 57619, although the enum sets more
    // numbers aside; looking up 57620 therefore gives null. Showing more recent projects with
    // their own rows means raising this limit, and from the tenth on only the first digit would be
    // the access key.
    for (int i = 0; i < 4; ++i)
        table.push_back({RecentFile1 + i, QString("&%1").arg(i + 1), "Opens this project\nRecent File", "", {}});
    return table;
}

}  // namespace

// Returns a reference to the shared table, so callers can walk through the rows in menu-table
// order without building their own.
const std::vector<RzCommandInfo>& RzCommandTable()
{
    // A local static is built once, on the first call, even when several threads arrive together.
    // It also works for a caller that runs during the start-up of other static objects, where a
    // global table might not be built yet. It must stay const: adding a row later could move the
    // vector's storage and leave earlier pointers from RzFindCommandInfo() dangling.
    static const std::vector<RzCommandInfo> table = MakeTable();
    return table;
}

// Finds the row with a plain search from the front, so the order of the rows has no effect on the
// result. For 57603 it returns the row of FileSave; for 0, which no row uses, it returns null, and
// callers must test for that before they read a field.
const RzCommandInfo* RzFindCommandInfo(int id)
{
    const std::vector<RzCommandInfo>& table = RzCommandTable();
    auto it = std::find_if(table.begin(), table.end(), [id](const RzCommandInfo& info) { return info.id == id; });
    // The end is tested first because it must not be dereferenced. Otherwise the iterator is
    // turned into a plain pointer to the row inside the static table; the table keeps ownership,
    // so the caller neither deletes it nor needs to copy it.
    return it == table.end() ? nullptr : &*it;
}
