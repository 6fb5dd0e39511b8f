// Large projects for the benchmarks, made the way a designer would make them:
// a few resource types (one with its own file and info classes, as plug-ins
// have), groups with nested folders, and files with paths, IDs, ID names and
// info records. The same seed gives the same project, byte for byte.
#pragma once

#include "ProjView/DObRoot.h"

#include <cstdint>
#include <memory>

// Registers the generator's resource types (the registry is cleared first).
void RegisterGeneratorTypes();

struct GeneratedProjectShape {
    int m_Files = 100000;
    int m_FoldersPerLevel = 8;  // folders below each group and each folder
    int m_FolderDepth = 2;      // levels of folders below a group
    int m_DoubleEvery = 200;    // every n-th file takes an earlier file's path (0: none)
    uint32_t m_Seed = 20261220;
};

// A new root (without a document) holding the generated tree.
std::unique_ptr<CDObRoot> GenerateProject(const GeneratedProjectShape& shape);
