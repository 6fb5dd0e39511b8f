// The setting in effect for a plug-in's record: its own value, else the
// nearest folder's or group's of the same resource type.
#pragma once

#include "ProjView/DOb.h"
#include "ProjView/DObInfo.h"

// The first ancestor of `owner` whose info record is of the resource type
// `typeName` and of class T, with `pick` giving a value that is not the "use
// default" one; `fallback` when none does. The record's own value comes first.
template <class T, class V, class Pick, class IsSet>
V TavEffectiveSetting(const T* own, CDOb* owner, const char* typeName, Pick pick, IsSet isSet, V fallback)
{
    if (own != nullptr && isSet(pick(*own)))
        return pick(*own);
    for (CDOb* node = owner != nullptr ? owner->GetParent() : nullptr; node != nullptr; node = node->GetParent()) {
        CDObInfo* info = node->GetInfo();
        if (info == nullptr || info->GetTypeName() != typeName)
            continue;
        const T* record = dynamic_cast<const T*>(info);
        if (record != nullptr && isSet(pick(*record)))
            return pick(*record);
    }
    return fallback;
}
