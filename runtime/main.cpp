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
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace {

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
    if (std::fwrite(data, 1, size, out.File()) != size) {
        *error = std::strerror(errno);
        return false;
    }
    return out.Commit(error);
}

// The screenshot never names a file the player reads (by any spelling or link).
bool ScreenshotNamesAnInput(const QelPlayOptions& options, std::string* error)
{
    const std::string& shot = options.m_Screenshot;
    if (shot.empty())
        return false;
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
        if (archive.GetHandle(entries[i].m_ID, &handle, archive.GetArchiveID()) != TAV_SUCCESS)
            continue;
        std::unique_ptr<uint8_t[]> data(archive.Load(&handle));
        if (!data)
            continue;
        const size_t size = handle.m_BlockSize;
        if (QelRgbPalette::Validate(data.get(), size))
            return entries[i].m_ID;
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
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
        return SDLK_a + (name[0] - 'A');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return SDLK_0 + (name[0] - '0');
    if (name.size() >= 2 && name[0] == 'F') {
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
    SDL_Event e{};
    switch (given.m_Kind) {
    case QelPlayEvent::KeyDown:
    case QelPlayEvent::KeyUp:
        e.type = given.m_Kind == QelPlayEvent::KeyDown ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = windowID;
        e.key.state = given.m_Kind == QelPlayEvent::KeyDown ? SDL_PRESSED : SDL_RELEASED;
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

// The display's life: created, opened, its window opened; closed again on the way out.
struct CDisplayLife {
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

}  // namespace

int main(int argc, char** argv)
{
    QelPlayOptions options;
    std::string error;
    if (!QelParsePlayOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "qelplay: %s\n\n%s", error.c_str(), QEL_PLAY_USAGE);
        return 2;
    }
    if (options.m_Help) {
        std::fputs(QEL_PLAY_USAGE, stdout);
        return 0;
    }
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
    if (int64_t(options.m_Width) * options.m_Scale > 16384 || int64_t(options.m_Height) * options.m_Scale > 16384)
        return Fail("--size times --scale gives a window over 16384 pixels wide or high");

    // Engine messages go to standard error.
    QelSetErrorSink([](const std::string& text) { std::fputs(text.c_str(), stderr); });
    QelDiskArchive archive;
    archive.SetReportFunction([](QelReportLevel level, const std::string& text) {
        if (level == QelReportLevel::Error)
            std::fprintf(stderr, "qelplay: %s", text.c_str());
    });
    for (const std::string& path : options.m_Archives) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return Fail("archive '" + path + "' does not exist");
        if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) == 0)
            return Fail("archive '" + path + "' cannot be read: it is damaged or not an archive");
    }
    uint32_t startup = archive.GetStartupID(1);
    if (startup == 0)
        return Fail("archive '" + options.m_Archives.front() + "' names no startup resource");

    QelResourceManager manager;
    manager.Initialise();
    manager.SetDiskArchive(&archive);

    QelEnvironment environment;
    for (const auto& [name, value] : options.m_Settings)
        environment.Set(name, value);
    QelKernel kernel;
    QelOutputHandler outputHandler;
    QelErrorHandler errorHandler;
    QelDebugCenter debugCenter;
    global_pEnvironment = &environment;
    global_pKernel = &kernel;
    global_pOutputHandler = &outputHandler;
    global_pErrorHandler = &errorHandler;
    global_pDebugCenter = &debugCenter;

    int status = 0;
    {
        QelPlayHost host(&manager);
        host.SetStrict(options.m_Strict);
        QelPlaySound sound;
        // A machine without sound output plays on silently, saying so once.
        bool soundWarned = false;
        host.SetSoundFunction([&sound, &soundWarned](const std::vector<uint8_t>& wave, std::string* why) {
            if (sound.Play(wave, why))
                return true;
            if (!sound.IsUnavailable())
                return false;
            if (!soundWarned)
                std::fprintf(stderr, "qelplay: %s: the game plays on without sound\n", why->c_str());
            soundWarned = true;
            return true;
        });
        QelWorld world;
        world.m_pResourceManager = &manager;
        QelView view;
        view.m_pWorld = &world;
        uint32_t now = 0, start = SDL_GetTicks();
        if (!host.Start(startup, now))
            return 1;

        CDisplayLife life;
        life.m_pDisplay = dynamic_cast<QelDisplayWindows*>(TavCreateObject(options.m_DisplayType));
        if (life.m_pDisplay == nullptr)
            return Fail("no display of type " + options.m_DisplayType);
        QelDisplayWindows& display = *life.m_pDisplay;
        QelDisplayCreateStruct create;
        create.m_pView = &view;
        // The frame keeps the size asked for; the window shows it scaled.
        create.m_WindowWidth = options.m_Width * options.m_Scale;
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
        for (int i = 0; i < 256; ++i)
            grey->m_Entries[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        display.SetRgbPalette(grey, 1);
        bool paletteSet = false, paletteWarned = false;
        if (uint32_t id = FindStartPalette(archive)) {
            view.m_ColormapID = id;
            if (display.UpdateColormap(id, 1) != TAV_SUCCESS)
                return Fail("colour map " + std::to_string(id) + " cannot be shown");
            paletteSet = true;
        }
        const uint32_t windowID = QelWinSdlWindowID(display.GetWindow());
        int buttons = 0;

        for (int frame = 0; options.m_Frames < 0 || frame < options.m_Frames; ++frame) {
            now = options.m_Frames < 0 ? SDL_GetTicks() - start : uint32_t(frame) * options.m_Step;
            for (const QelPlayEvent& given : options.m_Events)
                if (given.m_Frame == frame)
                    PushEvent(given, windowID);
            display.EventLoop();
            QelInteractionEvent event;
            while (display.PopInteractionEvent(&event)) {
                const int type = event.m_Type, key = event.m_Arg[0];
                if (type == QEL_EVENT_KEYDOWN && key == QEL_KEY_ESCAPE)
                    kernel.SetExitFlag(1);
                else if (type == QEL_EVENT_KEYDOWN && key == QEL_KEY_F12)
                    display.m_ScreenshotRequest = 1;
                else if (type == QEL_EVENT_KEYDOWN)
                    host.KeyDown(key);
                else if (type == QEL_EVENT_KEYUP)
                    host.KeyUp(key);
                else if (type == QEL_EVENT_BUTTONDOWN)
                    buttons |= event.m_Arg[2] != 0 ? 2 : 1;
                else if (type == QEL_EVENT_BUTTONUP)
                    buttons &= event.m_Arg[2] != 0 ? ~2 : ~1;
            }
            host.SetMouse(display.m_MouseX, display.m_MouseY, buttons);
            if (kernel.GetExitFlag() != 0)
                break;
            if (!host.Advance(now)) {
                status = 1;
                break;
            }
            if (uint32_t id = host.TakePaletteRequest()) {
                view.m_ColormapID = id;
                paletteSet = true;
                if (display.UpdateColormap(id, 1) != TAV_SUCCESS) {
                    status = Fail("colour map " + std::to_string(id) + " cannot be shown");
                    break;
                }
            }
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
            if (options.m_Frames < 0)
                SDL_Delay(options.m_Step);
        }
        if (status == 0 && !options.m_Screenshot.empty()) {
            size_t size = 0;
            QelRenderBuffer* buffer = display.GetRenderBuffer();
            std::unique_ptr<uint8_t[]> image(buffer != nullptr ? buffer->ScreenShot(&size, 1) : nullptr);
            std::string why = "nothing was drawn";
            if (!image || !WriteFile(options.m_Screenshot, image.get(), size, &why))
                status = Fail("cannot write the screenshot '" + options.m_Screenshot + "': " + why);
        }
    }
    global_pEnvironment = nullptr;
    global_pKernel = nullptr;
    global_pOutputHandler = nullptr;
    global_pErrorHandler = nullptr;
    global_pDebugCenter = nullptr;
    manager.SetDiskArchive(nullptr);
    manager.Shutdown();
    return status;
}
