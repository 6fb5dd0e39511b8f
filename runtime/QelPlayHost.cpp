#include "QelPlayHost.h"

#include "qelbitmap/QelBitmap.h"
#include "qeluser/bitmap/QelRenderBuffer.h"

#include <cstdio>

// A script of the stack: its PRINT lines go to the output, its errors, naming
// the script, to the error output.
class QelPlayHost::CScript : public QelScriptEngine {
public:
    CScript(QelPlayHost& host, uint32_t id) : m_Host(host), m_ID(id)
    {
        SetPrintCallback(&CScript::Print, this);
    }
    // The engine's messages: what went wrong in the script.
    void OutputMessage(const std::string& text) override
    {
        m_Host.m_Error("script " + std::to_string(m_ID) + ": " + text);
    }
    uint32_t ID() const { return m_ID; }

private:
    static void Print(const char* text, void* user)
    {
        auto* self = static_cast<CScript*>(user);
        self->m_Host.m_Output(text);
    }

    QelPlayHost& m_Host;
    uint32_t m_ID;
};

QelPlayHost::QelPlayHost(QelResourceManager* pManager) : m_pManager(pManager)
{
    m_Output = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    m_Error = [](const std::string& line) { std::fprintf(stderr, "qelplay: %s\n", line.c_str()); };
}

QelPlayHost::~QelPlayHost()
{
    m_Scripts.clear();
    m_pMotor.reset();
}

bool QelPlayHost::Fail(const std::string& text)
{
    m_Error(text);
    m_Failed = true;
    m_Scripts.clear();
    return false;
}

bool QelPlayHost::LoadScript(uint32_t id)
{
    if (m_Scripts.size() >= size_t(MAX_SCRIPT_DEPTH))
        return Fail("LOAD " + std::to_string(id) + ": more than " + std::to_string(MAX_SCRIPT_DEPTH) +
                    " scripts are running");
    std::vector<uint8_t> bytes;
    if (!QelFetchResource(m_pManager, id, &bytes))
        return Fail("script resource " + std::to_string(id) + " is not in the archives");
    auto script = std::make_unique<CScript>(*this, id);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (script->CreateFromText(text, id) != TAV_SUCCESS)
        return Fail("resource " + std::to_string(id) + " is not a script");
    script->SetVariableList(&m_Variables, false);
    script->SetStatementBudget(STATEMENT_BUDGET);
    bool started = script->GetLabelList().GetEntryCount() > 0 && script->Gosub("START", true) == TAV_SUCCESS;
    if (!started && script->Enter(true) != TAV_SUCCESS)
        return Fail("script " + std::to_string(id) + " cannot be started");
    m_Scripts.push_back(std::move(script));
    return true;
}

bool QelPlayHost::Start(uint32_t scriptID, uint32_t now)
{
    m_Now = now;
    m_Failed = false;
    m_Waiting = false;
    return LoadScript(scriptID);
}

uint32_t QelPlayHost::TakePaletteRequest()
{
    uint32_t id = m_PaletteRequest;
    m_PaletteRequest = 0;
    return id;
}

bool QelPlayHost::FetchBitmap(uint32_t id, std::vector<uint8_t>* bytes)
{
    if (!QelFetchResource(m_pManager, id, bytes))
        return false;
    return QelBitmap::Validate(bytes->data(), bytes->size(), [](const std::string&) {}) && (*bytes)[4] == 2;
}

bool QelPlayHost::Advance(uint32_t now)
{
    m_Now = now;
    if (m_Failed)
        return false;
    if (m_Waiting) {
        if (QelTimeBefore(now, m_WaitUntil))
            return FollowFrameTable();
        m_Waiting = false;
    }
    // Each call runs a bounded number of host commands, so that a script that
    // loops through them still lets frames be drawn.
    for (int commands = 0; commands < 10000 && !m_Scripts.empty() && !m_Waiting; ++commands) {
        CScript& script = *m_Scripts.back();
        int n = script.NextCommand();
        if (n == 0) {
            if (script.HasFailed())
                return Fail("script " + std::to_string(script.ID()) + " ended with an error");
            m_Scripts.pop_back();
            continue;
        }
        if (!RunCommand(script, n))
            return false;
    }
    return FollowFrameTable();
}

bool QelPlayHost::CheckFrameTable(uint32_t tableID)
{
    QelFrameTableMotor probe(*m_pMotor);
    const int states = probe.GetStateCount();
    for (int state = 0; state < states; ++state) {
        probe.SetState(state, m_Now);
        if (probe.GetStateCount() == 0)
            return Fail("PLAY: frame table " + std::to_string(tableID) + " is damaged: its state " +
                        std::to_string(state) + " cannot be played");
        int count = 0;
        const QelFrameTableAtomMipmap* atom = probe.GetFTblAtom2D(&count, m_Now);
        if (atom == nullptr)
            continue;
        const uint8_t* p = atom->m_Bytes;
        const uint32_t id = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        std::vector<uint8_t> bytes;
        if (!FetchBitmap(id, &bytes))
            return Fail("PLAY: frame table " + std::to_string(tableID) + " names picture " + std::to_string(id) +
                        ", which is not a bitmap in the archives");
    }
    return true;
}

bool QelPlayHost::FollowFrameTable()
{
    if (!m_pMotor)
        return true;
    uint32_t id = 0;
    int x = 0, y = 0;
    const bool shown = GetCurrentFrame(&id, &x, &y);
    if (m_pMotor->GetStateCount() == 0) {
        // The motor has said why on the error channel and let the table go.
        m_pMotor.reset();
        return Fail("PLAY: frame table " + std::to_string(m_FrameTableID) + " went bad while playing");
    }
    if (shown && id != m_FrameBitmapID) {
        m_FrameBitmapID = id;
        if (!FetchBitmap(id, &m_FrameBitmap)) {
            m_FrameBitmap.clear();
            return Fail("PLAY: frame table " + std::to_string(m_FrameTableID) + " names picture " + std::to_string(id) +
                        ", which is not a bitmap in the archives");
        }
    }
    return true;
}

bool QelPlayHost::RunCommand(CScript& script, int count)
{
    std::string name = script.GetToken(0) != nullptr ? script.GetToken(0) : "";
    auto wrongCount = [&](int wanted) {
        if (count == wanted)
            return false;
        Fail("script " + std::to_string(script.ID()) + ": " + name + " takes " + std::to_string(wanted - 1) +
             (wanted == 2 ? " parameter" : " parameters"));
        return true;
    };
    if (name == "SHOW") {
        if (wrongCount(4))
            return false;
        auto id = uint32_t(script.GetIntegerParameter(1));
        Shown shown{id, script.GetIntegerParameter(2), script.GetIntegerParameter(3), {}};
        if (!FetchBitmap(id, &shown.Bytes))
            return Fail("SHOW: resource " + std::to_string(id) + " is not a bitmap in the archives");
        m_Shown.push_back(std::move(shown));
        return true;
    }
    if (name == "LOAD") {
        if (wrongCount(2))
            return false;
        return LoadScript(uint32_t(script.GetIntegerParameter(1)));
    }
    if (name == "WAIT") {
        if (wrongCount(2))
            return false;
        int32_t ms = script.GetIntegerParameter(1);
        m_WaitUntil = m_Now + uint32_t(ms > 0 ? ms : 0);
        m_Waiting = ms > 0;
        return true;
    }
    if (name == "PLAY") {
        if (wrongCount(2))
            return false;
        auto id = uint32_t(script.GetIntegerParameter(1));
        m_pMotor = std::make_unique<QelFrameTableMotor>(m_pManager);
        m_pMotor->SetFrameTableID(id, m_Now, QEL_RESOURCE_DEFAULT_KEEP);
        if (m_pMotor->GetStateCount() == 0) {
            m_pMotor.reset();
            return Fail("PLAY: resource " + std::to_string(id) + " is not a frame table in the archives");
        }
        m_FrameTableID = id;
        m_FrameBitmapID = 0;
        m_FrameBitmap.clear();
        if (!CheckFrameTable(id)) {
            m_pMotor.reset();
            return false;
        }
        if (m_pMotor->GetDefaultPaletteID() != 0 && m_PaletteRequest == 0)
            m_PaletteRequest = m_pMotor->GetDefaultPaletteID();
        return true;
    }
    if (name == "PALETTE") {
        if (wrongCount(2))
            return false;
        m_PaletteRequest = uint32_t(script.GetIntegerParameter(1));
        return true;
    }
    std::string line = "unknown host command:";
    for (int i = 0; i < count; ++i)
        line += std::string(" ") + (script.GetToken(i) != nullptr ? script.GetToken(i) : "");
    m_Output(line);
    return true;
}

bool QelPlayHost::GetCurrentFrame(uint32_t* id, int* x, int* y)
{
    if (!m_pMotor)
        return false;
    int count = 0;
    const QelFrameTableAtomMipmap* atom = m_pMotor->GetFTblAtom2D(&count, m_Now);
    if (atom == nullptr)
        return false;
    auto word = [atom](int i) {
        const uint8_t* p = atom->m_Bytes + 4 * i;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    *id = word(0);
    *x = int32_t(word(1));
    *y = int32_t(word(2));
    return true;
}

void QelPlayHost::Render(QelRenderBuffer& buffer, QelBlitList& blitList)
{
    buffer.Fill(0);
    auto draw = [&buffer](const std::vector<uint8_t>& bytes, int x, int y) {
        // SHOW and the frame table place the top-left corner.
        buffer.DrawBitmapAt(bytes.data(), bytes.size(), x, y, true);
    };
    for (const Shown& shown : m_Shown)
        draw(shown.Bytes, shown.X, shown.Y);
    uint32_t id = 0;
    int x = 0, y = 0;
    if (GetCurrentFrame(&id, &x, &y)) {
        if (id != m_FrameBitmapID) {
            m_FrameBitmapID = id;
            if (!FetchBitmap(id, &m_FrameBitmap))
                m_FrameBitmap.clear();
        }
        if (!m_FrameBitmap.empty())
            draw(m_FrameBitmap, x, y);
    }
    blitList.Fill();
}
