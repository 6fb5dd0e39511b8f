// The runtime's command line and the archive names it takes from a project file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An input event the player gives itself through SDL at the start of a frame,
// as if it came from the keyboard or the mouse: a recorded play or a test.
struct QelPlayEvent {
    enum Kind { KeyDown, KeyUp, MouseMove, ButtonDown, ButtonUp };
    int m_Frame = 0;
    Kind m_Kind = KeyDown;
    std::string m_Key;  // KeyDown, KeyUp: the key's name ("LEFT", "A", "F12")
    int m_X = 0, m_Y = 0;  // the mouse events: the place in the window
    bool m_Right = false;  // ButtonDown, ButtonUp: the right button, else the left
};

struct QelPlayOptions {
    std::vector<std::string> m_Archives;
    std::string m_Project;
    int m_Frames = -1;  // -1: until the window closes or Escape is pressed
    uint32_t m_Step = 40;  // milliseconds of play time per frame with --frames
    std::string m_Screenshot;
    std::string m_StartScreenshot;  // written after the first frame of each start and reload
    int m_Width = 640, m_Height = 480;
    std::string m_DisplayType = "QelDisplayWinG256";
    std::vector<std::pair<std::string, std::string>> m_Settings;
    int m_Scale = 1;  // the window shows each pixel as N x N
    bool m_Strict = false;  // an unknown host command ends the play with an error
    std::vector<QelPlayEvent> m_Events;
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
