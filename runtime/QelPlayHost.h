// The runtime's script host: runs the startup script and the scripts it loads
// through the script engine, keeps the scene the scripts built (placed
// pictures and playing frame tables, each with a handle), passes key and
// mouse input to the scripts and draws each frame from the scene. Host
// commands:
//   SHOW id x y     place the bitmap with its top-left corner at (x, y);
//                   its handle goes into LASTSHOW
//   MOVE h x y      move the picture or frame table with handle h
//   HIDE h          take the picture with handle h off the scene
//   CLEAR           empty the scene: every picture and frame table
//   PLAY id [x y]   play the frame table (its 2D track's bitmaps), moved by
//                   (x, y); its handle goes into LASTPLAY. A PLAY without a
//                   place takes over the table the last such PLAY started.
//   STOP h          stop the frame table with handle h
//   FONT id         write the TEXTs that follow with this font: a bitmap of
//                   96 glyphs of one width side by side, for the characters
//                   32 (blank) to 127; its key colour stays transparent
//   TEXT x y text   place the text (a string, a number or a variable's
//                   value) with its top-left corner at (x, y) as a picture;
//                   its handle goes into LASTTEXT. A text placed where one
//                   stands already takes its place and its handle.
//   SOUND id        play the WAVE file the binary resource holds
//   LOAD id         run another script; the caller goes on when it has ended
//   WAIT ms         let the scripts rest for ms milliseconds of play time
//   WAITKEY         let the scripts rest until a key is pressed
//   PALETTE id      show the frames with this colour map (a palette or a
//                   bitmap that carries one)
// Other commands are printed and passed over (strict: they end the play). A
// script that fails, a frame table whose picture is not a bitmap of the
// archives, a table that goes bad while it plays and a handle the scene does
// not hold end the play (HasFailed) with a message naming them.
//
// The statement budget of a script counts the statements between two waits:
// each WAIT that rests and each WAITKEY start it again.
//
// A frame table's 2D picture atom here holds the bitmap ID, then the x and y
// of its top-left corner, then two words left 0.
#pragma once

#include "FrameTbl/QelFrameTableMotor.h"
#include "qelbase/QelDisplay.h"
#include "ResManag/QelResourceManager.h"
#include "ScrEngin/QelScriptEngine.h"
#include "VarList/QelVariableList.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QelPlayHost : public QelRenderingEngine {
public:
    static constexpr int MAX_SCRIPT_DEPTH = 8;
    static constexpr uint64_t STATEMENT_BUDGET = 100000;

    using LineFunction = std::function<void(const std::string& line)>;
    using Picture = std::shared_ptr<const std::vector<uint8_t>>;

    explicit QelPlayHost(QelResourceManager* pManager);
    ~QelPlayHost() override;

    // Where the scripts' own output and unknown commands go (standard output
    // by default) and where errors go (standard error by default).
    void SetOutput(LineFunction output) { m_Output = std::move(output); }
    void SetErrorOutput(LineFunction error) { m_Error = std::move(error); }
    // Plays a sound (a WAVE file's bytes); false with the reason. Without
    // one, SOUND checks the resource and plays nothing.
    using SoundFunction = std::function<bool(const std::vector<uint8_t>& wave, std::string* error)>;
    void SetSoundFunction(SoundFunction sound) { m_Sound = std::move(sound); }
    // Strict: an unknown host command is an error that ends the play.
    void SetStrict(bool strict) { m_Strict = strict; }

    // Starts the startup script; false with a message when it cannot run.
    bool Start(uint32_t scriptID, uint32_t now);
    // Runs the scripts up to time now: until they wait, or all have ended.
    // False once a script failed (the message is out).
    bool Advance(uint32_t now);
    bool IsRunning() const { return !m_Scripts.empty(); }
    bool HasFailed() const { return m_Failed; }
    // A colour map asked for since the last call, or 0.
    uint32_t TakePaletteRequest();

    // Input for the scripts: KEY holds the name of the key held down last
    // ("" when it is released), KEYCODE its engine key code (0), MOUSEX and
    // MOUSEY the mouse's place in the frame, BUTTONS its buttons (1 left,
    // 2 right). A key pressed ends a WAITKEY.
    void KeyDown(int code);
    void KeyUp(int code);
    void SetMouse(int x, int y, int buttons);
    // The name of an engine key code ("LEFT", "A", "F12"); "" for none.
    static std::string KeyName(int code);

    // Draws the frame of the current time: colour 0, the placed pictures in
    // their order, then the playing frame tables' pictures in theirs.
    void Render(QelRenderBuffer& buffer, QelBlitList& blitList) override;

    struct Placed {
        int Handle;
        uint32_t ID;
        int X, Y;
        Picture Bytes;
        bool IsText = false;
    };
    const std::vector<Placed>& GetShown() const { return m_Shown; }
    // The number of frame tables playing.
    size_t GetPlayingCount() const { return m_Tables.size(); }
    // The first frame table's current picture: bitmap ID and position; false when none.
    bool GetCurrentFrame(uint32_t* id, int* x, int* y);

private:
    class CScript;
    struct Playing {
        int Handle = 0;
        uint32_t TableID = 0;
        int X = 0, Y = 0;  // added to the picture's own place
        bool Unplaced = false;  // started by a PLAY without a place
        std::unique_ptr<QelFrameTableMotor> Motor;
        uint32_t BitmapID = 0;
        Picture Bytes;
    };

    bool Fail(const std::string& text);
    bool LoadScript(uint32_t id);
    bool RunCommand(CScript& script, int count);
    bool RunSceneCommand(CScript& script, const std::string& name, int count, bool* handled);
    // The bitmap's bytes, shared by every placement of it; null when the
    // resource is not a bitmap of the archives.
    Picture FetchBitmap(uint32_t id);
    // The first picture of every state of the table just started is a bitmap.
    bool CheckFrameTable(QelFrameTableMotor& motor, uint32_t tableID);
    // A table's picture of the moment: bitmap ID and place; false when none.
    bool CurrentFrame(Playing& table, uint32_t* id, int* x, int* y);
    // The tables' pictures of the moment: false (after a message) when a
    // table went bad while playing or names a picture that is not there.
    bool FollowFrameTables();
    void WaitEnded();
    // The text drawn with the font as a bitmap record; null when the font
    // does not hold 96 glyphs.
    Picture MakeText(const std::string& text);

    QelResourceManager* m_pManager;
    QelVariableList m_Variables;
    std::vector<std::unique_ptr<CScript>> m_Scripts;
    std::vector<Placed> m_Shown;
    std::vector<Playing> m_Tables;
    std::map<uint32_t, Picture> m_Pictures;
    Picture m_Font;
    int m_NextHandle = 1;
    uint32_t m_Now = 0;
    uint32_t m_WaitUntil = 0;
    bool m_Waiting = false;
    bool m_WaitingKey = false;
    bool m_KeyPressed = false;
    int m_HeldKey = 0;
    bool m_Failed = false;
    bool m_Strict = false;
    uint32_t m_PaletteRequest = 0;
    LineFunction m_Output, m_Error;
    SoundFunction m_Sound;
};
