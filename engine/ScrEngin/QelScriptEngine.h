// The interpreter of the engine's script language: text between "BEGIN" and
// "END;" made of labels, statements ending in ';', conditional blocks, jumps,
// subroutine calls and assignments to the variables of a QelVariableList. The
// built-in statements run here; every other statement goes back to the host as
// a list of tokens (NextCommand), so that each host adds its own commands.
#pragma once

#include "ScrEngin/QelScriptLabel.h"
#include "TavTypes.h"
#include "VarList/QelVariableList.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The engine's private helpers are called directly, not through the library's
// symbol table.
#define QEL_SCRIPT_INTERNAL __attribute__((visibility("hidden")))

using QelPrintCallback = void (*)(const char* text, void* user);

// One token as read at one place of the text, with what the engine learnt of it.
struct QelScriptToken {
    std::string Text;
    uint8_t Keyword = 0;
    bool IsNumber = false;
    bool IsPlainName = false;  // a variable name: no literal, no string, no array reference
    bool MaySubstitute = false;  // starts with '*' or '#' followed by a name
    int32_t Number = 0;
    int64_t LabelTarget = -2;  // the jump position of the label of this name; -1 none; -2 not looked up
    // The variable the name resolved to, valid while the list's generation holds.
    QelVariableEntry* pEntry = nullptr;
    const QelVariableList* pEntryList = nullptr;
    uint64_t EntryGeneration = 0;
};

// What the statement check found at one place of the prepared text.
struct QelScriptFinding {
    uint32_t Position = 0;  // where the statement or token begins
    bool IsError = true;    // false: a warning; the script still runs
    std::string Text;
};

class QelScriptEngine : public QelVariableListTarget {
public:
    static constexpr int CALLSTACK_GROWTH = 4;
    static constexpr int CALLSTACK_MAX = 15;  // frames; a 16th is refused
    static constexpr int SUBSTITUTION_MAX = 16;
    static constexpr uint64_t DEFAULT_STATEMENT_BUDGET = 10000000;

    QelScriptEngine();
    ~QelScriptEngine() override;
    QelScriptEngine(const QelScriptEngine&) = delete;
    QelScriptEngine& operator=(const QelScriptEngine&) = delete;

    // Takes a NUL-terminated text (copied; with own the engine also frees the
    // caller's new[] buffer) and prepares it.
    enumOK Create(const char* pScript, bool own = false);
    // Takes a text that need not be NUL-terminated (a resource's bytes); it ends
    // at its first NUL byte.
    enumOK CreateFromText(std::string_view text, uint32_t scriptID = 0);
    enumOK CreateFromFile(const char* fileName);
    // The console wrapper: one command line, run from the label START.
    enumOK CreateConsoleLine(const char* line);
    static std::string WrapConsoleLine(const char* line);
    void Clear();

    void SetVariableList(QelVariableList* pList, bool own);
    QelVariableList* GetVariableList() const { return m_pVL; }
    void SetPrintCallback(QelPrintCallback callback, void* user)
    {
        m_PrintCallback = callback;
        m_pPrintUser = user;
    }

    enumOK Gosub(const char* label, bool returnToHost);
    enumOK Goto(const char* label);
    // Runs on from the read position as if it had been called: a RETURN at
    // the top level then ends the run the way the RETURN of a Gosub does,
    // and a GOSUB's RETURN goes back to its caller.
    enumOK Enter(bool returnToHost);

    // Runs statements until one is not built in; its token count, or 0 when the
    // script ended or failed.
    int NextCommand();
    int GetTokenCount() const { return static_cast<int>(m_TokenCount); }
    const char* GetToken(int i) const;
    int32_t GetIntegerParameter(int i);
    const char* GetStringParameter(int i);
    enumOK CheckParameterCount(int required);
    int32_t GetReturnValue() const { return m_ReturnValue; }

    bool GetDebugBreak() const { return m_DebugBreak; }
    bool GetNeverBreak() const { return m_NeverBreak; }
    void ResetDebugBreak() { m_DebugBreak = false; }

    // Statements one run may take, host commands included, before the engine
    // ends it (a script looping for ever, through built-ins or through its
    // host, would never end). A run starts with Create and with each Gosub or
    // Goto of the host.
    void SetStatementBudget(uint64_t budget) { m_StatementBudget = budget; }
    // Starts the count of the budget again: a host calls it where its script
    // gives way (a game's wait for the next frame or for a key), so that a
    // script that waits runs for as long as it likes while one that never
    // waits is still stopped.
    void ResetStatementCount() { m_StatementsRun = 0; }
    // Ends the current run before its next statement that is not a quick
    // built-in, silently, as a failed run ends (a host's break, asked for
    // from a print callback). The next Create, Gosub or Goto runs again.
    void Interrupt() { m_Interrupted = true; }
    bool IsInterrupted() const { return m_Interrupted; }
    uint64_t GetStatementBudget() const { return m_StatementBudget; }
    void SetRandomSeed(uint32_t seed) { m_RandomState = seed; }

    uint32_t GetScriptID() const { return m_ScriptID; }
    const std::string& GetScriptName() const { return m_ScriptName; }
    const QelScriptLabelList& GetLabelList() const { return m_LabelList; }
    int GetIfDepth() const { return m_IfDepth; }
    // The read position in the prepared text: behind the last character read.
    uint32_t GetPosition() const { return m_Position; }
    int GetCallStackDepth() const { return static_cast<int>(m_CallStack.size()); }
    bool IsPrepared() const { return m_Prepared; }
    // Whether the run ended by an error rather than by RETURN.
    bool HasFailed() const { return m_Failed; }

    // Reads every statement of the prepared script once, from its start to
    // its end, without running any, and lists what a run would stop at
    // wherever it reached it: a token the reader refuses (an unclosed string
    // constant), a statement broken before a label or block keyword, IFELSE
    // or IFEND without IF, IF without IFELSE or IFEND, IF with the wrong
    // number of arguments, a jump to a label that does not exist, a label
    // defined twice. Tokens substituted at run time ('*name') are not judged.
    std::vector<QelScriptFinding> CheckStatements() const;

    // The output path: the print callback, or the error channel.
    void OutputMessage(const std::string& text) override;

private:
    enum class Step { Handled, Host, Finished, Failed };
    struct Read {
        QelScriptToken Token;
        bool HasToken = false;
        char Stop = 0;
        uint32_t Next = 0;
        const char* Error = nullptr;
        uint32_t Start = 0;  // where the token, or the refused text, begins
        Read* pFollow = nullptr;  // the read at Next, once known
    };
    struct Frame {
        uint32_t Position;
        bool ReturnToHost;
        int IfDepth;
    };
    enum class End : uint8_t { Execute, Label, IfElse, IfEnd };
    // The built-ins that a statement read before runs without going through
    // Execute, as long as its operands are numbers or variables holding them.
    enum class Quick : uint8_t { None, Arithmetic, Binary, Assign, If, Goto, Gosub, Return, Label, IfElse, IfEnd };
    // A statement read once from a place of the text, kept when none of its
    // tokens depended on a variable's value (substitution).
    struct Statement {
        bool Valid = false;
        End Kind = End::Execute;
        Quick Form = Quick::None;
        bool SkipKnown = false;  // where a false IF's or an IFELSE's skip, or a GOTO, ends (SkipTo, SkipDepth)
        bool OwnText = false;    // an Assign's number is its own decimal text
        int SkipDepth = 0;       // the IF depth behind the skip, relative to the depth before the IF
        uint32_t SkipTo = 0;
        std::vector<QelScriptToken*> Tokens;
        uint32_t Next = 0;
        Read* pNextRead = nullptr;
    };
    struct BlockWord {
        uint32_t Position;
        uint8_t KindElse;  // as GotoIfElse counts it ("(" is a follower)
        uint8_t KindEnd;   // as GotoIfEnd counts it
    };

    QEL_SCRIPT_INTERNAL enumOK Prepare(std::string text, const void* origin);
    QEL_SCRIPT_INTERNAL void BuildLabels();
    QEL_SCRIPT_INTERNAL void BuildBlockIndex();
    QEL_SCRIPT_INTERNAL void Lint();
    QEL_SCRIPT_INTERNAL Read TokenizeAt(uint32_t pos) const;
    QEL_SCRIPT_INTERNAL Read& ReadAt(uint32_t pos);
    void SetPosition(uint32_t pos)
    {
        m_Position = pos;
        m_pNextRead = nullptr;
    }
    QEL_SCRIPT_INTERNAL static void Analyse(QelScriptToken& token);

    void ClearTokens()
    {
        if (!m_Tokens.empty())
            m_Tokens.clear();
        m_pTokens = nullptr;
        m_TokenCount = 0;
        if (!m_OwnedTokens.empty())
            m_OwnedTokens.clear();
    }
    QEL_SCRIPT_INTERNAL bool Substitute();
    QEL_SCRIPT_INTERNAL Step Execute();
    QEL_SCRIPT_INTERNAL int EndRun(bool failed = true);
    QEL_SCRIPT_INTERNAL int RunStatement(End kind);
    QEL_SCRIPT_INTERNAL static Quick QuickForm(const Statement& statement);
    QEL_SCRIPT_INTERNAL int RunQuick(Statement& statement);
    QEL_SCRIPT_INTERNAL bool QuickAssign(QelScriptToken& name, QelScriptToken& value, bool ownText);
    QEL_SCRIPT_INTERNAL Step ExecuteIf();
    QEL_SCRIPT_INTERNAL Step ExecuteArithmetic();
    QEL_SCRIPT_INTERNAL Step ExecuteBinary();
    QEL_SCRIPT_INTERNAL bool Compare(QelScriptToken& left, const QelScriptToken& op, QelScriptToken& right);
    QEL_SCRIPT_INTERNAL bool Operand(QelScriptToken& token, const char* side, int32_t* out);

    QEL_SCRIPT_INTERNAL QelVariableEntry* EntryOf(QelScriptToken& token, bool create);
    QEL_SCRIPT_INTERNAL bool FastInteger(QelScriptToken& token, bool allowEmpty, int32_t* out);
    QEL_SCRIPT_INTERNAL bool IntegerOf(QelScriptToken& token, bool allowEmpty, int32_t* out);
    QEL_SCRIPT_INTERNAL int32_t IntegerParameter(QelScriptToken& token);
    QEL_SCRIPT_INTERNAL void SetInteger(QelScriptToken& token, int32_t value);
    QEL_SCRIPT_INTERNAL enumOK GotoIfElse();
    QEL_SCRIPT_INTERNAL enumOK GotoIfEnd();
    QEL_SCRIPT_INTERNAL bool PushFrame(bool returnToHost);
    QEL_SCRIPT_INTERNAL bool JumpTo(std::string_view label);
    QEL_SCRIPT_INTERNAL uint32_t NextRandom();
    QEL_SCRIPT_INTERNAL void Output(const char* format, ...) __attribute__((format(printf, 2, 3)));
    QEL_SCRIPT_INTERNAL bool JumpToToken(QelScriptToken& label);

    uint32_t m_ScriptID = 0;
    std::string m_ScriptName;
    std::string m_Text;
    bool m_Prepared = false;
    bool m_Ended = false;
    bool m_Failed = false;
    uint32_t m_Position = 0;
    uint32_t m_StartPosition = 0;  // the first statement's place
    int m_IfDepth = 0;
    std::vector<Frame> m_CallStack;
    int m_CallStackSlots = 0;
    std::vector<QelScriptToken*> m_Tokens;  // the statement being read
    // The statement's tokens: m_Tokens, or a statement read before (m_Statements).
    QelScriptToken* const* m_pTokens = nullptr;
    size_t m_TokenCount = 0;
    std::deque<QelScriptToken> m_OwnedTokens;  // substituted tokens of the statement
    int32_t m_ReturnValue = 0;
    QelVariableList* m_pVL = nullptr;
    bool m_OwnVL = false;
    QelScriptLabelList m_LabelList;
    std::string m_Parameters[8];
    int m_NextParameter = 0;
    QelPrintCallback m_PrintCallback = nullptr;
    void* m_pPrintUser = nullptr;
    bool m_DebugBreak = false;
    bool m_NeverBreak = false;
    uint64_t m_StatementBudget = DEFAULT_STATEMENT_BUDGET;
    uint64_t m_StatementsRun = 0;
    bool m_Interrupted = false;
    uint32_t m_RandomState = 1;

    // What preparation indexes once: the tokenizer's result per text position
    // (filled on first read) and the places of the block keywords.
    std::deque<Read> m_Reads;
    std::vector<Read*> m_ReadIndex;
    Read* m_pNextRead = nullptr;  // the read at m_Position, when known
    std::deque<Statement> m_Statements;
    std::vector<Statement*> m_StatementAt;
    std::vector<BlockWord> m_BlockWords;
};
