// The small document/view layer of the desktop user interface: command
// targets, and the route a command takes from the active view through its
// document and its frame to the application. The first target that knows a
// command runs it and decides whether it is enabled; a command nobody knows
// is disabled.
#pragma once

#include <QString>
#include <functional>
#include <vector>

struct RzCommandState {
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    // The menu text when it names what the command does now (empty: the
    // command's own).
    QString text;
};

class RzCommandTarget {
public:
    virtual ~RzCommandTarget() = default;
    // True when this target handles the command; the state is then its to set.
    virtual bool OnUpdateCommand(int id, RzCommandState& state)
    {
        (void)id;
        (void)state;
        return false;
    }
    // True when this target ran the command.
    virtual bool OnCommand(int id)
    {
        (void)id;
        return false;
    }
};

class RzDocument;
class RzView;

// One entry of a menu definition: a command number, 0 for a separator, or
// RzMenuRecentFiles for the recent-file list.
inline constexpr int RzMenuRecentFiles = -1;
struct RzMenuDefinition {
    QString title;
    std::vector<int> items;
};
using RzMenuBarDefinition = std::vector<RzMenuDefinition>;

// A document of the user interface: routes to what it stands for.
class RzDocument : public RzCommandTarget {
public:
    virtual QString GetTitle() const = 0;
};

class RzView : public RzCommandTarget {
public:
    virtual RzDocument* GetDocument() const = 0;
};

// A child frame of the main window: its active view, its document, and the
// menus shown while it is active.
class RzFrame : public RzCommandTarget {
public:
    virtual RzView* GetActiveView() const = 0;
    virtual RzDocument* GetDocument() const = 0;
    virtual const RzMenuBarDefinition& GetMenus() const = 0;
};

// How a kind of document comes to the screen: its name, the file filter of
// its files, and the function that makes its frame.
struct RzDocTemplate {
    QString name;
    QString filter;
    RzMenuBarDefinition menus;
};

// The chain of one route, first target first; null entries are skipped.
class RzCommandRoute {
public:
    explicit RzCommandRoute(std::vector<RzCommandTarget*> chain) : m_Chain(std::move(chain)) {}
    RzCommandState Update(int id) const
    {
        RzCommandState state;
        for (RzCommandTarget* target : m_Chain)
            if (target != nullptr && target->OnUpdateCommand(id, state))
                return state;
        state.enabled = false;
        return state;
    }
    // Runs the command on the first target that has it enabled.
    bool Execute(int id) const
    {
        for (RzCommandTarget* target : m_Chain) {
            if (target == nullptr)
                continue;
            RzCommandState state;
            if (target->OnUpdateCommand(id, state))
                return state.enabled && target->OnCommand(id);
        }
        return false;
    }

private:
    std::vector<RzCommandTarget*> m_Chain;
};
