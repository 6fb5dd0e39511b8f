// The views of a project window as the project document sees them: tree
// views, the message view and the archive view. The desktop UI implements
// them; on the command line the message view is the terminal and there are
// no tree or archive views.
#pragma once

#include <string>

class CDOb;

// A tree view of the project.
class CProjectView {
public:
    virtual ~CProjectView() = default;
    virtual void InsertObject(CDOb* object) = 0;
    virtual void RemoveObject(CDOb* object) = 0;
    virtual void UpdateObject(CDOb* object) = 0;
    virtual void SelectObject(CDOb* object) = 0;
};

// The project's output window.
class CProjectMessageView {
public:
    virtual ~CProjectMessageView() = default;
    virtual void SetMessage(const std::string& text) = 0;
    virtual void AppendMessage(const std::string& text) = 0;
    // Any thread: the view hands the text over to the user-interface thread.
    virtual void AsyncMessage(const std::string& text) = 0;
};

// The view of the project's disk archives.
class CProjectArchiveView {
public:
    virtual ~CProjectArchiveView() = default;
    virtual void Refresh() = 0;
};
