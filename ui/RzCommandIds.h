// The command numbers of the menus, toolbars and accelerators, with their
// menu texts, status tips and keys.
#pragma once

#include <QKeySequence>
#include <QString>
#include <vector>

namespace RzCmd {
enum : int {
    TipOfTheDay = 105,
    ViewToolbar = 59392,
    ViewStatusBar = 59393,
    UserProfile = 32935,
    NewProject = 32985,
    OpenProject = 32990,
    FileNew = 57600,
    FileOpen = 57601,
    FileClose = 57602,
    FileSave = 57603,
    FileSaveAs = 57604,
    PrintSetup = 57606,
    Print = 57607,
    PrintPreview = 57609,
    RecentFile1 = 57616,  // 57616 to 57631
    Exit = 57665,
    HelpIndex = 57666,
    HelpUsing = 57668,
    ContextHelp = 57669,
    Help = 57670,
    About = 57664,
    WindowCascade = 57650,
    WindowTile = 57651,
    WindowNew = 57648,
    WindowArrange = 57649,
    WindowSplit = 57653,
    NextPane = 57680,
    PreviousPane = 57681,
    // Project.
    Build = 45030,
    Rebuild = 45031,
    Link = 45024,
    Relink = 45025,
    IncrementalLink = 45022,
    Stop = 45026,
    GenerateHeaders = 45021,
    Find = 57636,
    CheckDoubles = 32983,
    Verbose = 32987,
    Multithreaded = 32993,
    ProjectSettings = 32955,
    CheckDoublesKey = 45153,  // Ctrl+D: the doubles check
    ClearLog = 45154,
    // The tree's view of the project.
    ExpandAll = 45152,
    CopyIDName = 45155,
    ExpandBranch = 45156,
    CollapseBranch = 45157,
    // The selected resource.
    IncrCompileAlwaysLink = 32970,
    IncrCompileAndLink = 45023,
    CompileAndLink = 45020,
    Compile = 45032,
    Properties = 45027,
    NewFolder = 32775,
    NewFolders = 32896,
    NewFile = 32796,
    NewFiles = 32897,
    // The tree's own.
    EditObject = 45029,
    DeleteObject = 45028,
    NewGroup = 32800,
    Preview = 32988,
    StartupResource = 32989,
    RecursiveFilter = 32976,
    DeleteFile = 32947,
    RemoveFile = 32948,
    // Undo and redo of tree and settings edits.
    EditUndo = 57643,
    EditRedo = 57644,
    EditCut = 57635,
    EditCopy = 57634,
    EditPaste = 57637,
    ResourceCatalogs = 32842,
    // Tools.
    Server = 45050,
    Client = 32845,
    Monitor = 32846,
    // The script editor.
    GeneratePreloads = 32930,
    ExpandMacros = 32934,
    SelectFont = 45013,
    SelectAll = 45060,
    Replace = 57641,
    ExamineResource = 32982,
    ScriptOpen = 32952,
    CompileNow = 32996,
};
}  // namespace RzCmd

struct RzCommandInfo {
    int id;
    QString menuText;    // with '&' and "\tKey" as the menus show it
    QString statusTip;   // the fly-by text of the status bar
    QString toolTip;     // empty: no toolbar button
    std::vector<QKeySequence> keys;
};

// Every command the windows know; null for an unknown number.
const RzCommandInfo* RzFindCommandInfo(int id);
const std::vector<RzCommandInfo>& RzCommandTable();
