// Settings that the property pages take as typed but that no build (or the
// player) can use: an own archive index outside 1 to 8 and -1, an archive
// name that names a folder, a startup ID that no resource has. The editing
// commands warn about them as they are set; the project check lists them.
#pragma once

#include <string>
#include <vector>

class CDOb;
class CDObRoot;

struct CUnusableSetting {
    CDOb* m_pObject = nullptr;  // the object whose setting it is (the root for its own)
    std::string m_Setting;      // "ArchiveIndex", "Archive3", "StartupID"
    std::string m_Value;        // as stored
    std::string m_Problem;      // why no build can use it
};

// Why an object's own archive index cannot be used ("" when it can).
std::string TavArchiveIndexProblem(int index);
// Why archive `number` (1 to 8) of the root cannot be written under its name
// ("" when it can, or when it has no name: an unused archive).
std::string TavArchiveNameProblem(const CDObRoot& root, int number);
// Why the root's startup ID cannot be used ("" when it can, or is 0).
std::string TavStartupIDProblem(const CDObRoot& root);

// "Game/Bitmap/sprites: ArchiveIndex 0: why", the object named from the root down.
std::string TavDescribeUnusableSetting(const CUnusableSetting& setting);

// Every such setting of the project: the root's, then the tree's in order.
std::vector<CUnusableSetting> TavFindUnusableSettings(CDObRoot& root);
