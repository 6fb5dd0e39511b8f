/*
 * Ties an editor document to the open project: it registers on construction, unregisters on
 * destruction, and looks its resource ID up in the project at each call, so no object pointer is
 * kept.
 */
#include "Tavdoc/TavPluginDoc.h"

#include "ProjView/DOb.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavApi.h"

TAV_IMPLEMENT_DYNAMIC(CTavPluginDoc, CTavObject)

CTavPluginDoc::CTavPluginDoc(bool registerWithProject) : m_Registered(false)
{
    if (registerWithProject) {
        if (CProjectDoc* project = TavGetProjectDoc()) {
            project->DocumentRegister(this);
            // Stays false when no project was open, so the destructor does not unregister a
            // document that was never registered.
            m_Registered = true;
        }
    }
}

CTavPluginDoc::~CTavPluginDoc()
{
    if (m_Registered) {
        if (CProjectDoc* project = TavGetProjectDoc())
            project->DocumentUnRegister(this);
    }
}

int CTavPluginDoc::DocumentLock(int wait)
{
    if (m_Locked.load() != 0 && wait == 0)
        return 0;
    m_CriticalSection.lock();
    m_Locked.store(1);
    return 1;
}

void CTavPluginDoc::DocumentUnlock()
{
    m_Locked.store(0);
    m_CriticalSection.unlock();
}

CDOb* CTavPluginDoc::GetResourceObject() const
{
    return m_ResourceID == 0 ? nullptr : TavGetObjectFromID(m_ResourceID);
}

std::string CTavPluginDoc::GetResourceIDName() const
{
    CDOb* object = GetResourceObject();
    return object != nullptr ? object->GetIDName() : std::string();
}
