// The one interface through which the core reaches the user: questions and
// notices (message boxes), the message view, the progress window, property
// sheets and file dialogs. The desktop UI implements it with dialogs, the
// command line with the terminal, the tests with a scripted answerer.
//
// Everything here belongs to the user-interface thread, except
// TavAsyncMessage, which any thread may call: its texts wait in a queue until
// the user-interface thread drains it (TavDrainAsyncMessages).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TavButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class TavIcon { None, Information, Question, Warning, Error };
enum class TavAnswer { Ok, Cancel, Yes, No };

struct TavQuestion {
    std::string text;
    std::string caption;
    TavButtons buttons = TavButtons::Ok;
    TavIcon icon = TavIcon::None;
    // The answer taken when nobody can be asked: No (or Cancel) to anything that
    // destroys data or continues a damaged load. Escape and the close button
    // of a dialog answer it too.
    TavAnswer safeDefault = TavAnswer::Ok;
    // The text of the button that answers Cancel, when it is not "Cancel"
    // (the locked document's "Override").
    std::string cancelText;
    // The texts of the buttons that answer Yes and No, when they are not
    // "Yes" and "No" (a changed file's "Reload" and "Keep Mine").
    std::string yesText;
    std::string noText;
};

// The small modeless "Working..." window with a bar from 0 to 100 and Cancel.
class CTavProgressWindow {
public:
    virtual ~CTavProgressWindow() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetPosition(int percent) = 0;
    virtual bool IsCancelPressed() = 0;
};

// One member of a page as text, for a user interface without a screen (the
// command line). `get` reads the member as the page shows it; `set` takes a
// text the way the control's data exchange does, refusing it with the page's
// own message in `error` (no `set`: the member is shown only). `isDefault`
// says the member holds "use default"; `effective` is the value shown
// disabled beside it (no `effective`: the page shows none).
struct CTavPageField {
    std::string key;
    std::string takes;  // what `set` takes, for the usage texts
    std::function<std::string()> get;
    std::function<bool(const std::string& text, std::string* error)> set;
    std::function<bool()> isDefault;
    std::function<std::string()> effective;
};

// One page of a property sheet. Pages are core-side objects: the desktop UI
// renders their fields, tests fill and confirm them headlessly.
class CTavPropertyPage {
public:
    virtual ~CTavPropertyPage() = default;
    virtual std::string GetTitle() const = 0;
    // The members a user edits on this page, as text fields.
    virtual std::vector<CTavPageField> GetFields() { return {}; }
};

struct CTavPropertySheet {
    std::string caption;
    std::vector<CTavPropertyPage*> pages;  // not owned
};

// A window rectangle in pixels, right and bottom exclusive.
struct TavRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct TavFileDialog {
    bool open = true;            // open or save
    std::string title;
    std::string defaultExtension;
    std::string filter;          // "Text (*.txt)|*.txt|All files (*.*)|*.*||"
    std::string initialName;
    bool multiple = false;       // several files may be chosen (BrowseForFiles)
};

class CTavUserInterface {
public:
    virtual ~CTavUserInterface() = default;

    virtual TavAnswer MessageBox(const TavQuestion& question) = 0;

    // The message view.
    virtual void SetMessage(const std::string& text) = 0;
    virtual void AppendMessage(const std::string& text) = 0;

    virtual std::unique_ptr<CTavProgressWindow> CreateProgressWindow(const std::string& caption) = 0;

    // True when the sheet was confirmed with OK.
    virtual bool RunPropertySheet(CTavPropertySheet& sheet) = 0;

    // The chosen file name, or nothing when cancelled.
    virtual std::optional<std::string> BrowseForFile(const TavFileDialog& dialog) = 0;
    // The full paths of the chosen files, or nothing when cancelled. An
    // interface without multiple selection offers the single-file dialog.
    virtual std::optional<std::vector<std::string>> BrowseForFiles(const TavFileDialog& dialog)
    {
        std::optional<std::string> name = BrowseForFile(dialog);
        if (!name)
            return std::nullopt;
        return std::vector<std::string>{*name};
    }

    // Lets pending window events run (the desktop UI's event loop).
    virtual void ProcessEvents() {}

    // The message functions (TavAppendMessage and the others) reach the message
    // view of the open project and do nothing while none is open. A user
    // interface that stands for an open message view (the tests' scripted one)
    // receives them without a project.
    bool StandsForMessageView() const { return m_StandsForMessageView; }
    void SetStandsForMessageView(bool stands) { m_StandsForMessageView = stands; }

private:
    bool m_StandsForMessageView = false;

public:
    virtual void SetStatusText(const std::string&) {}

    // The project frame inside the main window: moved (and repainted); false
    // when there is no project frame. The client area it lives in, nothing
    // without a main window.
    virtual bool MoveProjectFrame(const TavRect&) { return false; }
    virtual std::optional<TavRect> GetClientArea() { return std::nullopt; }

    // Starts playing a WAVE image ("RIFF" ... "WAVE") and returns at once;
    // false when it cannot be played or a sound is still playing.
    virtual bool PlayWave(const std::vector<uint8_t>&) { return false; }

    // The "Resource Catalogs" dialog, modal; an interface without it shows nothing.
    virtual void ShowResourceCatalogs() {}
};

// The interface in use; the terminal one until another is installed. The
// installed object is not owned and must outlive its use.
CTavUserInterface& TavGetUserInterface();
void TavSetUserInterface(CTavUserInterface* ui);

// Convenience over TavGetUserInterface().MessageBox. Without an explicit safe
// default, No for Yes/No questions and Cancel for OK/Cancel ones.
TavAnswer TavMessageBox(const std::string& text, TavButtons buttons = TavButtons::Ok,
                        TavIcon icon = TavIcon::None, const std::string& caption = "Rizuzida",
                        std::optional<TavAnswer> safeDefault = std::nullopt);

// The asynchronous channel of the message view, for worker threads.
void TavQueueAsyncMessage(const std::string& text);
// Moves the queued texts into the message view, in order, up to the first
// place still open; user-interface thread only.
void TavDrainAsyncMessages();
// A place in the queue for a text that a worker is about to produce (a
// compile job's report), reserved on the user-interface thread where the text
// belongs, and filled from any thread (once). While a place is open, texts
// queued or appended after it wait behind it, so the view reads as if the
// worker had run at the point of reservation.
int TavReserveAsyncPlace();
void TavFillAsyncPlace(int place, const std::string& text);
// For the message functions of the user-interface thread: when a place is
// open, `text` joins the queue behind it (true); false when it can be shown
// at once (the ready part of the queue has been shown first).
bool TavHoldBehindAsyncPlaces(const std::string& text);
