#include "LexCheck.h"

#include "ScrEngin/QelScriptEngine.h"

#include <algorithm>
#include <cctype>

namespace {

// Errors and warnings shown of one script; the rest are left out.
constexpr size_t maxFindings = 100;

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

struct Finding {
    uint32_t Position;
    bool IsError;
    std::string Text;
};

// The engine with its lint messages kept, each at the place it was found.
class CCheckEngine : public QelScriptEngine {
public:
    void OutputMessage(const std::string& text) override { m_Lint.push_back({GetPosition(), false, text}); }
    std::vector<Finding> m_Lint;
};

// Words of the ID-name form ("ID_BMP_" and more) that are left as they were
// written: no define gave them a number. The script's name behind BEGIN is
// only a name and is not looked at.
void UndefinedIDNames(const std::string& script, const std::vector<std::string>& stubs, std::vector<Finding>& out)
{
    size_t from = script.find(';');
    if (from == std::string::npos)
        return;
    bool quoted = false;
    for (size_t i = from + 1; i < script.size();) {
        char c = script[i];
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (quoted || !IsNameChar(c) || (i > 0 && IsNameChar(script[i - 1]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < script.size() && IsNameChar(script[j]))
            ++j;
        std::string word = script.substr(i, j - i);
        for (const std::string& stub : stubs)
            if (word.size() > stub.size() && word.compare(0, stub.size(), stub) == 0) {
                out.push_back({static_cast<uint32_t>(i), true, word + ": no resource has this ID name"});
                break;
            }
        i = j;
    }
}

}  // namespace

void LexCheckScript(const std::string& script, const std::vector<LexSourceLine>& lines, const LexOptions& options,
                    std::vector<std::string>& errors, std::vector<std::string>* warnings)
{
    std::vector<Finding> findings;
    // A text the engine cannot prepare: after "BEGIN" reading would start
    // inside the next word.
    if (script.size() > 5 && script[5] != ' ' && script[5] != '\t' && script[5] != ';') {
        findings.push_back({0, true, "invalid BEGIN token"});
    } else {
        CCheckEngine engine;
        if (engine.CreateFromText(script) == TAV_SUCCESS)
            for (const QelScriptFinding& f : engine.CheckStatements())
                findings.push_back({f.Position, f.IsError, f.Text});
        findings.insert(findings.end(), engine.m_Lint.begin(), engine.m_Lint.end());
    }
    UndefinedIDNames(script, options.m_IdNameStubs, findings);
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.Position < b.Position; });
    // The findings are in text order: the line count goes along with them.
    size_t counted = 0, line = 0, shown = 0;
    for (const Finding& f : findings) {
        const size_t pos = std::min<size_t>(f.Position, script.size());
        line += static_cast<size_t>(std::count(script.begin() + static_cast<std::ptrdiff_t>(counted),
                                               script.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
        counted = pos;
        std::string where = line < lines.size() ? lines[line].m_File + ":" + std::to_string(lines[line].m_Line)
                                                : options.m_Source + ":" + std::to_string(line + 1);
        if (++shown > maxFindings) {
            errors.push_back(where + ": error: too many errors, stopping");
            break;
        }
        if (f.IsError)
            errors.push_back(where + ": error: " + f.Text);
        else if (warnings != nullptr)
            warnings->push_back(where + ": warning: " + f.Text);
    }
}
