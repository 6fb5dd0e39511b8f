// What the edits' files share inside their folder.
#pragma once

#include <functional>
#include <string>

class CDObRoot;

// A root setting's value read and written as it is stored (no check, no
// conversion), for putting an old value back.
struct TavRootValueSlot {
    std::function<std::string()> get;
    std::function<void(const std::string&)> put;
};

// The slot of `key` (as TavSetRootValue takes it); false when the key is
// none of the root's own settings.
bool TavFindRootValueSlot(CDObRoot& root, const std::string& key, TavRootValueSlot* slot);
