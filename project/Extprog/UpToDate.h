// The decision of every resource type's compile step: is the binary made
// from the current inputs, or must the compiler run, and why.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Why a binary is made again ("" when it is up to date).
//  - "rebuild asked": the command compiles everything;
//  - "no binary": the target does not exist;
//  - "binary incomplete": its link header does not match its size;
//  - "source newer": the source is not strictly older than the target;
//  - "included header changed ('FILE')": a file the compiler read, listed in
//    its depfile, is missing or not strictly older than the target.
// The depfile ("" for types whose compiler writes none) holds one path per
// line: every file the last compile read. A depfile that cannot be read
// leaves the decision to the source alone.
//  - "input newer ('FILE')": another input named by the resource's settings
//    (a bitmap's main palette) is not strictly older than the target, or is
//    made by a resource this walk compiles.
//  - "settings changed": with `settings` given, the stamp beside the target
//    ("<target>.cmd", written by the last successful compile) is missing or
//    holds other settings.
// `projectFolder` is the folder of the project file the build reads. A stamp
// that names another one (the project was moved or copied with its sources)
// holds the settings when they are the same with that folder read as this
// one, and the files of the depfile that lay in it are looked at in this
// one: a project that moved builds in place with nothing compiled again.
// Inside a CBuildLogScope (BuildLog.h) the build folder's log answers for a
// binary whose time, size and inode are those it recorded, made in the same
// project folder: its link header, stamp and depfile are then not read (the
// files the depfile listed are checked as the log holds them). A binary
// found current by its stamp gets its record when the scope ends.
std::string CompileReason(int rebuild, const std::string& target, const std::string& source,
                          const std::string& depfile = std::string(),
                          const std::vector<std::string>& inputs = {},
                          const std::optional<std::string>& settings = std::nullopt,
                          const std::string& projectFolder = std::string());

// The step of a compile walk that reaches a resource: tells the compile
// order the resource was reached (CompileOrder.h) and, with the build's
// explain mode on, appends "  explain NAME: REASON\n" for a binary made again.
// True when the compiler must run.
bool CompileNeeded(int rebuild, const std::string& name, const std::string& target, const std::string& source,
                   const std::string& depfile = std::string(), const std::vector<std::string>& inputs = {},
                   const std::optional<std::string>& settings = std::nullopt,
                   const std::string& projectFolder = std::string());

// What made a binary, as its stamp holds it: the resource's ID and name (its
// link header) and the compiler's command line naming the target ("" for a
// binary copied from its source).
std::string CompileSettings(int resourceID, const std::string& resourceName, const std::string& commandLine);

// Records a compile that made `target` as done: writes its stamp
// ("<target>.cmd") and appends its record to the build folder's log (with
// the files "<target>.d" lists). Called once the binary and its depfile are
// in place, by every way a compile ends well: the compiler, the copy of a
// source, a compile taken from the cache. A stamp that cannot be written is
// removed, so the next build compiles it again. With a project folder the
// stamp names it on a first line ("folder PATH", the path escaped as in a
// depfile) before the settings, and the record names it too; a stamp
// without one (written before, or by a compile outside a project) is read as
// made in the folder of the build that reads it.
void RecordCompileDone(const std::string& target, const std::string& settings,
                       const std::string& projectFolder = std::string());
// The former name of RecordCompileDone.
void WriteCompileStamp(const std::string& target, const std::string& settings,
                       const std::string& projectFolder = std::string());

// The build's explain mode (`rizuzida build --explain`), off at start.
void SetExplainCompiles(bool on);
bool IsExplainingCompiles();

// A compiler that wrote its output under a temporary name wrote its depfile
// beside it ("<temporary>.d"): with `keep` it becomes the target's
// ("<target>.d"), otherwise it is deleted.
void AdoptCompilerDepfile(const std::string& temporary, const std::string& target, bool keep);
