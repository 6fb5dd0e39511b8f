// The runtime's script host: runs the startup script and the scripts it loads
// through the script engine, keeps what the scripts showed, plays frame tables
// and draws each frame. Host commands:
//   SHOW id x y     draw the bitmap with its top-left corner at (x, y)
//   LOAD id         run another script; the caller goes on when it has ended
//   WAIT ms         let the scripts rest for ms milliseconds of play time
//   PLAY id         play the frame table (its 2D track's bitmaps)
//   PALETTE id      show the frames with this colour map (a palette or a
//                   bitmap that carries one)
// Other commands are printed and passed over. A script that fails, a frame
// table whose picture is not a bitmap of the archives and a table that goes
// bad while it plays end the play (HasFailed) with a message naming them.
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
#include <memory>
#include <string>
#include <vector>

class QelPlayHost : public QelRenderingEngine {
public:
    static constexpr int MAX_SCRIPT_DEPTH = 8;
    static constexpr uint64_t STATEMENT_BUDGET = 100000;

    using LineFunction = std::function<void(const std::string& line)>;

    explicit QelPlayHost(QelResourceManager* pManager);
    ~QelPlayHost() override;

    // Where the scripts' own output and unknown commands go (standard output
    // by default) and where errors go (standard error by default).
    void SetOutput(LineFunction output) { m_Output = std::move(output); }
    void SetErrorOutput(LineFunction error) { m_Error = std::move(error); }

    // Starts the startup script; false with a message when it cannot run.
    bool Start(uint32_t scriptID, uint32_t now);
    // Runs the scripts up to time now: until they wait, or all have ended.
    // False once a script failed (the message is out).
    bool Advance(uint32_t now);
    bool IsRunning() const { return !m_Scripts.empty(); }
    bool HasFailed() const { return m_Failed; }
    // A colour map asked for since the last call, or 0.
    uint32_t TakePaletteRequest();

    // Draws the frame of the current time: colour 0, the shown bitmaps in
    // their order, the frame table's current picture.
    void Render(QelRenderBuffer& buffer, QelBlitList& blitList) override;

    struct Shown {
        uint32_t ID;
        int X, Y;
        std::vector<uint8_t> Bytes;
    };
    const std::vector<Shown>& GetShown() const { return m_Shown; }
    // The frame table's current picture: bitmap ID and position; false when none.
    bool GetCurrentFrame(uint32_t* id, int* x, int* y);

private:
    class CScript;
    bool Fail(const std::string& text);
    bool LoadScript(uint32_t id);
    bool RunCommand(CScript& script, int count);
    bool FetchBitmap(uint32_t id, std::vector<uint8_t>* bytes);
    // The first picture of every state of the table just started is a bitmap.
    bool CheckFrameTable(uint32_t tableID);
    // The frame table's picture of the moment: false (after a message) when
    // the table went bad while playing or names a picture that is not there.
    bool FollowFrameTable();

    QelResourceManager* m_pManager;
    QelVariableList m_Variables;
    std::vector<std::unique_ptr<CScript>> m_Scripts;
    std::vector<Shown> m_Shown;
    std::unique_ptr<QelFrameTableMotor> m_pMotor;
    std::vector<uint8_t> m_FrameBitmap;
    uint32_t m_FrameBitmapID = 0;
    uint32_t m_FrameTableID = 0;
    uint32_t m_Now = 0;
    uint32_t m_WaitUntil = 0;
    bool m_Waiting = false;
    bool m_Failed = false;
    uint32_t m_PaletteRequest = 0;
    LineFunction m_Output, m_Error;
};
