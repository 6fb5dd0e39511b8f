/*
 * Registers the text-file resource class with the program and fills in its description.
 */
#include "StandinType.h"

TAV_IMPLEMENT_DYNCREATE(CDObFileStandin, CDObFile)

extern "C" void TavInitPluginInternal(TavPluginInfo* info)
{
    TavRegisterClass(TAV_RUNTIME_CLASS(CDObFileStandin));
    *info = StandinPluginInfo();
}
