// qelplay: plays a built project in a window through the display driver.
#include "QelPlayHost.h"
#include "QelPlayOptions.h"

#include "Diskarch/QelDiskArchive.h"
#include "QelCommon/QelErrorChannel.h"
#include "TavSafeFile.h"
#include "qelwing/QelDisplayWinG.h"

#include <SDL.h>

#include <cerrno>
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
        create.m_WindowWidth = options.m_Width;
        create.m_WindowHeight = options.m_Height;
        create.m_Title = "qelplay - " + std::filesystem::path(options.m_Archives.front()).filename().string();
        if (display.Create(&create) != TAV_SUCCESS || display.OpenDisplay() != TAV_SUCCESS)
            return Fail("cannot open the display");
        life.m_Opened = true;
        if (display.OpenWindow() != TAV_SUCCESS)
            return Fail(std::string("cannot open a window: ") + SDL_GetError());
        life.m_Window = true;
        // A grey ramp until a script names a colour map.
        auto* grey = new QelRgbPalette(QelRgbPalette::Create(256));
        for (int i = 0; i < 256; ++i)
            grey->m_Entries[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        display.SetRgbPalette(grey, 1);

        for (int frame = 0; options.m_Frames < 0 || frame < options.m_Frames; ++frame) {
            now = options.m_Frames < 0 ? SDL_GetTicks() - start : uint32_t(frame) * options.m_Step;
            display.EventLoop();
            QelInteractionEvent event;
            while (display.PopInteractionEvent(&event)) {
                if (event.m_Type == QEL_EVENT_KEYDOWN && event.m_Arg[0] == QEL_KEY_ESCAPE)
                    kernel.SetExitFlag(1);
                if (event.m_Type == QEL_EVENT_KEYDOWN && event.m_Arg[0] == QEL_KEY_F10 + 2)
                    display.m_ScreenshotRequest = 1;
            }
            if (kernel.GetExitFlag() != 0)
                break;
            if (!host.Advance(now)) {
                status = 1;
                break;
            }
            if (uint32_t id = host.TakePaletteRequest()) {
                view.m_ColormapID = id;
                if (display.UpdateColormap(id, 1) != TAV_SUCCESS) {
                    status = Fail("colour map " + std::to_string(id) + " cannot be shown");
                    break;
                }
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
