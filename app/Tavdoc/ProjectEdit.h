// The rules of editing a project tree that the edits (Edits/) go by: names
// among siblings, where an object may be dropped, ID names in use, numbered
// names, and the tree's text as a whole, which the whole-text fallback edit
// keeps and puts back.
#pragma once

#include <string>

class CDOb;
class CDObRoot;

// "Project/Bitmap/sprites/hero.bmp": the names from the root down.
std::string TavObjectPath(const CDOb* object);

// Why `name` cannot name `self` (null: a new object) below `parent`; empty
// when it can. A name is not empty, holds no '/' and no sibling has it.
std::string TavNameRefusal(const CDOb* parent, const CDOb* self, const std::string& name);

// Why the tree refuses to drop `object` onto `target`; empty when it takes it.
std::string TavDropRefusal(CDOb* object, CDOb* target);

// The file below `node` other than `self` whose ID name is `idName`, or null.
CDOb* TavFindIDNameUser(CDOb* node, const CDOb* self, const std::string& idName);

// The name after `name` in its numbered series: "Tree7" gives "Tree8", a
// name without a trailing number gets "1" ("Trees" gives "Trees1"); empty
// stays empty.
std::string TavNextNumberedName(const std::string& name);

// The first of "NAME", "NAME 1", "NAME 2", ... that no child of `parent`
// other than `self` has.
std::string TavUniqueChildName(const CDOb* parent, const CDOb* self, const std::string& name);

// The whole tree with its settings as the project file holds it; false
// (with the reason) when it cannot be written. Neither this nor the restore
// below shows progress or lets pending events run: an edit takes them around
// itself, and nothing may run in between.
bool TavStoreTreeText(CDObRoot& root, std::string& text, std::string* error);
// Replaces the tree and the settings of `root` with those of `text` (from
// TavStoreTreeText): every object comes back with its ID, ID name and
// registry record. False (with the reason) when the text does not read; the
// tree is then empty but for the groups.
bool TavRestoreTreeText(CDObRoot& root, const std::string& text, std::string* error);
// The same for the text of the project file read again: the root also takes
// the file's form and comment lines, which a restore of a step leaves alone.
bool TavReloadProjectText(CDObRoot& root, const std::string& text, std::string* error);
