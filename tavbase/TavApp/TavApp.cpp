/*
 * Publishes the application object through TavGetApp from its construction until that object is
 * destroyed.
 */
#include "TavApp/TavApp.h"

namespace {

CTavApp* g_pApp = nullptr;

}  // namespace

CTavApp::CTavApp()
{
    g_pApp = this;
}

CTavApp::~CTavApp()
{
    m_PluginHost.Registry().Clear();
    if (g_pApp == this)
        g_pApp = nullptr;
}

CTavApp* TavGetApp()
{
    return g_pApp;
}
