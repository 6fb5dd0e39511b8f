/*
 * Runs scripts held as plain text. Prepare checks the frame, cuts the text at the first "END;" and
 * indexes labels and block words; NextCommand then reads tokens from m_Position, runs the
 * statements it knows and returns the token count of a command the host must run, or 0 once the
 * run has ended. Reads, statements and jump targets are remembered by text position, so m_Text
 * must not change until Clear. Creating a script starts with Clear, which also drops the variable
 * list: set the list after creating, then enter at a label and call NextCommand repeatedly.
 */
#include "ScrEngin/QelScriptEngine.h"

#include "QelCommon/QelErrorChannel.h"
#include "TavFormat.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstring>

namespace {

// Analyse stores these in each token, so that statements are told apart by a number and not by
// comparing text. KW_NONE marks names, numbers and strings.
enum Keyword : uint8_t {
    KW_NONE,
    KW_PRINT,
    KW_IF,
    KW_THEN,
    KW_IFELSE,
    KW_IFEND,
    KW_MULTIGOTO,
    KW_MULTIGOSUB,
    KW_RETURN,
    KW_DEBUGBREAK,
    KW_NEVERBREAK,
    KW_GOTO,
    KW_GOSUB,
    KW_QEL_ERROR,
    KW_SET,
    KW_RANDOM,
    KW_AND,
    KW_OR,
    KW_ASSIGN,  // =
    KW_EQUAL,   // ==
    KW_NOTEQUAL,
    KW_LESS,
    KW_GREATER,
    KW_LESSEQUAL,
    KW_GREATEREQUAL,
    KW_PLUS,
    KW_MINUS,
    KW_TIMES,
    KW_DIVIDE,
    KW_PLUSASSIGN,
    KW_MINUSASSIGN,
    KW_TIMESASSIGN,
    KW_DIVIDEASSIGN,
};

struct KeywordName {
    const char* name;
    Keyword keyword;
};

// A token must equal the whole name, in upper case. Two spellings may share a keyword, as "AND"
// and "&&" do, and the rest of the engine then cannot tell them apart.
constexpr KeywordName KEYWORDS[] = {
    {"PRINT", KW_PRINT},
    {"IF", KW_IF},
    {"THEN", KW_THEN},
    {"IFELSE", KW_IFELSE},
    {"IFEND", KW_IFEND},
    {"MULTIGOTO", KW_MULTIGOTO},
    {"MULTIGOSUB", KW_MULTIGOSUB},
    {"RETURN", KW_RETURN},
    {"DEBUGBREAK", KW_DEBUGBREAK},
    {"NEVERBREAK", KW_NEVERBREAK},
    {"GOTO", KW_GOTO},
    {"GOSUB", KW_GOSUB},
    {"QEL_ERROR", KW_QEL_ERROR},
    {"SET", KW_SET},
    {"RANDOM", KW_RANDOM},
    {"AND", KW_AND},
    {"&&", KW_AND},
    {"OR", KW_OR},
    {"||", KW_OR},
    {"=", KW_ASSIGN},
    {"==", KW_EQUAL},
    {"!=", KW_NOTEQUAL},
    {"<", KW_LESS},
    {">", KW_GREATER},
    {"<=", KW_LESSEQUAL},
    {">=", KW_GREATEREQUAL},
    {"+", KW_PLUS},
    {"-", KW_MINUS},
    {"*", KW_TIMES},
    {"/", KW_DIVIDE},
    {"+=", KW_PLUSASSIGN},
    {"-=", KW_MINUSASSIGN},
    {"*=", KW_TIMESASSIGN},
    {"/=", KW_DIVIDEASSIGN},
};

// The result stored by x / 0 and x /= 0 after the message, so the script goes on with a defined
// number.
constexpr int32_t DIVISION_BY_ZERO_VALUE = 268435455;  // 0xFFFFFFF
// What a block word means to a skip; BLOCK_NONE is a word that this kind of skip passes over
// without counting.
constexpr uint8_t BLOCK_NONE = 0, BLOCK_IF = 1, BLOCK_IFELSE = 2, BLOCK_IFEND = 3;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// '&' and '|' are not among them, so "&&" and "||" are read as ordinary words and get their
// meaning from the keyword table.
bool IsOperatorChar(char c)
{
    return c == '!' || c == '*' || c == '+' || c == '-' || c == '/' || c == '<' || c == '=' || c == '>';
}

// KW_ASSIGN is included because "IF a = b THEN" compares just as "==" does.
bool IsComparison(uint8_t keyword)
{
    return keyword == KW_EQUAL || keyword == KW_ASSIGN || keyword == KW_NOTEQUAL || keyword == KW_LESS ||
           keyword == KW_GREATER || keyword == KW_LESSEQUAL || keyword == KW_GREATEREQUAL;
}

// 64-bit arithmetic wrapped to 32 bits: INT_MIN / -1 and large products do not trap.
int32_t Wrap(int64_t value)
{
    // Going through unsigned types drops the upper 32 bits: 2147483647 + 1 arrives as 2147483648
    // and becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

QelScriptEngine::QelScriptEngine() = default;

QelScriptEngine::~QelScriptEngine()
{
    Clear();
}

void QelScriptEngine::Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = TavFormatV(format, args);
    va_end(args);
    OutputMessage(text);
}

// With a callback the text goes out as it is; without one it reaches the error channel in quotes
// and with a line feed.
void QelScriptEngine::OutputMessage(const std::string& text)
{
    if (m_PrintCallback)
        m_PrintCallback(text.c_str(), m_pPrintUser);
    else
        QelReportError("\"" + text + "\"\n");
}

// ---------------------------------------------------------------------------
// Life cycle

void QelScriptEngine::Clear()
{
    // Returns the engine to the state without a script. The print callback, the random state and
    // the statement budget are not touched and carry over to the next script.
    m_ScriptName.clear();
    m_Text.clear();
    m_Prepared = false;
    m_Ended = false;
    m_Failed = false;
    m_CallStack.clear();
    m_CallStackSlots = 0;
    m_LabelList.Clear();
    // The current tokens point into m_Reads and m_OwnedTokens, so they are dropped before the
    // reads they refer to.
    ClearTokens();
    m_Reads.clear();
    m_ReadIndex.clear();
    m_Statements.clear();
    m_StatementAt.clear();
    m_BlockWords.clear();
    if (m_pVL) {
        // A list that the engine does not own lives on, so it must stop sending its messages here.
        m_pVL->SetMessageTarget(nullptr);
        if (m_OwnVL)
            delete m_pVL;
    }
    m_pVL = nullptr;
    m_OwnVL = false;
    SetPosition(0);
    m_StartPosition = 0;
    m_IfDepth = 0;
    m_ScriptID = 0;
    m_StatementsRun = 0;
    m_Interrupted = false;
}

// With own set, pScript must come from new[]; it is freed whether or not Prepare succeeds, since
// the engine works on its own copy.
enumOK QelScriptEngine::Create(const char* pScript, bool own)
{
    Clear();
    if (!pScript) {
        QelReportError("NULL script pointer in QelScriptEngine::Create()\n");
        return TAV_FAILURE;
    }
    std::string text = pScript;
    enumOK result = Prepare(std::move(text), pScript);
    if (own)
        delete[] pScript;
    return result;
}

enumOK QelScriptEngine::CreateFromText(std::string_view text, uint32_t scriptID)
{
    Clear();
    // Set after Clear, which resets the ID to 0, and before Prepare, whose messages print it.
    m_ScriptID = scriptID;
    // The text ends at its first NUL, so the size of m_Text agrees with the functions that treat
    // it as a C string.
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    return Prepare(std::string(text), text.data());
}

enumOK QelScriptEngine::CreateFromFile(const char* fileName)
{
    std::FILE* file = std::fopen(fileName, "rb");
    if (!file) {
        // The script loaded before is dropped on failure too, so a caller that ignores the result
        // does not go on running the old one.
        Clear();
        QelReportErrorF("Cannot open file '%s': %s\n", fileName, std::strerror(errno));
        return TAV_FAILURE;
    }
    std::string text;
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, got);
    bool failed = std::ferror(file) != 0;
    // Saved at once because fclose may change errno before the message is built.
    int error = errno;
    std::fclose(file);
    if (failed) {
        Clear();
        QelReportErrorF("Cannot read from '%s': %s\n", fileName, std::strerror(error));
        return TAV_FAILURE;
    }
    return CreateFromText(text);
}

std::string QelScriptEngine::WrapConsoleLine(const char* line)
{
    // The line "x = 1" becomes "BEGIN; START: x = 1 ; RETURN; END;": a label to enter at and a
    // RETURN that ends the run. The blank before the ';' matters for a line ending in IFEND, since
    // "IFEND;" contains the "END;" at which Prepare cuts the text.
    return TavFormat("BEGIN; START: %s ; RETURN; END;", line);
}

enumOK QelScriptEngine::CreateConsoleLine(const char* line)
{
    return CreateFromText(WrapConsoleLine(line));
}

void QelScriptEngine::SetVariableList(QelVariableList* pList, bool own)
{
    if (!pList)
        return;
    // Setting the list already in use must not free it; then just the ownership changes.
    if (m_pVL && m_pVL != pList) {
        m_pVL->SetMessageTarget(nullptr);
        if (m_OwnVL)
            delete m_pVL;
    }
    m_pVL = pList;
    m_OwnVL = own;
    m_pVL->SetMessageTarget(this);
}

// Takes the text over and builds all that depends on it. The order counts: the text is cut first,
// because labels, block words and the per-position indexes refer to the final text. origin is
// printed in the failure message and not read.
enumOK QelScriptEngine::Prepare(std::string text, const void* origin)
{
    m_Text = std::move(text);
    auto fail = [&] {
        QelReportErrorF("QelScriptEngine cannot prepare script at $%p\n", origin);
        // The list is taken out before Clear, which would free an owned one, and put back
        // afterwards.
        QelVariableList* list = m_pVL;
        bool own = m_OwnVL;
        m_pVL = nullptr;
        Clear();
        if (list)
            SetVariableList(list, own);
        return TAV_FAILURE;
    };
    if (m_Text.compare(0, 5, "BEGIN") != 0) {
        QelReportErrorF("Resource $%X (%d) is not a valid script\n", m_ScriptID, static_cast<int>(m_ScriptID));
        return fail();
    }
    // This is a plain search, so the "END;" within "IFEND;" ends the script as well; cutByIfend
    // notes that case for the warning below.
    size_t end = m_Text.find("END;");
    if (end == std::string::npos)
        return fail();
    // Everything after the first "END;" is ignored; the ';' becomes the end.
    bool cutByIfend = end >= 2 && m_Text.compare(end - 2, 2, "IF") == 0;
    // Keeps the three letters of "END" without the ';'. No delimiter follows them, so reading
    // there fails, and that failed read is what stops a script that runs off its end.
    m_Text.resize(end + 3);
    m_Position = static_cast<uint32_t>(std::min<size_t>(6, m_Text.size()));
    char after = m_Text.size() > 5 ? m_Text[5] : '\0';
    // "BEGIN Door; START: ..." names the script "Door" and reading starts behind the first ';'.
    // After "BEGIN;" there is no name and reading starts at position 6.
    if (after == ' ' || after == '\t') {
        size_t semicolon = m_Text.find(';', 6);
        size_t nameEnd = semicolon == std::string::npos ? m_Text.size() : semicolon;
        m_ScriptName = m_Text.substr(6, nameEnd - 6);
        // The name is no statement: reading starts behind its ';'.
        if (semicolon != std::string::npos)
            m_Position = static_cast<uint32_t>(semicolon + 1);
    } else if (after != ';') {
        // Reading would start inside whatever follows "BEGIN": the script does not run.
        QelReportErrorF("Resource $%X (%d) has invalid BEGIN token\n", m_ScriptID, static_cast<int>(m_ScriptID));
        return fail();
    }
    BuildLabels();
    // Text without a resource ID is not reported, since it may do without labels.
    if (m_LabelList.GetEntryCount() == 0 && m_ScriptID != 0)
        QelReportErrorF("Script resource %d contains no labels!\n", static_cast<int>(m_ScriptID));
    BuildBlockIndex();
    // One slot for each character and one more for the end, because a token that ends at the last
    // character gives the text size as the next position.
    m_ReadIndex.assign(m_Text.size() + 1, nullptr);
    m_StatementAt.assign(m_Text.size() + 1, nullptr);
    // Lint and the warning below move m_Position to the place their message is about, so the true
    // start is kept here and restored afterwards.
    uint32_t start = m_Position;
    Lint();
    if (cutByIfend) {
        m_Position = static_cast<uint32_t>(m_Text.size());
        OutputMessage("Warning: you used a ';' after IFEND.");
    }
    SetPosition(start);
    m_StartPosition = start;
    // Set last: Goto, Gosub, Enter and NextCommand refuse to work until the indexes are complete.
    m_Prepared = true;
    return TAV_SUCCESS;
}

// Finds each ':' and takes the name back to the nearest blank before it. In "BEGIN; START: ..."
// the colon is at 12 and the blank at 6, so the name starts at 7 with length 5. This is a text
// search, not a token search, so a ':' in a string counts too.
void QelScriptEngine::BuildLabels()
{
    const char* text = m_Text.c_str();
    for (size_t colon = m_Text.find(':'); colon != std::string::npos; colon = m_Text.find(':', colon + 1)) {
        size_t start = 1;
        for (size_t k = colon; k-- > 1;)
            if (IsSpace(text[k])) {
                start = k + 1;
                break;
            }
        if (start > colon)
            start = colon;
        int length = static_cast<int>(colon - start);
        // The list gets a pointer into m_Text, and the jumps compute their position from that
        // pointer; this is one reason why the text must stay where it is.
        if (!m_LabelList.Insert(text + start, length))
            QelReportErrorF("Script contains label '%s' twice\n", std::string(text + start, static_cast<size_t>(length)).c_str());
    }
}

// Block keywords are found as a plain text search finds them: "IF" counts
// when a blank, tab, line feed or carriage return comes before it; what follows
// decides whether it is IF, IFELSE or IFEND. The skips walk this list.
void QelScriptEngine::BuildBlockIndex()
{
    const char* text = m_Text.c_str();
    for (size_t p = m_Text.find("IF"); p != std::string::npos; p = m_Text.find("IF", p + 1)) {
        if (p == 0 || !IsSpace(text[p - 1]))
            continue;
        // Each word is classified twice: the skip to IFELSE accepts '(' as the character behind a
        // keyword, the skip to IFEND does not. "IF(a = 1)" is therefore an IF for the first and
        // nothing for the second. Reading behind the last character gives the terminating NUL,
        // which is no follower.
        auto classify = [&](bool parenthesis) -> uint8_t {
            auto follower = [&](char c) { return IsSpace(c) || (parenthesis && c == '('); };
            if (m_Text.compare(p, 6, "IFELSE") == 0 && follower(text[p + 6]))
                return BLOCK_IFELSE;
            if (m_Text.compare(p, 5, "IFEND") == 0 && follower(text[p + 5]))
                return BLOCK_IFEND;
            if (follower(text[p + 2]))
                return BLOCK_IF;
            return BLOCK_NONE;
        };
        BlockWord word{static_cast<uint32_t>(p), classify(true), classify(false)};
        // Positions are added in rising order, which the binary searches of the two skips rely on.
        if (word.KindElse != BLOCK_NONE || word.KindEnd != BLOCK_NONE)
            m_BlockWords.push_back(word);
    }
}

// Prints hints about common slips found by plain text search. It changes nothing but m_Position
// and does not make Prepare fail.
void QelScriptEngine::Lint()
{
    struct Finding {
        const char* text;
        const char* message;
    };
    static constexpr Finding FINDINGS[] = {
        {"ID_LOC", "Did you forget to include 'loc.h'?"},
        {"ID_FTB", "Did you forget to include 'ftb.h'?"},
        {"ID_WAV", "Did you forget to include 'wav.h'?"},
        {" :", "You must NEVER use a blank before a ':'!"},
        {"SET VIS", "Did you mean 'SetVisibility' (without a blank)?"},
        {" _", "Warning: you used a space next to an '_'."},
        {"_ ", "Warning: you used a space next to an '_'."},
        {"BEFORE BEGIN:", "Warning: you used a space within the label name."},
        {"AFTER FADEIN:", "Warning: you used a space within the label name."},
        {"BEFORE FADEIN:", "Warning: you used a space within the label name."},
        {"AFTER FADEOUT:", "Warning: you used a space within the label name."},
        {"BEFORE FADEOUT:", "Warning: you used a space within the label name."},
        {"\nON ", "Warning: you used a space after 'ON'."},
    };
    for (const Finding& finding : FINDINGS)
        for (size_t p = m_Text.find(finding.text); p != std::string::npos; p = m_Text.find(finding.text, p + 1)) {
            m_Position = static_cast<uint32_t>(p);
            OutputMessage(finding.message);
        }
}

// ---------------------------------------------------------------------------
// Tokenizer

void QelScriptEngine::Analyse(QelScriptToken& token)
{
    token.Keyword = KW_NONE;
    for (const KeywordName& k : KEYWORDS)
        if (token.Text == k.name) {
            token.Keyword = k.keyword;
            break;
        }
    const char* s = token.Text.c_str();
    token.IsNumber = QelVariableList::ReadInteger(s, &token.Number);
    bool literal = (s[0] >= '0' && s[0] <= '9') || s[0] == '-' || s[0] == '"';
    // A plain name stands for one variable whose entry can be remembered in the token. Names
    // ending in ']' are left to the variable list, which gets their full text each time.
    token.IsPlainName = !literal && !token.Text.empty() && token.Text.back() != ']';
    // "*name" and "#name" ask for substitution; a lone "*" and the operators "*=" and "**" do not.
    token.MaySubstitute = token.Text.size() >= 2 && (s[0] == '*' || s[0] == '#') && s[1] != '=' && s[1] != '*';
    token.pEntry = nullptr;
    token.pEntryList = nullptr;
}

// Reads one token from pos. The result depends on the text and pos alone, which is what allows
// ReadAt to keep it. Stop tells what ended the token: ':' or ';', an operator character, a blank
// for other ends, or 0 for an error. Next is where reading goes on.
QelScriptEngine::Read QelScriptEngine::TokenizeAt(uint32_t pos) const
{
    Read r;
    const char* t = m_Text.c_str();
    size_t n = m_Text.size();
    size_t p = pos;
    for (;;) {
        // Parentheses and commas separate tokens just as blanks do, so "f(a, b);" and "f a b;"
        // give the same three tokens.
        while (p < n && (IsSpace(t[p]) || t[p] == '(' || t[p] == ')' || t[p] == ','))
            ++p;
        if (p + 1 < n && t[p] == '/' && t[p + 1] == '/') {
            while (p < n && t[p] != '\n')
                ++p;
            // More blanks or another comment may follow the comment's line, so skipping starts
            // over.
            continue;
        }
        break;
    }
    auto token = [&](size_t from, size_t to, char stop, size_t next) {
        r.HasToken = true;
        r.Start = static_cast<uint32_t>(from);
        r.Token.Text.assign(t + from, to - from);
        Analyse(r.Token);
        r.Stop = stop;
        r.Next = static_cast<uint32_t>(next);
        return r;
    };
    // Next stays at the place of the error: a reader that went on after Stop 0 would not advance.
    auto error = [&](const char* message) {
        r.Error = message;
        r.Start = static_cast<uint32_t>(p);
        r.Stop = 0;
        r.Next = static_cast<uint32_t>(p);
        return r;
    };
    if (p >= n)
        return error("Unexpected end-of-file");
    char c = t[p];
    if (c == '"') {
        const char* close = static_cast<const char*>(std::memchr(t + p + 1, '"', n - p - 1));
        if (!close)
            return error("End-of-file in string constant");
        size_t q = static_cast<size_t>(close - t);
        // The quotes remain part of the text; a leading '"' is how the rest of the engine
        // recognises a string.
        return token(p, q + 1, ' ', q + 1);
    }
    // A ';' with no word directly before it gives no token, just the end of whatever statement has
    // been collected.
    if (c == ';') {
        r.Stop = ';';
        r.Start = static_cast<uint32_t>(p);
        r.Next = static_cast<uint32_t>(p + 1);
        return r;
    }
    if (c == '!') {
        if (t[p + 1] == '=')
            return token(p, p + 2, ' ', p + 2);
        return error("Invalid two-letter operator");
    }
    if (IsOperatorChar(c)) {
        // At the last character this reads the terminating NUL, which matches none of the cases.
        char d = t[p + 1];
        if (d == c || d == '=')
            return token(p, p + 2, ' ', p + 2);
        // A '-' or '*' directly before other text starts a word: "-5" is one token and "*name" a
        // substitution, while "a - 5" gives three tokens.
        if (d == ' ' || d == '\t' || (c != '-' && c != '*'))
            return token(p, p + 1, ' ', p + 1);
    }
    for (size_t q = p + 1; q < n; ++q) {
        char ch = t[q];
        if (IsSpace(ch) || ch == '(' || ch == ')' || ch == ',')
            return token(p, q, ' ', q + 1);
        // The delimiter is consumed and handed on in Stop, so the caller sees "START:" as the
        // token "START" ended by ':'.
        if (ch == ':' || ch == ';')
            return token(p, q, ch, q + 1);
        // The operator is not consumed but read as the next token: "a+=1;" gives "a", "+=" and
        // "1". Behind a '|' it stays in the word.
        if (IsOperatorChar(ch) && t[q - 1] != '|')
            return token(p, q, ch, q);
    }
    // A word needs a delimiter behind it; the "END" that closes the text has none and ends up
    // here.
    return error("Unexpected end-of-file");
}

// Reads each position once. Other reads, statements and the current tokens keep pointers to what
// is returned, so m_Reads must not move its elements when it grows. pos may be at most the text
// size.
QelScriptEngine::Read& QelScriptEngine::ReadAt(uint32_t pos)
{
    Read*& read = m_ReadIndex[pos];
    if (!read) {
        m_Reads.push_back(TokenizeAt(pos));
        read = &m_Reads.back();
    }
    return *read;
}

// ---------------------------------------------------------------------------
// Reading statements

const char* QelScriptEngine::GetToken(int i) const
{
    // A host asking for a token the command does not have gets null, not an error.
    if (i < 0 || i >= GetTokenCount())
        return nullptr;
    return m_pTokens[i]->Text.c_str();
}

// Replaces the last token by the variable's value, "#name" by the value in quotes. The result may
// ask for substitution again: with x holding "*y" and y holding 5, "*x" becomes "*y" and then "5".
// False ends the run.
bool QelScriptEngine::Substitute()
{
    for (int steps = 0;; ++steps) {
        if (!m_Tokens.back()->MaySubstitute)
            return true;
        const std::string& text = m_Tokens.back()->Text;
        // Two variables that name each other would go round forever; this limit stops them.
        if (steps == SUBSTITUTION_MAX) {
            Output("substitution of '%s' stopped after %d steps", text.c_str(), SUBSTITUTION_MAX);
            return false;
        }
        std::string name = text.substr(1);
        bool isArray = name.back() == ']';
        // The existence of an array element is not tested here; GetString receives its full name.
        if (!isArray && !m_pVL->Find(name.c_str(), false)) {
            Output("variable '%s' does not exist", name.c_str());
            return false;
        }
        std::string value = m_pVL->GetString(name.c_str(), false);
        QelScriptToken replaced;
        replaced.Text = text[0] == '#' ? "\"" + value + "\"" : value;
        Analyse(replaced);
        // The new token is stored apart from the read it came from, which must keep the text as
        // written, since the variable may hold another value next time.
        m_OwnedTokens.push_back(std::move(replaced));
        m_Tokens.back() = &m_OwnedTokens.back();
    }
}

// The 0 is what NextCommand returns to the host. With m_Ended set, further calls give 0 as well,
// until a jump to a label clears it.
int QelScriptEngine::EndRun(bool failed)
{
    ClearTokens();
    m_Ended = true;
    m_Failed = failed;
    return 0;
}

// Runs one complete statement whose tokens are in m_pTokens; -1 to read on,
// else what NextCommand returns.
int QelScriptEngine::RunStatement(End kind)
{
    switch (kind) {
    case End::Label:
        // The label still works; entering it at a depth above 0 is merely reported.
        if (m_IfDepth > 0)
            OutputMessage("jump-label within if-block");
        ClearTokens();
        return -1;
    case End::IfElse:
    case End::IfEnd:
        // No IF is open, so the skip would have no level to look for and the depth would fall
        // below 0.
        if (m_IfDepth == 0) {
            OutputMessage(kind == End::IfElse ? "encountered IFELSE without IF" : "encountered IFEND without IF");
            return EndRun();
        }
        ClearTokens();
        if (kind == End::IfEnd) {
            --m_IfDepth;
            return -1;
        }
        // Running into IFELSE means that the true branch has just ended, so the other branch is
        // skipped up to its IFEND.
        if (GotoIfEnd() != TAV_SUCCESS)
            return EndRun();
        return -1;
    case End::Execute:
        break;
    }
    if (m_Interrupted)
        return EndRun();
    // Exactly m_StatementBudget statements may run before the next one stops the script. Labels,
    // IFELSE and IFEND are not counted, neither here nor in RunQuick.
    if (++m_StatementsRun > m_StatementBudget) {
        Output("script stopped: %llu statements ran and it did not end",
               static_cast<unsigned long long>(m_StatementBudget));
        return EndRun();
    }
    Step step = Execute();
    // The tokens are left in place so that the host can read its parameters; the next NextCommand
    // clears them.
    if (step == Step::Host)
        return GetTokenCount();
    if (step != Step::Handled)
        return EndRun(step == Step::Failed);
    ClearTokens();
    return -1;
}

// Picks the statements RunQuick may run. A form is given when it can be run from numbers and
// remembered entries; whatever might need a message is left out here or falls back at run time.
QelScriptEngine::Quick QelScriptEngine::QuickForm(const Statement& statement)
{
    if (!statement.Valid)
        return Quick::None;
    switch (statement.Kind) {
    case End::Label:
        return Quick::Label;
    case End::IfElse:
        return Quick::IfElse;
    case End::IfEnd:
        return Quick::IfEnd;
    case End::Execute:
        break;
    }
    const std::vector<QelScriptToken*>& t = statement.Tokens;
    const size_t n = t.size();
    auto quoted = [](const QelScriptToken* token) { return token->Text[0] == '"'; };
    switch (t[0]->Keyword) {
    case KW_IF:
        // One comparison without strings; an IF joined by AND or OR has at least 9 tokens and goes
        // the general way.
        return n == 5 && IsComparison(t[2]->Keyword) && !quoted(t[1]) && !quoted(t[3]) ? Quick::If : Quick::None;
    case KW_GOTO:
        return n == 2 ? Quick::Goto : Quick::None;
    case KW_GOSUB:
        return n == 2 ? Quick::Gosub : Quick::None;
    case KW_RETURN:
        return Quick::Return;
    case KW_NONE:
        break;
    default:
        return Quick::None;
    }
    if (n == 3) {
        uint8_t op = t[1]->Keyword;
        // Strings and a number on the left are refused, since ExecuteArithmetic answers those with
        // a message.
        if (op == KW_PLUSASSIGN || op == KW_MINUSASSIGN || op == KW_TIMESASSIGN || op == KW_DIVIDEASSIGN)
            return !quoted(t[0]) && !quoted(t[2]) && !t[0]->IsNumber ? Quick::Arithmetic : Quick::None;
        // The target must be a plain name, because QuickAssign writes straight to its entry.
        if (op == KW_ASSIGN && t[0]->IsPlainName && !t[0]->IsNumber) {
            const QelScriptToken& value = *t[2];
            char c = value.Text[0];
            bool number = value.IsNumber && ((c >= '0' && c <= '9') || c == '-');
            bool name = value.IsPlainName && c != '*';
            if (number || name)
                return Quick::Assign;
        }
        return Quick::None;
    }
    if (n == 5 && t[1]->Keyword == KW_ASSIGN) {
        uint8_t op = t[3]->Keyword;
        // Operands are not examined here; RunQuick gives up when one of them yields no integer.
        if (op == KW_PLUS || op == KW_MINUS || op == KW_TIMES || op == KW_DIVIDE)
            return Quick::Binary;
    }
    return Quick::None;
}

// name = value for a plain name and a number or a variable that holds no
// quoted text; false (nothing changed but created entries) for anything else.
bool QelScriptEngine::QuickAssign(QelScriptToken& name, QelScriptToken& value, bool ownText)
{
    char c = value.Text[0];
    if (value.IsNumber && ((c >= '0' && c <= '9') || c == '-')) {
        QelVariableEntry* target = EntryOf(name, true);
        // Storing 7 for "007" as a mere integer would later show "7", so the written text is set
        // and not just the number.
        if (!ownText) {
            // "007" stays as written; an integer's text is always its own decimal text.
            QelVariableList::SetEntryValue(*target, value.Text.data(), value.Text.size());
            return true;
        }
        target->IntValid = true;
        target->IntValue = value.Number;
        target->TextStale = true;  // the text follows when it is read (QelVariableList::Text)
        return true;
    }
    // The entry remembered for a token while the list keeps its generation.
    auto entryOf = [this](QelScriptToken& token) {
        QelVariableEntry* entry = token.pEntry;
        return entry && token.EntryGeneration == m_pVL->GetGeneration() ? entry : EntryOf(token, true);
    };
    QelVariableEntry* source = entryOf(value);
    // Text in quotes is left to the variable list's Assign on the general path.
    if (!source->IntValid && source->Value[0] == '"')
        return false;
    QelVariableEntry* target = entryOf(name);
    source = entryOf(value);  // the target's insertion may have moved it
    // "x = x" changes nothing, and copying the text onto itself is avoided.
    if (target == source)
        return true;
    if (source->IntValid) {
        target->IntValid = true;
        target->IntValue = source->IntValue;
        target->TextStale = true;
    } else {
        // The source holds no known integer, so its text is the value to copy.
        QelVariableList::SetEntryValue(*target, source->Value.get(), std::strlen(source->Value.get()));
    }
    return true;
}

namespace {

// RunQuick's handlers: one per quick form, the arithmetic ones one per
// operation, the IFs one per comparison.
enum Handler : uint8_t {
    H_NONE,
    H_ARITHMETIC_PLUS,
    H_ARITHMETIC_MINUS,
    H_ARITHMETIC_TIMES,
    H_ARITHMETIC_DIVIDE,
    H_BINARY_PLUS,
    H_BINARY_MINUS,
    H_BINARY_TIMES,
    H_BINARY_DIVIDE,
    H_ASSIGN,
    H_IF_EQUAL,
    H_IF_NOTEQUAL,
    H_IF_LESS,
    H_IF_GREATER,
    H_IF_LESSEQUAL,
    H_IF_GREATEREQUAL,
    H_GOTO,
    H_GOTO_KNOWN,  // a GOTO whose target statement is known and passes no IFEND
    H_GOSUB,
    H_RETURN,
    H_LABEL,
    H_IFELSE,
    H_IFEND,
    H_COUNT
};

// The operation of an arithmetic statement (+ or +=, ...): 0 to 3.
int OperationOf(int keyword)
{
    switch (keyword) {
    case KW_PLUS:
    case KW_PLUSASSIGN:
        return 0;
    case KW_MINUS:
    case KW_MINUSASSIGN:
        return 1;
    case KW_TIMES:
    case KW_TIMESASSIGN:
        return 2;
    default:
        return 3;
    }
}

// The comparison of a quick IF: 0 (==) to 5, in the order of the IF handlers.
int ComparisonOf(int keyword)
{
    switch (keyword) {
    case KW_NOTEQUAL:
        return 1;
    case KW_LESS:
        return 2;
    case KW_GREATER:
        return 3;
    case KW_LESSEQUAL:
        return 4;
    case KW_GREATEREQUAL:
        return 5;
    default:
        return 0;
    }
}

// Uses the numbers of ComparisonOf. RunQuick passes a constant, so once inlined just one
// comparison remains.
inline __attribute__((always_inline)) bool Holds(int comparison, int32_t l, int32_t r)
{
    switch (comparison) {
    case 1:
        return l != r;
    case 2:
        return l < r;
    case 3:
        return l > r;
    case 4:
        return l <= r;
    case 5:
        return l >= r;
    default:
        return l == r;
    }
}

// The arithmetic of the quick statement forms, the operation known where it
// is used; false for a division by zero (the general path then reports it).
inline __attribute__((always_inline)) bool Operate(int operation, int32_t x, int32_t y, int64_t* result)
{
    switch (operation) {
    case 0:
        *result = int64_t(x) + y;
        return true;
    case 1:
        *result = int64_t(x) - y;
        return true;
    case 2:
        *result = int64_t(x) * y;
        return true;
    default:
        if (y == 0)
            return false;
        *result = int64_t(x) / y;
        return true;
    }
}

}  // namespace

// Turns form and operator into one handler number: "x -= 2" is operation 1 and gives
// H_ARITHMETIC_PLUS + 1, which is H_ARITHMETIC_MINUS; an IF with "<" gives H_IF_EQUAL + 2, which
// is H_IF_LESS.
uint8_t QelScriptEngine::HandlerOf(const Statement& statement)
{
    switch (statement.Form) {
    case Quick::None:
        return H_NONE;
    case Quick::Arithmetic:
        return static_cast<uint8_t>(H_ARITHMETIC_PLUS + OperationOf(statement.Tokens[1]->Keyword));
    case Quick::Binary:
        return static_cast<uint8_t>(H_BINARY_PLUS + OperationOf(statement.Tokens[3]->Keyword));
    case Quick::Assign:
        return H_ASSIGN;
    case Quick::If:
        return static_cast<uint8_t>(H_IF_EQUAL + ComparisonOf(statement.Tokens[2]->Keyword));
    case Quick::Goto:
        return H_GOTO;
    case Quick::Gosub:
        return H_GOSUB;
    case Quick::Return:
        return H_RETURN;
    case Quick::Label:
        return H_LABEL;
    case Quick::IfElse:
        return H_IFELSE;
    case Quick::IfEnd:
        return H_IFEND;
    }
    return H_NONE;
}

// The statement at pos behind the IFENDs and labels there; left unknown while
// any of them has not been read yet.
void QelScriptEngine::ResolveLink(Link& link, uint32_t pos) const
{
    int ifEnds = 0;
    bool labels = false;
    for (;;) {
        Statement* statement = m_StatementAt[pos];
        if (!statement)
            return;
        // An IFEND behind a label stays a statement: the label needs depth zero.
        if (statement->Form == Quick::IfEnd && !labels) {
            ++ifEnds;
        } else if (statement->Form == Quick::Label) {
            labels = true;
        } else {
            // Behind a label the depth must come out as exactly 0, or the label's message would be
            // lost; hence a span of 0. Without labels any depth that covers the IFENDs will do.
            link = Link{statement, pos, ifEnds, labels ? 0u : static_cast<unsigned>(INT_MAX)};
            return;
        }
        pos = statement->Next;
    }
}

// Runs statements read before while their forms are quick ones; -2 when one
// needs the general path (which then runs it with all its checks and messages;
// the read position is at its start), else as RunStatement.
int QelScriptEngine::RunQuick(Statement& first)
{
    // A number, or the variable remembered for the token (generations are unique
    // over all lists) while it holds an integer; else FastInteger.
    auto integer = [this](QelScriptToken& token, bool create, int32_t* out) __attribute__((always_inline)) {
        if (token.IsNumber) {
            *out = token.Number;
            return true;
        }
        QelVariableEntry* entry = token.pEntry;
        if (entry && token.EntryGeneration == m_pVL->GetGeneration() && entry->IntValid) {
            *out = entry->IntValue;
            return true;
        }
        return FastInteger(token, create, out);
    };
    // The count of statements run lives here while quick statements run.
    uint64_t run = m_StatementsRun;
    const uint64_t budget = m_StatementBudget;
    // SetInteger, with the remembered entry inline.
    auto store = [this](QelScriptToken& token, int32_t value) __attribute__((always_inline)) {
        QelVariableEntry* entry = token.pEntry;
        if (entry && token.IsPlainName && token.EntryGeneration == m_pVL->GetGeneration()) {
            entry->IntValid = true;
            entry->IntValue = value;
            entry->TextStale = true;  // the text follows when it is read (QelVariableList::Text)
        } else {
            SetInteger(token, value);
        }
    };
    // Goes on at pos, through the link kept for it when the IF depth allows.
    auto arrive = [this](Link& link, uint32_t pos) __attribute__((always_inline)) -> Statement* {
        if (!link.pTarget)
            ResolveLink(link, pos);
        // pTarget known, and IfEnds <= depth <= IfEnds + Span
        if (link.pTarget && static_cast<unsigned>(m_IfDepth - link.IfEnds) <= link.Span) {
            m_IfDepth -= link.IfEnds;
            m_Position = link.At;
            // NextCommand prefers m_pNextRead to m_Position, so a read left from the old place
            // would continue there.
            m_pNextRead = nullptr;
            return link.pTarget;
        }
        SetPosition(pos);
        return m_StatementAt[pos];
    };

    // One handler per form, in the order of Quick; each ends by going on behind
    // its statement (follow), where its jump or skip ends (jump), at m_Position
    // (lookup), or by leaving with a result (-2: the general path runs the
    // statement at m_Position with all its checks and messages).
    static const void* const handlers[] = {&&none,           &&arithmeticPlus,   &&arithmeticMinus, &&arithmeticTimes,
                                           &&arithmeticDivide, &&binaryPlus,       &&binaryMinus,     &&binaryTimes,
                                           &&binaryDivide,     &&assign,           &&ifEqual,         &&ifNotEqual,
                                           &&ifLess,           &&ifGreater,        &&ifLessEqual,     &&ifGreaterEqual,
                                           &&jumpTo,           &&jumpToKnown,      &&gosub,           &&ret,
                                           &&label,            &&ifElse,           &&ifEnd};
    // This checks the number of handlers, not their order; a new one must be put at the same place
    // in the enum and in the table.
    static_assert(sizeof handlers / sizeof handlers[0] == H_COUNT);
    // x op= y and x = y op z, the operation known at each use.
    auto arithmetic = [&](int operation, QelScriptToken* const* t) __attribute__((always_inline)) {
        int32_t right, left;
        if (!integer(*t[2], false, &right) || !integer(*t[0], true, &left))
            return false;
        int64_t value;
        if (!Operate(operation, left, right, &value))
            return false;
        store(*t[0], Wrap(value));
        ++run;
        return true;
    };
    // Here both operands may be unknown and then count as 0. The target is not read, so it may
    // hold text.
    auto binary = [&](int operation, QelScriptToken* const* t) __attribute__((always_inline)) {
        int32_t x, y;
        if (!integer(*t[2], true, &x) || !integer(*t[4], true, &y))
            return false;
        int64_t value;
        if (!Operate(operation, x, y, &value))
            return false;
        store(*t[0], Wrap(value));
        ++run;
        return true;
    };
    // IF a op b, the comparison known at each use; false when an operand is
    // no integer (the general path then runs it).
    auto condition = [&](int comparison, QelScriptToken* const* t, bool* holds) __attribute__((always_inline)) {
        int32_t r, l;
        if (!integer(*t[3], true, &r) || !integer(*t[1], true, &l))
            return false;
        *holds = Holds(comparison, l, r);
        ++run;
        ++m_IfDepth;
        return true;
    };
    Statement* statement = &first;
    QelScriptToken* const* t = nullptr;
    int result = -1;

    // Quick statements run on one after the other without going back to the
    // reader. Every handler ends in a copy of the dispatch, so that each has
    // its own indirect jump (one shared jump predicts the next statement from
    // far less); going on behind a statement or where its jump ends is copied
    // the same way.
#define QEL_DISPATCH()                                                  \
    do {                                                                \
        if (run >= budget && statement->Form != Quick::None)            \
            goto exhausted;                                             \
        t = statement->Tokens.data();                                   \
        goto* handlers[statement->Handler];                             \
    } while (false)
// A null statement marks a place the script reaches for the first time: the reader must read and
// record it before it can run here.
#define QEL_ARRIVED()                                                   \
    do {                                                                \
        if (!statement)                                                 \
            goto notRead;                                               \
        QEL_DISPATCH();                                                 \
    } while (false)
// For statements that go on with the text behind them; the link for that place is kept in Follow.
#define QEL_FOLLOW()                                                    \
    do {                                                                \
        statement = arrive(statement->Follow, statement->Next);         \
        QEL_ARRIVED();                                                  \
    } while (false)
// For statements that go on elsewhere: SkipTo holds the place found the first time, and Jump its
// link.
#define QEL_JUMP()                                                      \
    do {                                                                \
        statement = arrive(statement->Jump, statement->SkipTo);         \
        QEL_ARRIVED();                                                  \
    } while (false)
// Used after a first skip or jump, a call or a return, where no link is at hand and m_Position
// already says where to go on.
#define QEL_LOOKUP()                                                    \
    do {                                                                \
        statement = m_StatementAt[m_Position];                          \
        QEL_ARRIVED();                                                  \
    } while (false)
    // A true IF goes on behind it; a false one where its skip ends, which
    // depends only on the place and is kept once found.
#define QEL_IF(comparison)                                              \
    do {                                                                \
        bool holds;                                                     \
        if (!condition(comparison, t, &holds))                          \
            goto general;                                               \
        if (holds)                                                      \
            QEL_FOLLOW();                                               \
        if (!statement->SkipKnown)                                      \
            goto skipUnknown;                                           \
        m_IfDepth += statement->SkipDepth;                              \
        QEL_JUMP();                                                     \
    } while (false)

    // Enters the chain of handlers; from here control leaves just through the labels at the end.
    QEL_DISPATCH();

// This and the next seven handlers differ in the operation number, passed as a constant so that
// each inlines its own operation. A failed operand or a division by zero goes to the general path.
arithmeticPlus:
    if (!arithmetic(0, t))
        goto general;
    QEL_FOLLOW();
arithmeticMinus:
    if (!arithmetic(1, t))
        goto general;
    QEL_FOLLOW();
arithmeticTimes:
    if (!arithmetic(2, t))
        goto general;
    QEL_FOLLOW();
arithmeticDivide:
    if (!arithmetic(3, t))
        goto general;
    QEL_FOLLOW();
binaryPlus:
    if (!binary(0, t))
        goto general;
    QEL_FOLLOW();
binaryMinus:
    if (!binary(1, t))
        goto general;
    QEL_FOLLOW();
binaryTimes:
    if (!binary(2, t))
        goto general;
    QEL_FOLLOW();
binaryDivide:
    if (!binary(3, t))
        goto general;
    QEL_FOLLOW();
assign: {
    // The integer cases inline: a number that is its own decimal text, or a
    // variable holding an integer, both entries remembered.
    QelScriptToken& name = *t[0];
    QelScriptToken& value = *t[2];
    const uint64_t generation = m_pVL->GetGeneration();  // an insertion changes it
    // A number whose text is its own decimal form needs no text copy, just the entry of the
    // target.
    if (value.IsNumber && statement->OwnText) {
        QelVariableEntry* target = name.pEntry && name.EntryGeneration == generation ? name.pEntry : EntryOf(name, true);
        target->IntValid = true;
        target->IntValue = value.Number;
        target->TextStale = true;  // the text follows when it is read (QelVariableList::Text)
    } else if (QelVariableEntry *source = value.pEntry, *target = name.pEntry;
               !value.IsNumber && source && target && source != target && source->IntValid &&
               value.EntryGeneration == generation && name.EntryGeneration == generation) {
        target->IntValid = true;
        target->IntValue = source->IntValue;
        target->TextStale = true;
    } else if (!QuickAssign(name, value, statement->OwnText)) {
        goto general;
    }
    ++run;
    QEL_FOLLOW();
}
// The six comparisons share QEL_IF; the number is that of ComparisonOf.
ifEqual:
    QEL_IF(0);
ifNotEqual:
    QEL_IF(1);
ifLess:
    QEL_IF(2);
ifGreater:
    QEL_IF(3);
ifLessEqual:
    QEL_IF(4);
ifGreaterEqual:
    QEL_IF(5);
skipUnknown: {
    // A false IF's skip the first time: found by the reader, then kept.
    SetPosition(statement->Next);
    // The depth already includes this IF. The difference kept below is 0 when the skip stops at
    // IFELSE, whose branch is then run, and -1 when it stops behind IFEND.
    const int before = m_IfDepth;
    if (GotoIfElse() != TAV_SUCCESS) {
        // The IF has no matching end. GotoIfElse has reported it, so the run ends here and is not
        // repeated on the general path.
        result = EndRun();
        goto leave;
    }
    statement->SkipKnown = true;
    statement->SkipTo = m_Position;
    statement->SkipDepth = m_IfDepth - before;
    QEL_LOOKUP();
}
jumpTo:
    if (statement->SkipKnown) {
        // JumpToToken of the label found before; a running script has not ended or failed.
        // At depth zero the link holds when it passes no IFEND.
        m_IfDepth = 0;
        ++run;
        if (statement->Jump.pTarget && statement->Jump.IfEnds == 0) {
            // Needs both a known target and no IFEND on the way: the depth is 0 after a GOTO, so
            // an IFEND there has to run and be reported.
            statement->Handler = H_GOTO_KNOWN;  // from now on without these checks
            m_Position = statement->Jump.At;
            m_pNextRead = nullptr;
            statement = statement->Jump.pTarget;
            QEL_DISPATCH();
        }
        QEL_JUMP();
    }
    // Fails for an unknown label without moving; Execute then reports it and ends the run.
    if (!JumpToToken(*t[1]))
        goto general;
    // A label's place does not change while the script is loaded, so the jump is looked up once.
    statement->SkipKnown = true;
    statement->SkipTo = m_Position;
    ++run;
    QEL_LOOKUP();
jumpToKnown:
    // A GOTO met before whose link passes no IFEND: the target statement at depth zero.
    m_IfDepth = 0;
    ++run;
    m_Position = statement->Jump.At;
    m_pNextRead = nullptr;
    statement = statement->Jump.pTarget;
    QEL_DISPATCH();
gosub: {
    QelScriptToken& target = *t[1];
    // -2 means not looked up yet and -1 that there is no such label; other values are the position
    // behind the label's ':'.
    if (target.LabelTarget == -2) {
        const QelScriptLabel* entry = m_LabelList.Find(target.Text);
        target.LabelTarget = entry ? static_cast<int64_t>(entry->m_pName - m_Text.c_str()) + entry->m_NameLen + 1 : -1;
    }
    // Both cases are turned away before a frame is pushed, so that the general path can report
    // them.
    if (target.LabelTarget < 0 || static_cast<int>(m_CallStack.size()) >= CALLSTACK_MAX)
        goto general;
    ++run;
    // PushFrame saves m_Position and the IF depth. So the position must first point behind this
    // GOSUB, and the jump, which sets the depth to 0, must come last.
    m_Position = statement->Next;
    PushFrame(false);
    JumpToToken(target);
    QEL_LOOKUP();
}
ret: {
    int32_t value = 0;
    // The value is read before the frame is popped; if it is no integer, the general path finds
    // the call stack as it was.
    if (statement->Tokens.size() >= 2 && !integer(*t[1], true, &value))
        goto general;
    if (m_CallStack.empty())
        goto general;
    ++run;
    m_ReturnValue = value;
    const Frame frame = m_CallStack.back();
    m_CallStack.pop_back();
    SetPosition(frame.Position);
    m_IfDepth = frame.IfDepth;
    // The run ends when the outermost frame is left or when the frame was pushed to return to the
    // host; otherwise the caller's text goes on at its own IF depth.
    if (m_CallStack.empty() || frame.ReturnToHost) {
        result = EndRun(false);
        goto leave;
    }
    QEL_LOOKUP();
}
label:
    // A label inside an open block needs the message that RunStatement gives.
    if (m_IfDepth > 0)
        goto general;
    QEL_FOLLOW();
ifEnd:
    if (m_IfDepth == 0)
        goto general;
    --m_IfDepth;
    QEL_FOLLOW();
ifElse:
    if (m_IfDepth == 0)
        goto general;
    // A skip to IFEND closes the block, so SkipDepth is -1 for an IFELSE.
    if (statement->SkipKnown) {
        m_IfDepth += statement->SkipDepth;
        QEL_JUMP();
    }
    SetPosition(statement->Next);
    {
        const int before = m_IfDepth;
        if (GotoIfEnd() != TAV_SUCCESS) {
            result = EndRun();
            goto leave;
        }
        statement->SkipKnown = true;
        statement->SkipTo = m_Position;
        statement->SkipDepth = m_IfDepth - before;
    }
    QEL_LOOKUP();
none:  // not a quick form: the reader runs it (a quick form is a valid statement)
    result = -1;
    goto leave;
general:
    result = -2;
    goto leave;

// The statement has not run. The general path counts it, finds the budget exceeded and stops the
// script with its message; a label, IFELSE or IFEND, which do not count, still runs there.
exhausted:
    result = -2;
    goto leave;
notRead:
    result = -1;  // not read before: the reader goes on
leave:
#undef QEL_IF
#undef QEL_LOOKUP
#undef QEL_JUMP
#undef QEL_FOLLOW
#undef QEL_ARRIVED
#undef QEL_DISPATCH
    m_StatementsRun = run;
    return result;
}

// Runs until the host has something to do. A positive result is the number of tokens of a command
// that Execute does not know, readable until the next call; 0 means that the run ended or could
// not start.
int QelScriptEngine::NextCommand()
{
    ClearTokens();
    if (!m_Prepared || m_Ended)
        return 0;
    uint32_t start = m_Position;
    // Turns false when a token is substituted, because such a statement can read differently each
    // time.
    bool cacheable = true;
    for (;;) {
        if (m_Tokens.empty()) {
            // At the start of a statement: one read before is run from memory.
            Statement* known = m_StatementAt[m_Position];
            // An entry that is not Valid marks a statement with a substitution; it is found here
            // but read token by token again.
            if (known && known->Valid && m_pVL) {
                if (known->Form != Quick::None) {
                    int result = RunQuick(*known);
                    // 0 or more goes to the host, -1 continues at the new position, and -2 falls
                    // through so that the statement there runs the general way.
                    if (result >= 0)
                        return result;
                    if (result == -1)
                        continue;
                    known = m_StatementAt[m_Position];  // where the quick run stopped: a statement read before
                }
                m_pTokens = known->Tokens.data();
                m_TokenCount = known->Tokens.size();
                // Set before the statement runs, since GOSUB saves it as the return position and
                // an IF starts its skip there.
                m_Position = known->Next;
                if (!known->pNextRead)
                    known->pNextRead = &ReadAt(known->Next);
                m_pNextRead = known->pNextRead;
                int result = RunStatement(known->Kind);
                if (result >= 0)
                    return result;
                continue;
            }
            start = m_Position;
            // A known statement is not recorded a second time.
            cacheable = known == nullptr;
        }
        Read& r = m_pNextRead ? *m_pNextRead : ReadAt(m_Position);
        // This is also how a script ends that runs into the closing "END" without RETURN: with
        // messages, and with m_Failed false.
        if (r.Stop == 0) {
            OutputMessage(r.Error);
            if (m_Tokens.empty())
                OutputMessage("invalid command");
            else
                Output("invalid token '%s'", m_Tokens.back()->Text.c_str());
            return EndRun();
        }
        if (!r.pFollow)
            r.pFollow = &ReadAt(r.Next);
        m_Position = r.Next;
        m_pNextRead = r.pFollow;
        if (r.HasToken)
            m_Tokens.push_back(&r.Token);
        // A ';' on its own makes no statement; the next round takes the new position as the start.
        if (m_Tokens.empty())
            continue;
        if (!m_pVL) {
            OutputMessage("variable list is not accessible!");
            return EndRun();
        }
        // Done as soon as the token is read, so a substituted text can itself be a keyword such as
        // THEN and end the statement below.
        if (r.HasToken && m_Tokens.back()->MaySubstitute) {
            cacheable = false;
            if (!Substitute())
                return EndRun();
        }
        // Looks at the token after substitution, which may differ from the one in r.
        uint8_t last = m_Tokens.back()->Keyword;
        End kind;
        if (r.Stop == ':') {
            if (m_Tokens.size() != 1) {
                OutputMessage("Syntax error before jump-label");
                return EndRun();
            }
            kind = End::Label;
        } else if (r.Stop == ';' || last == KW_THEN) {
            kind = End::Execute;
        } else if (last == KW_IFELSE || last == KW_IFEND) {
            if (m_Tokens.size() != 1) {
                OutputMessage(last == KW_IFELSE ? "Syntax error before IFELSE keyword"
                                                : "Syntax error before IFEND keyword");
                return EndRun();
            }
            kind = last == KW_IFELSE ? End::IfElse : End::IfEnd;
        } else {
            continue;
        }
        // Remembers the statement under the position where its reading began, possibly a blank or
        // comment before it. That is the position the previous statement leaves behind, so the
        // next visit finds it.
        if (m_StatementAt[start] == nullptr) {
            m_Statements.emplace_back();
            Statement& statement = m_Statements.back();
            statement.Valid = cacheable;
            if (cacheable) {
                statement.Kind = kind;
                // These point to tokens held in m_Reads. Substituted tokens are gone after
                // ClearTokens, which is why a statement with one is not kept.
                statement.Tokens = m_Tokens;
                statement.Next = m_Position;
                statement.Form = QuickForm(statement);
                statement.Handler = HandlerOf(statement);
                if (statement.Form == Quick::Assign && m_Tokens[2]->IsNumber) {
                    char own[16];
                    *std::to_chars(own, own + sizeof own - 1, m_Tokens[2]->Number).ptr = '\0';
                    // "5" equals its decimal text and may be stored as a bare integer; "007" gives
                    // "7" and keeps its written text. The buffer holds the longest case,
                    // "-2147483648", with its NUL.
                    statement.OwnText = m_Tokens[2]->Text == own;
                }
            }
            // The pointer stays in use until Clear, so m_Statements must not move its elements
            // when it grows.
            m_StatementAt[start] = &statement;
        }
        m_pTokens = m_Tokens.data();
        m_TokenCount = m_Tokens.size();
        int result = RunStatement(kind);
        if (result >= 0)
            return result;
    }
}

// ---------------------------------------------------------------------------
// Values

QelVariableEntry* QelScriptEngine::EntryOf(QelScriptToken& token, bool create)
{
    // An insertion can move the entries, and the generation tells of it; a pointer from an older
    // generation must not be followed.
    if (token.pEntry && token.pEntryList == m_pVL && token.EntryGeneration == m_pVL->GetGeneration())
        return token.pEntry;
    QelVariableEntry* entry = m_pVL->Find(token.Text.c_str(), create);
    token.pEntry = entry;
    token.pEntryList = m_pVL;
    // Read after Find, because creating the entry may itself have changed the generation.
    token.EntryGeneration = m_pVL->GetGeneration();
    return entry;
}

// The common case without messages: a number, or a plain variable holding one.
bool QelScriptEngine::FastInteger(QelScriptToken& token, bool allowEmpty, int32_t* out)
{
    if (token.IsNumber) {
        *out = token.Number;
        return true;
    }
    if (!token.IsPlainName)
        return false;
    QelVariableEntry* entry = EntryOf(token, allowEmpty);
    if (!entry)
        return false;
    // Tested before the text, which may be out of date while the integer is valid.
    if (entry->IntValid) {
        *out = entry->IntValue;
        return true;
    }
    // Text in quotes is no number, even when digits stand between the quotes.
    if (!entry->Value || entry->Value[0] == '"')
        return false;
    if (entry->Value[0] == '\0' && allowEmpty) {
        *out = 0;
        return true;
    }
    return QelVariableList::ReadInteger(entry->Value.get(), out);
}

// The variable list's integer reading, with its messages on failure.
bool QelScriptEngine::IntegerOf(QelScriptToken& token, bool allowEmpty, int32_t* out)
{
    if (FastInteger(token, allowEmpty, out))
        return true;
    // Reached when the fast way gave up, which includes names ending in ']' and text that is no
    // integer.
    return m_pVL->GetInteger(token.Text.c_str(), out, allowEmpty) == TAV_SUCCESS;
}

// A bad operand is reported and counts as 0, so the statement still runs.
int32_t QelScriptEngine::IntegerParameter(QelScriptToken& token)
{
    int32_t value = 0;
    if (!IntegerOf(token, true, &value)) {
        Output("invalid integer parameter '%s'", token.Text.c_str());
        return 0;
    }
    return value;
}

void QelScriptEngine::SetInteger(QelScriptToken& token, int32_t value)
{
    if (!token.IsPlainName) {
        m_pVL->SetInteger(token.Text.c_str(), value);
        return;
    }
    QelVariableEntry* entry = token.pEntry && token.EntryGeneration == m_pVL->GetGeneration() ? token.pEntry
                                                                                               : EntryOf(token, true);
    // Storing the value already held leaves the entry and its text as they are.
    if (entry->IntValid && entry->IntValue == value)
        return;
    // The text follows when it is read (QelVariableList::Text).
    entry->TextStale = true;
    entry->IntValid = true;
    entry->IntValue = value;
}

int32_t QelScriptEngine::GetIntegerParameter(int i)
{
    // An index outside the command, or no variable list, gives 0 without a message.
    if (i < 0 || i >= GetTokenCount() || !m_pVL)
        return 0;
    return IntegerParameter(*m_pTokens[i]);
}

const char* QelScriptEngine::GetStringParameter(int i)
{
    const char* token = GetToken(i);
    if (!token)
        return "";
    // A token without quotes is returned as written, with no copy; it lasts as long as the
    // command's tokens.
    if (token[0] != '"')
        return token;
    size_t length = std::strlen(token);
    // Eight buffers are used in turn, so a returned string stays valid until eight more quoted
    // parameters have been asked for.
    std::string& buffer = m_Parameters[m_NextParameter];
    m_NextParameter = (m_NextParameter + 1) % 8;
    // The token "ab" in its quotes has length 4 and yields 2 characters; a text of a single quote
    // yields an empty string.
    buffer.assign(token + 1, length >= 2 ? length - 2 : 0);
    return buffer.c_str();
}

enumOK QelScriptEngine::CheckParameterCount(int required)
{
    // The first token is the command word and does not count as a parameter.
    int actual = GetTokenCount() - 1;
    if (actual != required) {
        Output("invalid number of parameters (%d instead of %d)", actual, required);
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

uint32_t QelScriptEngine::NextRandom()
{
    // A linear congruential generator in arithmetic modulo 2^32. The lower 16 bits are dropped and
    // 15 bits kept, so results run from 0 to 32767.
    m_RandomState = m_RandomState * 1103515245u + 12345u;
    return (m_RandomState >> 16) & 0x7FFF;
}

// ---------------------------------------------------------------------------
// Jumps

bool QelScriptEngine::JumpTo(std::string_view label)
{
    const QelScriptLabel* entry = m_LabelList.Find(label);
    if (!entry)
        return false;
    // Goes behind the ':' of the label: with the name at 7 and length 5, reading goes on at 13.
    SetPosition(static_cast<uint32_t>(entry->m_pName - m_Text.c_str()) + static_cast<uint32_t>(entry->m_NameLen) + 1);
    // A label is entered outside all IF blocks, wherever the jump came from. Clearing the two
    // flags below lets an ended script run again.
    m_IfDepth = 0;
    m_Ended = false;
    m_Failed = false;
    return true;
}

bool QelScriptEngine::JumpToToken(QelScriptToken& label)
{
    // The label is looked up once and the result, found or not, kept in the token; labels do not
    // change while the script is loaded.
    if (label.LabelTarget == -2) {
        const QelScriptLabel* entry = m_LabelList.Find(label.Text);
        label.LabelTarget =
            entry ? static_cast<int64_t>(entry->m_pName - m_Text.c_str()) + entry->m_NameLen + 1 : -1;
    }
    if (label.LabelTarget < 0)
        return false;
    SetPosition(static_cast<uint32_t>(label.LabelTarget));
    m_IfDepth = 0;
    m_Ended = false;
    m_Failed = false;
    return true;
}

enumOK QelScriptEngine::Goto(const char* label)
{
    if (!m_Prepared || !label)
        return TAV_FAILURE;
    // A jump made by the host starts a new statement budget and takes back an earlier
    // interruption. The call stack is left alone.
    m_StatementsRun = 0;
    m_Interrupted = false;
    return JumpTo(label) ? TAV_SUCCESS : TAV_FAILURE;
}

bool QelScriptEngine::PushFrame(bool returnToHost)
{
    // Limits recursion in scripts; the caller must not jump after a false result.
    if (static_cast<int>(m_CallStack.size()) >= CALLSTACK_MAX) {
        Output("call-stack overflow (more than %d nested calls)", CALLSTACK_MAX);
        return false;
    }
    if (static_cast<int>(m_CallStack.size()) >= m_CallStackSlots) {
        m_CallStackSlots += CALLSTACK_GROWTH;
        m_CallStack.reserve(static_cast<size_t>(m_CallStackSlots));
    }
    // Saves where to go on after RETURN and the IF depth there, so both must still be the caller's
    // when this is called.
    m_CallStack.push_back(Frame{m_Position, returnToHost, m_IfDepth});
    return true;
}

// Pushes a frame without jumping, so that a RETURN in the text run next finds one to pop and ends
// the run if this was the first.
enumOK QelScriptEngine::Enter(bool returnToHost)
{
    if (!m_Prepared)
        return TAV_FAILURE;
    return PushFrame(returnToHost) ? TAV_SUCCESS : TAV_FAILURE;
}

enumOK QelScriptEngine::Gosub(const char* label, bool returnToHost)
{
    if (!m_Prepared || !label)
        return TAV_FAILURE;
    // Looked up before the push, so an unknown label leaves no frame behind.
    if (!m_LabelList.Find(label))
        return TAV_FAILURE;
    if (!PushFrame(returnToHost))
        return TAV_FAILURE;
    m_StatementsRun = 0;
    m_Interrupted = false;
    // After the push, since JumpTo overwrites the position and depth that the frame saves.
    JumpTo(label);
    return TAV_SUCCESS;
}

// Skips the branch of a false IF to the IFELSE or IFEND of its own level. m_IfDepth must already
// count that IF. On failure the position and depth stay unchanged.
enumOK QelScriptEngine::GotoIfElse()
{
    int depth = m_IfDepth;
    int target = m_IfDepth;
    // Starts at the first block word not before the read position; this needs m_BlockWords sorted
    // by position.
    auto it = std::lower_bound(m_BlockWords.begin(), m_BlockWords.end(), m_Position,
                               [](const BlockWord& w, uint32_t pos) { return w.Position < pos; });
    for (; it != m_BlockWords.end(); ++it) {
        switch (it->KindElse) {
        case BLOCK_IFELSE:
            // From depth 1, an inner IF raises the depth to 2, so its IFELSE is passed over and
            // its IFEND brings the depth back to 1; the next IFELSE is the right one.
            if (depth == target) {
                SetPosition(it->Position + 6);
                m_IfDepth = depth;
                return TAV_SUCCESS;
            }
            break;
        case BLOCK_IFEND:
            // Compares before lowering: at the IF's own level the skip ends, and the depth stored
            // is already the one outside the block.
            if (depth-- == target) {
                SetPosition(it->Position + 5);
                m_IfDepth = depth;
                return TAV_SUCCESS;
            }
            break;
        case BLOCK_IF:
            ++depth;
            break;
        default:
            break;
        }
    }
    OutputMessage("no IFELSE or IFEND after IF");
    return TAV_FAILURE;
}

// Skips an IFELSE branch to the IFEND of its level. It uses KindEnd, the classification that does
// not accept '(' behind a keyword.
enumOK QelScriptEngine::GotoIfEnd()
{
    int depth = m_IfDepth;
    int target = m_IfDepth;
    auto it = std::lower_bound(m_BlockWords.begin(), m_BlockWords.end(), m_Position,
                               [](const BlockWord& w, uint32_t pos) { return w.Position < pos; });
    for (; it != m_BlockWords.end(); ++it) {
        switch (it->KindEnd) {
        case BLOCK_IFELSE:
            // Skipping starts behind the block's IFELSE, so another one at the same level is a
            // second one for the same IF.
            if (depth == target) {
                OutputMessage("IFELSE after IFELSE without intermediate IF");
                return TAV_FAILURE;
            }
            break;
        case BLOCK_IFEND:
            if (depth-- == target) {
                SetPosition(it->Position + 5);
                m_IfDepth = depth;
                return TAV_SUCCESS;
            }
            break;
        case BLOCK_IF:
            ++depth;
            break;
        default:
            break;
        }
    }
    OutputMessage("no IFELSE or IFEND after IF");
    return TAV_FAILURE;
}

// ---------------------------------------------------------------------------
// Statements

QelScriptEngine::Step QelScriptEngine::Execute()
{
    const size_t n = m_TokenCount;
    QelScriptToken& t0 = *m_pTokens[0];
    auto tok = [&](size_t i) -> QelScriptToken& { return *m_pTokens[i]; };
    switch (t0.Keyword) {
    case KW_PRINT: {
        std::string line;
        for (size_t i = 1; i < n; ++i) {
            const QelScriptToken& t = tok(i);
            // Strings are printed with their quotes. They and numbers get a blank behind them, a
            // variable's value does not; a variable without a value prints its name.
            if (t.Text[0] == '"') {
                line += t.Text;
                line += ' ';
            } else if (t.IsNumber) {
                line += std::to_string(t.Number);
                line += ' ';
            } else {
                const char* value = m_pVL->GetString(t.Text.c_str(), false);
                line += value[0] ? value : t.Text.c_str();
            }
        }
        if (m_PrintCallback)
            m_PrintCallback(line.c_str(), m_pPrintUser);
        return Step::Handled;
    }
    case KW_IF:
        if (n >= 5 && (n - 1) % 4 == 0)
            return ExecuteIf();
        ++m_IfDepth;
        OutputMessage("invalid number of arguments");
        return Step::Failed;
    case KW_MULTIGOTO:
    case KW_MULTIGOSUB:
        if (n >= 3) {
            int32_t i = IntegerParameter(tok(1));
            // Labels count from 1: "MULTIGOTO 2 A B C;" has 5 tokens, allows 1 to 3 and takes
            // token 3, which is B. An index outside is reported and the script goes on.
            if (i >= 1 && static_cast<size_t>(i) <= n - 2) {
                const std::string& label = tok(static_cast<size_t>(i) + 1).Text;
                if (!m_LabelList.Find(label)) {
                    Output("Label '%s' not found", label.c_str());
                    return Step::Handled;
                }
                if (t0.Keyword == KW_MULTIGOSUB && !PushFrame(false))
                    return Step::Failed;
                JumpTo(label);
            } else {
                OutputMessage("invalid number of arguments");
            }
            return Step::Handled;
        }
        break;
    case KW_RETURN: {
        // Evaluated first, and 0 when no value is given, so m_ReturnValue does not keep the result
        // of an earlier call.
        m_ReturnValue = n >= 2 ? IntegerParameter(tok(1)) : 0;
        if (m_CallStack.empty()) {
            OutputMessage("pop with empty call-stack");
            return Step::Failed;
        }
        Frame frame = m_CallStack.back();
        m_CallStack.pop_back();
        SetPosition(frame.Position);
        m_IfDepth = frame.IfDepth;
        // Finished also ends the run when a nested call made by the host returns, although outer
        // frames are still on the stack.
        if (m_CallStack.empty() || frame.ReturnToHost)
            return Step::Finished;
        return Step::Handled;
    }
    case KW_DEBUGBREAK:
        if (n == 1) {
            m_DebugBreak = true;
            return Step::Handled;
        }
        break;
    case KW_NEVERBREAK:
        if (n == 1) {
            m_NeverBreak = true;
            return Step::Handled;
        }
        break;
    case KW_GOTO:
        if (n == 2) {
            if (!JumpToToken(tok(1))) {
                Output("label '%s' not found", tok(1).Text.c_str());
                return Step::Failed;
            }
            return Step::Handled;
        }
        break;
    case KW_GOSUB:
        if (n == 2) {
            // The label is checked first, so that a failed GOSUB leaves no frame on the stack.
            if (!m_LabelList.Find(tok(1).Text)) {
                Output("label '%s' not found", tok(1).Text.c_str());
                return Step::Failed;
            }
            if (!PushFrame(false))
                return Step::Failed;
            JumpTo(tok(1).Text);
            return Step::Handled;
        }
        break;
    case KW_QEL_ERROR:
        if (n == 2) {
            QelReportErrorF("Script reports error: %s\n", tok(1).Text.c_str());
            return Step::Handled;
        }
        break;
    case KW_SET:
        if (n == 3)
            return m_pVL->Assign(tok(1).Text.c_str(), tok(2).Text.c_str()) == TAV_SUCCESS ? Step::Handled
                                                                                          : Step::Failed;
        break;
    case KW_RANDOM:
        if (n == 4) {
            int64_t lo = IntegerParameter(tok(2));
            int64_t hi = IntegerParameter(tok(3));
            int64_t r = NextRandom();
            // Scales 0 to 32767 to the range with both ends included: for 1 to 6, r = 0 gives 1
            // and r = 32767 gives 1 + 196602 / 32768 = 6. The 64-bit operands keep the product
            // from overflowing.
            SetInteger(tok(1), Wrap(lo + r * (hi - lo + 1) / 32768));
            return Step::Handled;
        }
        break;
    default:
        break;
    }
    if (n == 3) {
        switch (tok(1).Keyword) {
        case KW_ASSIGN:
            return m_pVL->Assign(t0.Text.c_str(), tok(2).Text.c_str()) == TAV_SUCCESS ? Step::Handled : Step::Failed;
        case KW_PLUSASSIGN:
        case KW_MINUSASSIGN:
        case KW_TIMESASSIGN:
        case KW_DIVIDEASSIGN:
            return ExecuteArithmetic();
        default:
            break;
        }
    }
    if (n == 5 && tok(1).Keyword == KW_ASSIGN) {
        uint8_t op = tok(3).Keyword;
        if (op == KW_PLUS || op == KW_MINUS || op == KW_TIMES || op == KW_DIVIDE)
            return ExecuteBinary();
    }
    // None of the engine's own forms: the host gets the command with its tokens.
    return Step::Host;
}

QelScriptEngine::Step QelScriptEngine::ExecuteIf()
{
    // Counted before the comparison, because the skips below look for the end of a block that is
    // already open.
    ++m_IfDepth;
    const size_t n = m_TokenCount;
    bool result = Compare(*m_pTokens[1], *m_pTokens[2], *m_pTokens[3]);
    // Joins are applied from left to right without precedence: true OR true AND false is (true OR
    // true) AND false, which is false. The bound leaves the final THEN out.
    for (size_t g = 4; g + 4 < n; g += 4) {
        uint8_t join = m_pTokens[g]->Keyword;
        if (join != KW_AND && join != KW_OR) {
            Output("invalid boolean operator '%s'", m_pTokens[g]->Text.c_str());
            GotoIfEnd();
            return Step::Failed;
        }
        // Evaluated even when the result is already settled, so its messages appear and its
        // variables are created either way.
        bool c = Compare(*m_pTokens[g + 1], *m_pTokens[g + 2], *m_pTokens[g + 3]);
        result = join == KW_AND ? (result && c) : (result || c);
    }
    if (result)
        return Step::Handled;
    // The position is behind THEN here, so the skip starts with the branch that must not run.
    return GotoIfElse() == TAV_SUCCESS ? Step::Handled : Step::Failed;
}

bool QelScriptEngine::Operand(QelScriptToken& token, const char* side, int32_t* out)
{
    if (token.Text[0] == '"') {
        OutputMessage("string comparison is not yet implemented");
        return false;
    }
    // An unknown or empty variable is accepted and compares as 0.
    if (!IntegerOf(token, true, out)) {
        Output("%s value '%s' is not numeric", side, token.Text.c_str());
        return false;
    }
    return true;
}

bool QelScriptEngine::Compare(QelScriptToken& left, const QelScriptToken& op, QelScriptToken& right)
{
    int32_t r, l;
    // The right side is examined first, and the left one not at all if it fails. The comparison
    // then counts as false and the script goes on.
    if (!Operand(right, "right-hand", &r) || !Operand(left, "left-hand", &l))
        return false;
    switch (op.Keyword) {
    case KW_EQUAL:
    case KW_ASSIGN:
        return l == r;
    case KW_NOTEQUAL:
        return l != r;
    case KW_LESS:
        return l < r;
    case KW_GREATER:
        return l > r;
    case KW_LESSEQUAL:
        return l <= r;
    case KW_GREATEREQUAL:
        return l >= r;
    default:
        Output("Invalid numeric comparison operator '%s'", op.Text.c_str());
        return false;
    }
}

QelScriptEngine::Step QelScriptEngine::ExecuteArithmetic()
{
    QelScriptToken& name = *m_pTokens[0];
    QelScriptToken& value = *m_pTokens[2];
    if (name.Text[0] == '"' || value.Text[0] == '"') {
        OutputMessage("cannot operate on strings yet");
        return Step::Failed;
    }
    if (name.IsNumber) {
        OutputMessage("l-value must be a variable");
        return Step::Failed;
    }
    int32_t right, left;
    // The right side must have a value, while the left may be new: "x += 5" with no x stores 5,
    // but "x += y" with no y ends the run.
    if (!IntegerOf(value, false, &right)) {
        Output("invalid right-hand value '%s'", value.Text.c_str());
        return Step::Failed;
    }
    if (!IntegerOf(name, true, &left)) {
        Output("invalid left-hand value '%s'", name.Text.c_str());
        return Step::Failed;
    }
    int64_t result;
    switch (m_pTokens[1]->Keyword) {
    case KW_PLUSASSIGN:
        result = int64_t(left) + right;
        break;
    case KW_MINUSASSIGN:
        result = int64_t(left) - right;
        break;
    case KW_TIMESASSIGN:
        result = int64_t(left) * right;
        break;
    default:
        if (right == 0) {
            OutputMessage("division by zero");
            result = DIVISION_BY_ZERO_VALUE;
        } else {
            // Integer division cuts toward zero, so -7 / 2 is -3.
            result = int64_t(left) / right;
        }
        break;
    }
    // SetInteger also takes array elements, which have no entry remembered in the token.
    SetInteger(name, Wrap(result));
    return Step::Handled;
}

// Unlike the "+=" forms, a bad operand does not end the run here: IntegerParameter reports it and
// 0 is used.
QelScriptEngine::Step QelScriptEngine::ExecuteBinary()
{
    int64_t x = IntegerParameter(*m_pTokens[2]);
    int64_t y = IntegerParameter(*m_pTokens[4]);
    int64_t result;
    switch (m_pTokens[3]->Keyword) {
    case KW_PLUS:
        result = x + y;
        break;
    case KW_MINUS:
        result = x - y;
        break;
    case KW_TIMES:
        result = x * y;
        break;
    default:
        if (y == 0) {
            OutputMessage("division by zero");
            result = DIVISION_BY_ZERO_VALUE;
        } else {
            result = x / y;
        }
        break;
    }
    // Both operands have been read by now, so "x = x + 1;" may name its target on the right as
    // well.
    SetInteger(*m_pTokens[0], Wrap(result));
    return Step::Handled;
}
