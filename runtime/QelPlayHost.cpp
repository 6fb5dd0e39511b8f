/*
 * Plays scripts over the resource archives: a stack of script engines issues host commands that
 * place pictures, texts and animated frame tables, and a render pass draws them. Start loads the
 * first script; each Advance then sets the time, ends a wait that is over, runs commands of the
 * topmost script and brings the frame tables up to date. Render draws the scene those calls left
 * behind. The scripts share one variable list, through which key, mouse and handle values reach
 * them. The first failure empties the stack and stops Advance until the next Start.
 */
#include "QelPlayHost.h"

#include "qelbitmap/QelBitmap.h"
#include "qeluser/bitmap/QelRenderBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

// A script of the stack: its PRINT lines go to the output, its errors, naming
// the script, to the error output.
class QelPlayHost::CScript : public QelScriptEngine {
public:
    // The host is held by reference and must outlive the script.
    CScript(QelPlayHost& host, uint32_t id) : m_Host(host), m_ID(id)
    {
        // The callback keeps this address, so the object must not move. The stack holds its
        // scripts by unique_ptr, which keeps the address the same when the vector grows.
        SetPrintCallback(&CScript::Print, this);
    }
    // The engine's messages: what went wrong in the script.
    void OutputMessage(const std::string& text) override
    {
        // This only reports. Advance learns of the failure from HasFailed once NextCommand returns
        // 0.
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
    // Default output: each line is flushed at once, so that it shows up while the script still
    // runs, even through a pipe.
    m_Output = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    m_Error = [](const std::string& line) { std::fprintf(stderr, "qelplay: %s\n", line.c_str()); };
}

QelPlayHost::~QelPlayHost()
{
    // Scripts go first: they refer to this host and use its variable list, so they must not
    // outlast either.
    m_Scripts.clear();
    m_Tables.clear();
}

// Returns false so that callers can write "return Fail(...)". It destroys every script on the
// stack, so a CScript reference held by a caller is dead afterwards; use it only to build the
// text, then return. Pictures and frame tables stay in the scene.
bool QelPlayHost::Fail(const std::string& text)
{
    m_Error(text);
    m_Failed = true;
    m_Scripts.clear();
    return false;
}

// Puts a script on top of the stack once it has been read, parsed and started; a failure on the
// way empties the stack through Fail.
bool QelPlayHost::LoadScript(uint32_t id)
{
    // Checked before anything is fetched. A script that loads itself without end is stopped here.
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
    // The list is the host's own, so what one script stores, the script that loaded it can read
    // after it ends.
    script->SetVariableList(&m_Variables, false);
    script->SetStatementBudget(STATEMENT_BUDGET);
    // Execution begins at the label START when the script has one; without labels, or when the
    // Gosub fails, Enter starts it instead.
    bool started = script->GetLabelList().GetEntryCount() > 0 && script->Gosub("START", true) == TAV_SUCCESS;
    if (!started && script->Enter(true) != TAV_SUCCESS)
        return Fail("script " + std::to_string(id) + " cannot be started");
    m_Scripts.push_back(std::move(script));
    return true;
}

bool QelPlayHost::Start(uint32_t scriptID, uint32_t now)
{
    m_Now = now;
    // Reset before LoadScript, whose failure has to leave the flag set.
    m_Failed = false;
    m_Waiting = m_WaitingKey = false;
    return LoadScript(scriptID);
}

// Hands a request out once: 0 means that none is pending, so a second call without a new PALETTE
// or PLAY returns 0.
uint32_t QelPlayHost::TakePaletteRequest()
{
    uint32_t id = m_PaletteRequest;
    m_PaletteRequest = 0;
    return id;
}

// Returns shared bytes, kept by ID, so a picture shown many times is fetched and validated once. A
// failure gives null and is not remembered, so the next call tries the archives again. Callers
// word their own error, which is why the messages of Validate are dropped.
QelPlayHost::Picture QelPlayHost::FetchBitmap(uint32_t id)
{
    auto known = m_Pictures.find(id);
    if (known != m_Pictures.end())
        return known->second;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    // The order matters: the byte at index 4 is read only after Validate has accepted the data.
    if (!QelFetchResource(m_pManager, id, bytes.get()) ||
        !QelBitmap::Validate(bytes->data(), bytes->size(), [](const std::string&) {}) || (*bytes)[4] != 2)
        return nullptr;
    m_Pictures[id] = bytes;
    return bytes;
}

std::string QelPlayHost::KeyName(int code)
{
    // Indexed by key code, so the order must match the codes: 1 is UP, 10 is ESCAPE, 21 is ALT.
    // Index 0 is no key.
    static const char* const names[] = {
        "",       "UP",     "DOWN",   "LEFT",   "RIGHT",    "PAD7",     "PAD9",  "PAD1", "PAD3",  "PAD5",
        "ESCAPE", "TAB",    "SPACE",  "RETURN", "INSERT",   "DELETE",   "ADD",   "SUBTRACT", "BACK", "SHIFT",
        "CONTROL", "ALT",
    };
    if (code > 0 && code < int(std::size(names)))
        return names[code];
    // Twelve codes in a row: QEL_KEY_F1 + 0 gives "F1", QEL_KEY_F1 + 11 gives "F12".
    if (code >= QEL_KEY_F1 && code < QEL_KEY_F1 + 12)
        return "F" + std::to_string(code - QEL_KEY_F1 + 1);
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
        return std::string(1, char(code));
    return "";
}

void QelPlayHost::KeyDown(int code)
{
    const std::string name = KeyName(code);
    // A key without a name changes no variable and does not end a WAITKEY.
    if (name.empty())
        return;
    m_HeldKey = code;
    m_KeyPressed = true;
    m_Variables.Store("KEY", name.c_str());
    m_Variables.SetInteger("KEYCODE", code);
}

void QelPlayHost::KeyUp(int code)
{
    // Only the key pressed last counts as held. After LEFT down, UP down, LEFT up, KEY is still
    // "UP"; it empties when UP is released.
    if (code == 0 || code != m_HeldKey)
        return;
    m_HeldKey = 0;
    m_Variables.Store("KEY", "");
    m_Variables.SetInteger("KEYCODE", 0);
}

void QelPlayHost::SetMouse(int x, int y, int buttons)
{
    m_Variables.SetInteger("MOUSEX", x);
    m_Variables.SetInteger("MOUSEY", y);
    m_Variables.SetInteger("BUTTONS", buttons);
}

// A wait is over: every script of the stack starts its statement count again
// (the callers waited with the script they loaded).
void QelPlayHost::WaitEnded()
{
    m_Waiting = m_WaitingKey = false;
    for (auto& script : m_Scripts)
        script->ResetStatementCount();
}

// One step of the host at time `now`. False means that the play has failed, and it stays false
// until Start; a finished script stack still returns true, so the frame tables go on playing.
bool QelPlayHost::Advance(uint32_t now)
{
    m_Now = now;
    if (m_Failed)
        return false;
    if (m_WaitingKey) {
        // Frame tables keep moving during a wait; only the scripts stand still.
        if (!m_KeyPressed)
            return FollowFrameTables();
        WaitEnded();
    }
    if (m_Waiting) {
        if (QelTimeBefore(now, m_WaitUntil))
            return FollowFrameTables();
        WaitEnded();
    }
    // Each call runs a bounded number of host commands, so that a script that
    // loops through them still lets frames be drawn.
    for (int commands = 0; commands < 10000 && !m_Scripts.empty() && !m_Waiting && !m_WaitingKey; ++commands) {
        // Taken anew on each pass, because LOAD puts another script on top and an ended one
        // leaves. LOAD leaves this reference valid, since the vector moves only the pointers.
        CScript& script = *m_Scripts.back();
        int n = script.NextCommand();
        // No tokens means that the script stopped, by its end or by an error; HasFailed tells the
        // two apart.
        if (n == 0) {
            if (script.HasFailed())
                return Fail("script " + std::to_string(script.ID()) + " ended with an error");
            // The script below, which issued the LOAD, goes on with its next command in the same
            // call.
            m_Scripts.pop_back();
            continue;
        }
        if (!RunCommand(script, n))
            return false;
    }
    return FollowFrameTables();
}

// Tries every state at the current time before a table is let into the scene, so that a damaged
// state or a missing picture fails at the PLAY. It works on a copy, which leaves the state of the
// real motor alone. It looks at one frame per state; pictures that come up later are checked by
// FollowFrameTables.
bool QelPlayHost::CheckFrameTable(QelFrameTableMotor& motor, uint32_t tableID)
{
    QelFrameTableMotor probe(motor);
    const int states = probe.GetStateCount();
    for (int state = 0; state < states; ++state) {
        probe.SetState(state, m_Now);
        if (probe.GetStateCount() == 0)
            return Fail("PLAY: frame table " + std::to_string(tableID) + " is damaged: its state " +
                        std::to_string(state) + " cannot be played");
        int count = 0;
        const QelFrameTableAtomMipmap* atom = probe.GetFTblAtom2D(&count, m_Now);
        // A state with nothing to show now is no error.
        if (atom == nullptr)
            continue;
        const uint8_t* p = atom->m_Bytes;
        const uint32_t id = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        if (!FetchBitmap(id))
            return Fail("PLAY: frame table " + std::to_string(tableID) + " names picture " + std::to_string(id) +
                        ", which is not a bitmap in the archives");
    }
    return true;
}

// The frame a table shows at m_Now: the atom holds three little-endian 32-bit words, the picture
// ID and an offset that is added to the table's place. False when there is nothing to show, and
// then the outputs are untouched.
bool QelPlayHost::CurrentFrame(Playing& table, uint32_t* id, int* x, int* y)
{
    int count = 0;
    const QelFrameTableAtomMipmap* atom = table.Motor->GetFTblAtom2D(&count, m_Now);
    if (atom == nullptr)
        return false;
    auto word = [atom](int i) {
        const uint8_t* p = atom->m_Bytes + 4 * i;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    *id = word(0);
    // The place wraps as the script's 32-bit numbers do.
    *x = int32_t(word(1) + uint32_t(table.X));
    *y = int32_t(word(2) + uint32_t(table.Y));
    return true;
}

// Fetches a table's picture when its frame names a new ID, so that a missing one fails the play
// here rather than going undrawn in Render.
bool QelPlayHost::FollowFrameTables()
{
    for (Playing& table : m_Tables) {
        uint32_t id = 0;
        int x = 0, y = 0;
        const bool shown = CurrentFrame(table, &id, &x, &y);
        // Read after CurrentFrame, since asking for the frame is what can make the motor drop its
        // table.
        if (table.Motor->GetStateCount() == 0) {
            // The motor has said why on the error channel and let the table go.
            const uint32_t tableID = table.TableID;
            // This destroys the entry that `table` refers to, hence the copy of its ID above.
            m_Tables.clear();
            return Fail("PLAY: frame table " + std::to_string(tableID) + " went bad while playing");
        }
        if (shown && id != table.BitmapID) {
            table.BitmapID = id;
            table.Bytes = FetchBitmap(id);
            if (!table.Bytes)
                return Fail("PLAY: frame table " + std::to_string(table.TableID) + " names picture " +
                            std::to_string(id) + ", which is not a bitmap in the archives");
        }
    }
    return true;
}

// Runs the commands that change the scene. `handled` turns false only for a name not known here,
// and the return value is then true; false means that Fail was called and `script` is gone.
bool QelPlayHost::RunSceneCommand(CScript& script, const std::string& name, int count, bool* handled)
{
    *handled = true;
    // Counts include the command's own name, so the message subtracts one: {2, 4} for PLAY reads
    // "takes 1 or 3 parameters".
    auto wrongCount = [&](std::initializer_list<int> wanted) {
        for (int w : wanted)
            if (count == w)
                return false;
        std::string text = "script " + std::to_string(script.ID()) + ": " + name + " takes ";
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            if (it != wanted.begin())
                text += " or ";
            text += std::to_string(*it - 1);
        }
        Fail(text + (wanted.size() == 1 && *wanted.begin() == 2 ? " parameter" : " parameters"));
        return true;
    };
    auto noHandle = [&](int handle, const char* what) {
        return Fail(name + ": no " + what + " has handle " + std::to_string(handle));
    };
    auto findPicture = [this](int handle) {
        for (auto it = m_Shown.begin(); it != m_Shown.end(); ++it)
            if (it->Handle == handle)
                return it;
        return m_Shown.end();
    };
    auto findTable = [this](int handle) {
        for (auto it = m_Tables.begin(); it != m_Tables.end(); ++it)
            if (it->Handle == handle)
                return it;
        return m_Tables.end();
    };
    if (name == "SHOW") {
        if (wrongCount({4}))
            return false;
        const auto id = uint32_t(script.GetIntegerParameter(1));
        const int x = script.GetIntegerParameter(2), y = script.GetIntegerParameter(3);
        Picture bytes = FetchBitmap(id);
        if (!bytes)
            return Fail("SHOW: resource " + std::to_string(id) + " is not a bitmap in the archives");
        // The same picture at the same place again comes to the top with its
        // handle: the one under it would be hidden by it pixel for pixel, so
        // a script that shows its background each frame keeps one of it.
        int handle = 0;
        // The match is on the present place: once MOVE has shifted a picture, a SHOW at the old
        // place adds a second one with a new handle.
        for (auto it = m_Shown.begin(); it != m_Shown.end(); ++it)
            if (!it->IsText && it->ID == id && it->X == x && it->Y == y) {
                handle = it->Handle;
                // Erasing invalidates the iterator, so the handle is saved first and the loop ends
                // at once.
                m_Shown.erase(it);
                break;
            }
        // 0 marks "none found", so no handle given out may be 0. Pictures, texts and frame tables
        // draw from the same counter, which lets MOVE search both lists with one number.
        if (handle == 0)
            handle = m_NextHandle++;
        m_Shown.push_back({handle, id, x, y, std::move(bytes)});
        m_Variables.SetInteger("LASTSHOW", handle);
        return true;
    }
    if (name == "FONT") {
        if (wrongCount({2}))
            return false;
        const auto id = uint32_t(script.GetIntegerParameter(1));
        Picture font = FetchBitmap(id);
        QelBitmap header;
        if (font)
            header.m_Data.assign(font->begin(), font->begin() + QEL_BITMAP_HEADER_SIZE);
        // The glyph width is the bitmap's width divided by 96: a font 768 wide has cells of 8,
        // while 800 is refused. Only the header is copied to find that out.
        if (!font || header.Width() < 96 || header.Width() % 96 != 0)
            return Fail("FONT: resource " + std::to_string(id) +
                        " is not a font: a bitmap of 96 glyphs of one width side by side");
        m_Font = std::move(font);
        return true;
    }
    if (name == "TEXT") {
        if (wrongCount({4}))
            return false;
        if (!m_Font)
            return Fail("TEXT: no FONT is set");
        const int x = script.GetIntegerParameter(1), y = script.GetIntegerParameter(2);
        const char* token = script.GetToken(3);
        std::string text = token != nullptr ? m_Variables.GetString(token, false) : "";
        // One surrounding pair of quotes is removed; the size test keeps a text that is a single
        // quote character from being cut.
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        Picture bytes = MakeText(text);
        if (!bytes)
            return Fail("TEXT: the text cannot be drawn");
        int handle = 0;
        // A new text at the same place replaces the old picture where it stands in the list, so
        // unlike SHOW it does not come to the top.
        for (auto it = m_Shown.begin(); it != m_Shown.end(); ++it)
            if (it->IsText && it->X == x && it->Y == y) {
                handle = it->Handle;
                it->Bytes = std::move(bytes);
                break;
            }
        if (handle == 0) {
            handle = m_NextHandle++;
            m_Shown.push_back({handle, 0, x, y, std::move(bytes), true});
        }
        m_Variables.SetInteger("LASTTEXT", handle);
        return true;
    }
    if (name == "MOVE") {
        if (wrongCount({4}))
            return false;
        const int handle = script.GetIntegerParameter(1);
        const int x = script.GetIntegerParameter(2), y = script.GetIntegerParameter(3);
        if (auto picture = findPicture(handle); picture != m_Shown.end()) {
            picture->X = x;
            picture->Y = y;
        } else if (auto table = findTable(handle); table != m_Tables.end()) {
            table->X = x;
            table->Y = y;
        } else {
            return noHandle(handle, "picture or frame table");
        }
        return true;
    }
    if (name == "HIDE") {
        if (wrongCount({2}))
            return false;
        const int handle = script.GetIntegerParameter(1);
        // Texts are in this list too, so HIDE removes them by their LASTTEXT handle; frame tables
        // need STOP.
        auto picture = findPicture(handle);
        if (picture == m_Shown.end())
            return noHandle(handle, "picture");
        m_Shown.erase(picture);
        return true;
    }
    if (name == "STOP") {
        if (wrongCount({2}))
            return false;
        const int handle = script.GetIntegerParameter(1);
        auto table = findTable(handle);
        if (table == m_Tables.end())
            return noHandle(handle, "frame table");
        m_Tables.erase(table);
        return true;
    }
    if (name == "CLEAR") {
        if (wrongCount({1}))
            return false;
        m_Shown.clear();
        m_Tables.clear();
        return true;
    }
    if (name == "PLAY") {
        if (wrongCount({2, 4}))
            return false;
        Playing table;
        table.TableID = uint32_t(script.GetIntegerParameter(1));
        table.Unplaced = count == 2;
        if (!table.Unplaced) {
            table.X = script.GetIntegerParameter(2);
            table.Y = script.GetIntegerParameter(3);
        }
        table.Motor = std::make_unique<QelFrameTableMotor>(m_pManager);
        table.Motor->SetFrameTableID(table.TableID, m_Now, QEL_RESOURCE_DEFAULT_KEEP);
        if (table.Motor->GetStateCount() == 0)
            return Fail("PLAY: resource " + std::to_string(table.TableID) + " is not a frame table in the archives");
        if (!CheckFrameTable(*table.Motor, table.TableID))
            return false;
        // A palette request still pending, such as one from a PALETTE command just before, wins
        // over the table's default.
        if (table.Motor->GetDefaultPaletteID() != 0 && m_PaletteRequest == 0)
            m_PaletteRequest = table.Motor->GetDefaultPaletteID();
        // A PLAY without a place takes over the one such PLAY before it
        // started, and its handle; the same table at the same place starts again.
        auto same = std::find_if(m_Tables.begin(), m_Tables.end(), [&table](const Playing& other) {
            return table.Unplaced ? other.Unplaced
                                  : !other.Unplaced && other.TableID == table.TableID && other.X == table.X &&
                                        other.Y == table.Y;
        });
        if (same != m_Tables.end()) {
            // The new entry takes the old one's slot as well, so the drawing order among the
            // tables is unchanged. The handle is read back from `same` because `table` has been
            // moved from.
            table.Handle = same->Handle;
            *same = std::move(table);
            m_Variables.SetInteger("LASTPLAY", same->Handle);
        } else {
            table.Handle = m_NextHandle++;
            m_Variables.SetInteger("LASTPLAY", table.Handle);
            m_Tables.push_back(std::move(table));
        }
        return true;
    }
    *handled = false;
    return true;
}

// Draws a line of text into a new bitmap from the glyphs of m_Font, which must be set. Null when
// the font cannot be decoded or the size is refused.
QelPlayHost::Picture QelPlayHost::MakeText(const std::string& text)
{
    QelBitmap font;
    font.m_Data = *m_Font;
    std::vector<uint8_t> glyphs;
    if (!QelDecodeBitmap(font, glyphs))
        return nullptr;
    const int64_t cell = font.Width() / 96, height = font.Height();
    // An empty text still gets a width of 1, and so a picture of 4 columns in the key colour.
    const int64_t width = std::max<int64_t>(1, cell * int64_t(text.size()));
    // Rounded up to a multiple of 4: 10 pixels become 12. The bitmap is made that wide, and the
    // extra columns keep the key colour from the fill below.
    const int64_t stride = (width + 3) / 4 * 4;
    // A text wider than any frame, or a picture over 16 MB, is refused.
    if (width > 65536 || height <= 0 || stride * height > (int64_t(1) << 24))
        return nullptr;
    QelBitmap out;
    if (!out.CreateUnencoded(int32_t(stride), int32_t(height), int32_t(stride), nullptr))
        return nullptr;
    const auto key = uint8_t(font.KeyColor() & 0xFF);
    out.SetKeyColor(key);
    out.SetFlags(uint8_t(out.Flags() & ~QEL_BITMAP_OPAQUE));
    uint8_t* pixels = out.Pixels();
    std::fill(pixels, pixels + stride * height, key);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // 'A' (65) is glyph 33. A byte outside 32 to 127 is drawn as '?', one for each byte, so a
        // two-byte UTF-8 character shows two.
        const int64_t glyph = c >= 32 && c < 128 ? c - 32 : '?' - 32;
        // Rows are stored bottom-up in both; the font's rows are its width long.
        for (int64_t r = 0; r < height; ++r)
            std::copy_n(glyphs.data() + r * font.Width() + glyph * cell, cell,
                        pixels + r * stride + int64_t(i) * cell);
    }
    return std::make_shared<std::vector<uint8_t>>(std::move(out.m_Data));
}

// Runs one host command of `count` tokens, scene commands first. False means that the play has
// failed and `script` no longer exists.
bool QelPlayHost::RunCommand(CScript& script, int count)
{
    std::string name = script.GetToken(0) != nullptr ? script.GetToken(0) : "";
    bool handled = false;
    if (!RunSceneCommand(script, name, count, &handled))
        return false;
    if (handled)
        return true;
    auto wrongCount = [&](int wanted) {
        if (count == wanted)
            return false;
        Fail("script " + std::to_string(script.ID()) + ": " + name + " takes " + std::to_string(wanted - 1) +
             (wanted == 2 ? " parameter" : " parameters"));
        return true;
    };
    if (name == "LOAD") {
        if (wrongCount(2))
            return false;
        return LoadScript(uint32_t(script.GetIntegerParameter(1)));
    }
    if (name == "WAIT") {
        if (wrongCount(2))
            return false;
        int32_t ms = script.GetIntegerParameter(1);
        // Counted from the time of this Advance. The unsigned sum wraps with the clock: 0xFFFFFFF0
        // plus 32 is 0x10. Zero or a negative time does not wait, and the script goes on without a
        // new statement count.
        m_WaitUntil = m_Now + uint32_t(ms > 0 ? ms : 0);
        m_Waiting = ms > 0;
        return true;
    }
    if (name == "WAITKEY") {
        if (wrongCount(1))
            return false;
        m_WaitingKey = true;
        // Forgets earlier key presses, so only one that arrives after this command ends the wait.
        m_KeyPressed = false;
        return true;
    }
    if (name == "SOUND") {
        if (wrongCount(2))
            return false;
        const auto id = uint32_t(script.GetIntegerParameter(1));
        std::vector<uint8_t> wave;
        if (!QelFetchResource(m_pManager, id, &wave))
            return Fail("SOUND: resource " + std::to_string(id) + " is not in the archives");
        std::string why = "it is not a WAVE file";
        // The size test comes first because the tags at 0 and 8 reach up to byte 12. Without a
        // sound callback a resource with the right tags counts as played.
        const bool isWave = wave.size() >= 12 && std::memcmp(wave.data(), "RIFF", 4) == 0 &&
                            std::memcmp(wave.data() + 8, "WAVE", 4) == 0;
        if (!isWave || (m_Sound && !m_Sound(wave, &why)))
            return Fail("SOUND: resource " + std::to_string(id) + " cannot be played: " + why);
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
    // A strict host stops at an unknown command; otherwise the line is printed and the script goes
    // on.
    if (m_Strict)
        return Fail("script " + std::to_string(script.ID()) + ": " + line);
    m_Output(line);
    return true;
}

bool QelPlayHost::GetCurrentFrame(uint32_t* id, int* x, int* y)
{
    // Reports the first table in the list only; false when none plays or it has nothing to show.
    return !m_Tables.empty() && CurrentFrame(m_Tables.front(), id, x, y);
}

// Redraws the whole scene: pictures and texts in list order, then the frame tables, which
// therefore lie above every picture whatever the order of the commands.
void QelPlayHost::Render(QelRenderBuffer& buffer, QelBlitList& blitList)
{
    buffer.Fill(0);
    // SHOW and the frame tables place the top-left corner.
    for (const Placed& shown : m_Shown)
        buffer.DrawBitmapAt(shown.Bytes->data(), shown.Bytes->size(), shown.X, shown.Y, true);
    for (Playing& table : m_Tables) {
        uint32_t id = 0;
        int x = 0, y = 0;
        if (!CurrentFrame(table, &id, &x, &y))
            continue;
        // The motor is asked again here and may name another picture than the last
        // FollowFrameTables saw. If that one cannot be fetched, the table is left out of this
        // drawing without failing the play.
        if (id != table.BitmapID) {
            table.BitmapID = id;
            table.Bytes = FetchBitmap(id);
        }
        if (table.Bytes)
            buffer.DrawBitmapAt(table.Bytes->data(), table.Bytes->size(), x, y, true);
    }
    blitList.Fill();
}
