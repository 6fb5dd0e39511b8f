// The runtime's command line and the archive names it takes from a project file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct QelPlayOptions {
    std::vector<std::string> m_Archives;
    std::string m_Project;
    int m_Frames = -1;  // -1: until the window closes or Escape is pressed
    uint32_t m_Step = 40;  // milliseconds of play time per frame with --frames
    std::string m_Screenshot;
    int m_Width = 640, m_Height = 480;
    std::string m_DisplayType = "QelDisplayWinG256";
    std::vector<std::pair<std::string, std::string>> m_Settings;
    bool m_Help = false;
};

// False with the reason in *error.
bool QelParsePlayOptions(int argc, char** argv, QelPlayOptions* options, std::string* error);
extern const char* const QEL_PLAY_USAGE;

// The archives a project file names, in their order, where the tool finds
// them (a relative target directory lies in the project file's folder). The
// file is read by the project's own settings reader, so every form and
// version the tool reads is read; false with the reason in *error.
bool QelReadProjectArchives(const std::string& projectFile, std::vector<std::string>* archives, std::string* error);
