// The plug-in's one export.
#include "RawdockTypes.h"

__attribute__((visibility("default"))) void TavInitPluginInternal(TavPluginInfo* info)
{
    RawdockFillPluginInfo(info);
}
