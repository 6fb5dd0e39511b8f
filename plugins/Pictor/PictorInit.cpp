// The plug-in's one export.
#include "PictorTypes.h"

__attribute__((visibility("default"))) void TavInitPluginInternal(TavPluginInfo* info)
{
    PictorFillPluginInfo(info);
}
