// qelplay: plays a built project in a window through the display driver.
#include "QelPlayHost.h"
#include "QelPlayOptions.h"
#include "QelPlaySound.h"

#include "Diskarch/QelDiskArchive.h"
#include "QelCommon/QelErrorChannel.h"
#include "TavSafeFile.h"
#include "qelbitmap/QelBitmap.h"
#include "qelwing/QelDisplayWinG.h"

#include <SDL.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace {

// Returning 1 lets a caller report and end in one statement, as in "return Fail(error)", or keep
// the code with "status = Fail(...)" while the frame loop is left in order.
int Fail(const std::string& text)
{
    std::fprintf(stderr, "qelplay: %s\n", text.c_str());
    return 1;
}

// Writes through a temporary file, so a failed write leaves the old file.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size, std::string* error)
{
    CTavSafeFile out(path);
    if (!out.Open(error))
        return false;
    // A short write returns before Commit, the step that puts the new content in place of the old
    // file.
    if (std::fwrite(data, 1, size, out.File()) != size) {
        *error = std::strerror(errno);
        return false;
    }
    return out.Commit(error);
}

// Declared ahead because the two-argument overload calls this one, which is defined below it.
bool ScreenshotNamesAnInput(const std::string& shot, const QelPlayOptions& options, std::string* error);

// The screenshots never name a file the player reads (by any spelling or link).
bool ScreenshotNamesAnInput(const QelPlayOptions& options, std::string* error)
{
    for (const std::string& shot : {options.m_Screenshot, options.m_StartScreenshot})
        if (!shot.empty() && ScreenshotNamesAnInput(shot, options, error))
            return true;
    return false;
}

bool ScreenshotNamesAnInput(const std::string& shot, const QelPlayOptions& options, std::string* error)
{
    // The list must already hold the archives named by the project file, so main reads the project
    // before it makes this check.
    for (const std::string& archive : options.m_Archives)
        if (TavIsSameFile(shot, archive)) {
            *error = "cannot write the screenshot '" + shot + "': it is the archive '" + archive + "' itself";
            return true;
        }
    if (!options.m_Project.empty() && TavIsSameFile(shot, options.m_Project)) {
        *error = "cannot write the screenshot '" + shot + "': it is the project file '" + options.m_Project + "' itself";
        return true;
    }
    return false;
}

// The start palette: the first entry of the first archive, in the order of
// its IDs, that is a colour map or a bitmap carrying colours; 0 when none is.
uint32_t FindStartPalette(QelDiskArchive& archive)
{
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    if (archive.GetDirectory(archive.GetArchiveID(), &entries, &count) != TAV_SUCCESS)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        QelDiskArchiveHandle handle;
        // An entry that cannot be found or loaded is passed over, so one such entry does not end
        // the search.
        if (archive.GetHandle(entries[i].m_ID, &handle, archive.GetArchiveID()) != TAV_SUCCESS)
            continue;
        std::unique_ptr<uint8_t[]> data(archive.Load(&handle));
        if (!data)
            continue;
        const size_t size = handle.m_BlockSize;
        if (QelRgbPalette::Validate(data.get(), size))
            return entries[i].m_ID;
        // Failing this test is normal for entries of other kinds, so the report function is empty
        // and nothing is printed for them. A bitmap that passes but has no colours of its own also
        // lets the search go on.
        if (QelBitmap::Validate(data.get(), size, [](const std::string&) {})) {
            QelBitmap bitmap;
            bitmap.m_Data.assign(data.get(), data.get() + size);
            if (bitmap.NumColors() > 0)
                return entries[i].m_ID;
        }
    }
    return 0;
}

// The SDL key of a key name of the scripts ("LEFT", "A", "F12"); 0 for none.
SDL_Keycode KeyOfName(const std::string& name)
{
    // SDL's letter keys have the codes of the small letters, so the name "C" gives SDLK_a + 2,
    // which is SDLK_c. A small letter as a name is not matched here.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
        return SDLK_a + (name[0] - 'A');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return SDLK_0 + (name[0] - '0');
    if (name.size() >= 2 && name[0] == 'F') {
        // atoi stops at the first character that is no digit, so the name is built again from the
        // number and compared: "F5" passes, while "F05" and "F5x" do not. "F" alone was already
        // taken as a letter above.
        int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 12 && name == "F" + std::to_string(n))
            return SDLK_F1 + (n - 1);
    }
    static const std::pair<const char*, SDL_Keycode> named[] = {
        {"UP", SDLK_UP},         {"DOWN", SDLK_DOWN},       {"LEFT", SDLK_LEFT},       {"RIGHT", SDLK_RIGHT},
        {"PAD7", SDLK_KP_7},     {"PAD9", SDLK_KP_9},       {"PAD1", SDLK_KP_1},       {"PAD3", SDLK_KP_3},
        {"PAD5", SDLK_KP_5},     {"ESCAPE", SDLK_ESCAPE},   {"TAB", SDLK_TAB},         {"SPACE", SDLK_SPACE},
        {"RETURN", SDLK_RETURN}, {"INSERT", SDLK_INSERT},   {"DELETE", SDLK_DELETE},   {"ADD", SDLK_KP_PLUS},
        {"SUBTRACT", SDLK_KP_MINUS}, {"BACK", SDLK_BACKSPACE}, {"SHIFT", SDLK_LSHIFT}, {"CONTROL", SDLK_LCTRL},
        {"ALT", SDLK_LALT},
    };
    for (const auto& [text, key] : named)
        if (name == text)
            return key;
    return 0;
}

// Puts an input event of the command line into SDL's queue for the window.
void PushEvent(const QelPlayEvent& given, uint32_t windowID)
{
    // Zeroed first, so that the fields not set below, such as the scan code and the modifiers,
    // hold 0. SDL_PushEvent copies the event into the queue, so a local is enough.
    SDL_Event e{};
    switch (given.m_Kind) {
    case QelPlayEvent::KeyDown:
    case QelPlayEvent::KeyUp:
        e.type = given.m_Kind == QelPlayEvent::KeyDown ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = windowID;
        e.key.state = given.m_Kind == QelPlayEvent::KeyDown ? SDL_PRESSED : SDL_RELEASED;
        // This is never 0 for events of the command line, because main has refused unknown key
        // names before the first frame.
        e.key.keysym.sym = KeyOfName(given.m_Key);
        break;
    case QelPlayEvent::MouseMove:
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = windowID;
        e.motion.x = given.m_X;
        e.motion.y = given.m_Y;
        break;
    case QelPlayEvent::ButtonDown:
    case QelPlayEvent::ButtonUp:
        e.type = given.m_Kind == QelPlayEvent::ButtonDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = windowID;
        e.button.button = given.m_Right ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT;
        e.button.state = given.m_Kind == QelPlayEvent::ButtonDown ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = given.m_X;
        e.button.y = given.m_Y;
        break;
    }
    SDL_PushEvent(&e);
}

// Set by the SIGUSR1 handler and cleared by the frame loop; this type is one a signal handler may
// write. Several signals between two frames lead to one reload.
volatile std::sig_atomic_t g_ReloadAsked = 0;

// Opens every archive of the command line into `archive`.
bool OpenArchives(const QelPlayOptions& options, QelDiskArchive& archive, std::string* error)
{
    archive.SetReportFunction([](QelReportLevel level, const std::string& text) {
        if (level == QelReportLevel::Error)
            std::fprintf(stderr, "qelplay: %s", text.c_str());
    });
    for (const std::string& path : options.m_Archives) {
        struct stat st {};
        // Checked before opening, so that a wrong path gets a different message from a damaged
        // archive. Only regular files pass, so a directory is refused here as well.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = "archive '" + path + "' does not exist";
            return false;
        }
        if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) == 0) {
            *error = "archive '" + path + "' cannot be read: it is damaged or not an archive";
            return false;
        }
    }
    return true;
}

// One load of the game: the scripts go before the resources they use, and
// the resources before their archives.
struct CLoadedGame {
    // Members are destroyed in the reverse of this order, so the manager goes before the archive
    // it reads from. Keep the archive declared first.
    std::unique_ptr<QelDiskArchive> m_pArchive = std::make_unique<QelDiskArchive>();
    std::unique_ptr<QelResourceManager> m_pManager = std::make_unique<QelResourceManager>();
    std::unique_ptr<QelPlayHost> m_pHost;
    uint32_t m_Startup = 0;
    // The host may still be null when load gave up early, and resetting it then does nothing. The
    // manager is detached from the archive and shut down here, while both objects still exist.
    ~CLoadedGame()
    {
        m_pHost.reset();
        m_pManager->SetDiskArchive(nullptr);
        m_pManager->Shutdown();
    }
};

// The display's life: created, opened, its window opened; closed again on the way out.
struct CDisplayLife {
    // main sets each flag just after its step succeeds, so an early return undoes no more than was
    // done: if OpenWindow fails, the destructor skips CloseWindow but still calls CloseDisplay.
    // Being declared after the game, the view and the world, this object is destroyed before them.
    QelDisplayWindows* m_pDisplay = nullptr;
    bool m_Opened = false, m_Window = false;
    ~CDisplayLife()
    {
        if (m_pDisplay == nullptr)
            return;
        if (m_Window)
            m_pDisplay->CloseWindow();
        if (m_Opened)
            m_pDisplay->CloseDisplay();
        m_pDisplay->Destroy();
        delete m_pDisplay;
    }
};

// Writes the frame last drawn to `path`; false (with the message out and
// *status 1) when it cannot.
bool WriteScreenshot(QelDisplayWindows& display, const std::string& path, int* status)
{
    size_t size = 0;
    QelRenderBuffer* buffer = display.GetRenderBuffer();
    std::unique_ptr<uint8_t[]> image(buffer != nullptr ? buffer->ScreenShot(&size, 1) : nullptr);
    // This reason stands when there is no buffer or no image; a failing WriteFile replaces it with
    // its own.
    std::string why = "nothing was drawn";
    if (image && WriteFile(path, image.get(), size, &why))
        return true;
    *status = Fail("cannot write the screenshot '" + path + "': " + why);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    QelPlayOptions options;
    std::string error;
    // A command line that cannot be used ends with status 2 and the usage text, while later
    // failures end with 1.
    if (!QelParsePlayOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "qelplay: %s\n\n%s", error.c_str(), QEL_PLAY_USAGE);
        return 2;
    }
    if (options.m_Help) {
        std::fputs(QEL_PLAY_USAGE, stdout);
        return 0;
    }
    // This adds to the archive list, so it has to come before the check for an empty list and
    // before the screenshot names are compared with the inputs.
    if (!options.m_Project.empty() && !QelReadProjectArchives(options.m_Project, &options.m_Archives, &error))
        return Fail(error);
    if (options.m_Archives.empty()) {
        std::fprintf(stderr, "qelplay: no archive given\n\n%s", QEL_PLAY_USAGE);
        return 2;
    }
    if (ScreenshotNamesAnInput(options, &error))
        return Fail(error);
    for (const QelPlayEvent& event : options.m_Events)
        if ((event.m_Kind == QelPlayEvent::KeyDown || event.m_Kind == QelPlayEvent::KeyUp) &&
            KeyOfName(event.m_Key) == 0)
            return Fail("--event: no key is named '" + event.m_Key + "'");
    // The products are taken in 64 bits so that large options cannot overflow an int. A width of
    // 640 passes with a scale of 25 (16000) and is refused with 26 (16640).
    if (int64_t(options.m_Width) * options.m_Scale > 16384 || int64_t(options.m_Height) * options.m_Scale > 16384)
        return Fail("--size times --scale gives a window over 16384 pixels wide or high");

    // Engine messages go to standard error.
    QelSetErrorSink([](const std::string& text) { std::fputs(text.c_str(), stderr); });
    // SIGUSR1 asks for a reload at the next frame.
    struct sigaction reload {};
    // The handler does no more than set the flag, since little else may be done inside a signal
    // handler. SA_RESTART lets an interrupted read or write continue instead of failing with
    // EINTR.
    reload.sa_handler = [](int) { g_ReloadAsked = 1; };
    sigemptyset(&reload.sa_mask);
    reload.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &reload, nullptr);

    QelEnvironment environment;
    for (const auto& [name, value] : options.m_Settings)
        environment.Set(name, value);
    QelKernel kernel;
    QelOutputHandler outputHandler;
    QelErrorHandler errorHandler;
    QelDebugCenter debugCenter;
    // These globals point at locals of main. The block below ends before they are cleared, so the
    // game, the display and the sound are torn down while the pointers are still set.
    global_pEnvironment = &environment;
    global_pKernel = &kernel;
    global_pOutputHandler = &outputHandler;
    global_pErrorHandler = &errorHandler;
    global_pDebugCenter = &debugCenter;

    int status = 0;
    {
        // Declared before the game because playSound holds references to it and to soundWarned,
        // and each host is given playSound. Both must outlive every loaded game.
        QelPlaySound sound;
        // A machine without sound output plays on silently, saying so once.
        bool soundWarned = false;
        auto playSound = [&sound, &soundWarned](const std::vector<uint8_t>& wave, std::string* why) {
            if (sound.Play(wave, why))
                return true;
            // False goes back to the host only when this one sound is at fault. With no device at
            // all the sound counts as played, so the scripts carry on.
            if (!sound.IsUnavailable())
                return false;
            if (!soundWarned)
                std::fprintf(stderr, "qelplay: %s: the game plays on without sound\n", why->c_str());
            soundWarned = true;
            return true;
        };
        // The game loaded: its archives, their resources and the running
        // scripts. A reload loads a new one beside it and takes its place
        // only once its startup script runs.
        auto load = [&](uint32_t now, std::string* why) -> std::unique_ptr<CLoadedGame> {
            // Each early return below destroys the partly built game through its unique_ptr and
            // leaves the reason in *why. The game already running is not touched.
            auto game = std::make_unique<CLoadedGame>();
            if (!OpenArchives(options, *game->m_pArchive, why))
                return nullptr;
            game->m_Startup = game->m_pArchive->GetStartupID(1);
            if (game->m_Startup == 0) {
                *why = "archive '" + options.m_Archives.front() + "' names no startup resource";
                return nullptr;
            }
            game->m_pManager->Initialise();
            // The manager needs its archive before the host is built on it, because Start runs the
            // startup script straight away.
            game->m_pManager->SetDiskArchive(game->m_pArchive.get());
            game->m_pHost = std::make_unique<QelPlayHost>(game->m_pManager.get());
            game->m_pHost->SetStrict(options.m_Strict);
            game->m_pHost->SetSoundFunction(playSound);
            if (!game->m_pHost->Start(game->m_Startup, now)) {
                *why = "the startup script cannot run";
                return nullptr;
            }
            return game;
        };
        QelWorld world;
        QelView view;
        view.m_pWorld = &world;
        uint32_t now = 0, start = SDL_GetTicks();
        std::unique_ptr<CLoadedGame> game = load(now, &error);
        // The text is compared with the one load sets when Start fails, and that case ends with
        // status 1 without a further line. The two strings must be changed together.
        if (!game)
            return error == "the startup script cannot run" ? 1 : Fail(error);
        // A plain pointer into the loaded game, so it has to be set again whenever the game is
        // replaced.
        world.m_pResourceManager = game->m_pManager.get();

        CDisplayLife life;
        life.m_pDisplay = dynamic_cast<QelDisplayWindows*>(TavCreateObject(options.m_DisplayType));
        if (life.m_pDisplay == nullptr)
            return Fail("no display of type " + options.m_DisplayType);
        QelDisplayWindows& display = *life.m_pDisplay;
        QelDisplayCreateStruct create;
        create.m_pView = &view;
        // The frame keeps the size asked for; the window shows it scaled.
        create.m_WindowWidth = options.m_Width * options.m_Scale;
        // With a size of 320 by 200 and a scale of 3 the window is 960 by 600, while the buffer
        // below stays 320 by 200.
        create.m_WindowHeight = options.m_Height * options.m_Scale;
        create.m_BufferWidth = options.m_Width;
        create.m_BufferHeight = options.m_Height;
        // With --scale the window may be resized; it shows the frame in whole multiples.
        if (options.m_Scale > 1)
            create.m_Flags |= QEL_DISPLAY_SIZING;
        create.m_Title = "qelplay - " + std::filesystem::path(options.m_Archives.front()).filename().string();
        display.m_WholeScale = options.m_Scale > 1;
        if (display.Create(&create) != TAV_SUCCESS || display.OpenDisplay() != TAV_SUCCESS)
            return Fail("cannot open the display");
        life.m_Opened = true;
        if (display.OpenWindow() != TAV_SUCCESS)
            return Fail(std::string("cannot open a window: ") + SDL_GetError());
        life.m_Window = true;
        // The first archive's first colour map is the start palette; without
        // one a grey ramp until a script names a colour map.
        auto* grey = new QelRgbPalette(QelRgbPalette::Create(256));
        // Entry i gets the value i for red, green and blue, so 0 is black, 128 a middle grey and
        // 255 white.
        for (int i = 0; i < 256; ++i)
            grey->m_Entries[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        display.SetRgbPalette(grey, 1);
        bool paletteSet = false, paletteWarned = false;
        // At the start a colour map that the display refuses ends the player; after a reload the
        // same refusal only leaves paletteSet false.
        if (uint32_t id = FindStartPalette(*game->m_pArchive)) {
            view.m_ColormapID = id;
            if (display.UpdateColormap(id, 1) != TAV_SUCCESS)
                return Fail("colour map " + std::to_string(id) + " cannot be shown");
            paletteSet = true;
        }
        const uint32_t windowID = QelWinSdlWindowID(display.GetWindow());
        // A set of bits: 2 for the button whose events carry a non-zero m_Arg[2], 1 for the other.
        // With both held the value is 3, and releasing the first gives 3 & ~2 = 1.
        int buttons = 0;
        // True until the first frame after a load is drawn, so the start screenshot is written
        // once at the start and again after each successful reload.
        bool started = true;

        // A negative m_Frames runs until the exit flag is set or a step fails.
        for (int frame = 0; options.m_Frames < 0 || frame < options.m_Frames; ++frame) {
            // A counted run takes its time from the frame number, so it does not depend on the
            // speed of the machine: frame 3 with a step of 40 is at 120. An endless run uses the
            // milliseconds since the start.
            now = options.m_Frames < 0 ? SDL_GetTicks() - start : uint32_t(frame) * options.m_Step;
            // Pushed before EventLoop, so that the given events are handled in the very frame they
            // name, along with real input.
            for (const QelPlayEvent& given : options.m_Events)
                if (given.m_Frame == frame)
                    PushEvent(given, windowID);
            display.EventLoop();
            QelInteractionEvent event;
            while (display.PopInteractionEvent(&event)) {
                const int type = event.m_Type, key = event.m_Arg[0];
                // Escape and F12 are kept by the player, so the scripts do not get their key-down
                // events. Their key-up events still reach the host.
                if (type == QEL_EVENT_KEYDOWN && key == QEL_KEY_ESCAPE)
                    kernel.SetExitFlag(1);
                else if (type == QEL_EVENT_KEYDOWN && key == QEL_KEY_F12)
                    display.m_ScreenshotRequest = 1;
                else if (type == QEL_EVENT_KEYDOWN)
                    game->m_pHost->KeyDown(key);
                else if (type == QEL_EVENT_KEYUP)
                    game->m_pHost->KeyUp(key);
                else if (type == QEL_EVENT_BUTTONDOWN)
                    buttons |= event.m_Arg[2] != 0 ? 2 : 1;
                else if (type == QEL_EVENT_BUTTONUP)
                    buttons &= event.m_Arg[2] != 0 ? ~2 : ~1;
            }
            // Leaving here keeps status at 0, so the final screenshot is still written, from the
            // frame drawn before this one.
            if (kernel.GetExitFlag() != 0)
                break;
            if (g_ReloadAsked != 0) {
                // Cleared before loading, so that a signal arriving during the load asks for
                // another reload instead of being lost.
                g_ReloadAsked = 0;
                if (std::unique_ptr<CLoadedGame> loaded = load(now, &error)) {
                    // The world must point at the new manager before the assignment below destroys
                    // the old game along with its manager.
                    world.m_pResourceManager = loaded->m_pManager.get();
                    game = std::move(loaded);
                    paletteSet = false;
                    if (uint32_t id = FindStartPalette(*game->m_pArchive)) {
                        view.m_ColormapID = id;
                        paletteSet = display.UpdateColormap(id, 1) == TAV_SUCCESS;
                    }
                    started = true;
                    std::fprintf(stderr, "qelplay: reloaded\n");
                } else {
                    std::fprintf(stderr, "qelplay: not reloaded, the game plays on as it was: %s\n", error.c_str());
                }
            }
            // Taken anew in each frame and after the reload, which may have destroyed the previous
            // host.
            QelPlayHost& host = *game->m_pHost;
            host.SetMouse(display.m_MouseX, display.m_MouseY, buttons);
            // The mouse was handed over just before, so the scripts see this frame's input. Status
            // 1 also keeps the final screenshot from being written.
            if (!host.Advance(now)) {
                status = 1;
                break;
            }
            // Handled between Advance and Redraw, so the frame in which a script asks for a
            // palette is already drawn with it. An ID of 0 means that nothing was asked for.
            if (uint32_t id = host.TakePaletteRequest()) {
                view.m_ColormapID = id;
                paletteSet = true;
                if (display.UpdateColormap(id, 1) != TAV_SUCCESS) {
                    status = Fail("colour map " + std::to_string(id) + " cannot be shown");
                    break;
                }
            }
            // Tested after the request above, so a script that names its palette in the first
            // frame causes no warning.
            if (!paletteSet && !paletteWarned) {
                std::fprintf(stderr, "qelplay: no palette is set: the frame is drawn with a grey ramp until "
                                     "PALETTE names one\n");
                paletteWarned = true;
            }
            if (display.GetBlitList() != nullptr)
                display.GetBlitList()->Fill();
            if (display.Redraw(&world, &host) != TAV_SUCCESS) {
                status = Fail("a frame cannot be drawn");
                break;
            }
            if (started && !options.m_StartScreenshot.empty() &&
                !WriteScreenshot(display, options.m_StartScreenshot, &status))
                break;
            started = false;
            // Only an endless run sleeps between frames; a counted run goes as fast as it can
            // draw. The sleep comes on top of the work, so a frame lasts at least m_Step
            // milliseconds.
            if (options.m_Frames < 0)
                SDL_Delay(options.m_Step);
        }
        // The result can be ignored because WriteScreenshot sets status itself when it fails.
        if (status == 0 && !options.m_Screenshot.empty())
            WriteScreenshot(display, options.m_Screenshot, &status);
    }
    global_pEnvironment = nullptr;
    global_pKernel = nullptr;
    global_pOutputHandler = nullptr;
    global_pErrorHandler = nullptr;
    global_pDebugCenter = nullptr;
    return status;
}
