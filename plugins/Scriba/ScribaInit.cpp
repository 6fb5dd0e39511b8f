// The plug-in's one export.
#include "ScribaTypes.h"

__attribute__((visibility("default"))) void TavInitPluginInternal(TavPluginInfo* info)
{
    ScribaFillPluginInfo(info);
}
