// The statement check: the reader of NextCommand walked over the whole text,
// with the block keywords and jumps followed statically instead of run.
#include "ScrEngin/QelScriptEngine.h"

#include <algorithm>
#include <map>

namespace {

// The list must match the comparison keywords of the engine's table; a single "=" counts as a
// comparison there too.
bool IsComparisonText(const std::string& t)
{
    return t == "=" || t == "==" || t == "!=" || t == "<" || t == ">" || t == "<=" || t == ">=";
}

bool IsJoinText(const std::string& t)
{
    return t == "AND" || t == "&&" || t == "OR" || t == "||";
}

}  // namespace

std::vector<QelScriptFinding> QelScriptEngine::CheckStatements() const
{
    std::vector<QelScriptFinding> findings;
    // An unprepared script gives the same empty result as one without findings, so the caller has
    // to know that Prepare succeeded.
    if (!m_Prepared)
        return findings;
    // The second member is true for an error and false for a mere warning, such as a label inside
    // an if-block.
    auto error = [&](uint32_t at, std::string text) { findings.push_back({at, true, std::move(text)}); };
    struct OpenIf {
        uint32_t Position;
        bool HasElse;
    };
    std::vector<OpenIf> open;
    std::map<std::string, uint32_t> labels;
    // The jumps to look up once every label is known: where, and the label.
    std::vector<std::pair<uint32_t, std::string>> jumps;
    std::vector<Read> statement;
    const uint32_t end = static_cast<uint32_t>(m_Text.size());
    for (uint32_t pos = m_StartPosition;;) {
        // TokenizeAt is used directly, not the engine's cache of reads, so a check leaves the
        // state of a running script alone.
        Read r = TokenizeAt(pos);
        if (r.Stop == 0) {
            // The text ends with the "END" of "END;": there the reader stops.
            bool atEnd = r.Start + 3 == end && m_Text.compare(r.Start, 3, "END") == 0;
            if (!atEnd)
                error(r.Start, r.Error);
            else if (!statement.empty())
                error(statement.front().Start, "the statement before END has no ';'");
            // A failed read does not advance, so going on would read the same place forever.
            break;
        }
        pos = r.Next;
        if (r.HasToken) {
            // The tokenizer lets a string run to the next quote on whatever line. After such a
            // string, text and strings would change places, so the check stops here.
            if (r.Token.Text[0] == '"' && r.Token.Text.find('\n') != std::string::npos) {
                error(r.Start, "string constant not closed on its line");
                break;
            }
            statement.push_back(r);
        }
        if (statement.empty())
            continue;
        const uint32_t start = statement.front().Start;
        const std::string last = statement.back().Token.Text;
        auto token = [&](size_t i) -> const QelScriptToken& { return statement[i].Token; };
        // A label substituted at run time is not judged.
        auto jump = [&](size_t i) {
            if (!token(i).MaySubstitute)
                jumps.emplace_back(start, token(i).Text);
        };
        const size_t n = statement.size();
        // The tests come in NextCommand's order: label, then ';' or THEN, then a lone IFELSE or
        // IFEND.
        if (r.Stop == ':') {
            if (n != 1) {
                error(start, "Syntax error before jump-label");
            } else if (!labels.emplace(token(0).Text, start).second) {
                error(start, "label '" + token(0).Text + "' is defined twice");
            } else if (!open.empty()) {
                findings.push_back({start, false, "jump-label within if-block"});
            }
        } else if (r.Stop == ';' || last == "THEN") {
            const std::string& word = token(0).Text;
            if (word == "IF") {
                // "IF a = b THEN" has 5 tokens and each further "AND c = d" adds 4, so 9 passes
                // ((9 - 1) % 4 is 0) and 7 does not.
                if (n < 5 || (n - 1) % 4 != 0) {
                    error(start, "IF: invalid number of arguments");
                } else {
                    for (size_t g = 2; g < n; g += 4)
                        if (!token(g).MaySubstitute && !IsComparisonText(token(g).Text))
                            error(start, "Invalid numeric comparison operator '" + token(g).Text + "'");
                    // With 9 tokens the join is token 4; g + 1 < n keeps token 8, the closing
                    // THEN, out of the test.
                    for (size_t g = 4; g + 1 < n; g += 4)
                        if (!token(g).MaySubstitute && !IsJoinText(token(g).Text))
                            error(start, "invalid boolean operator '" + token(g).Text + "'");
                }
                // A malformed IF opens its block as well; otherwise its IFEND would be reported as
                // a second error.
                open.push_back({start, false});
            } else if ((word == "GOTO" || word == "GOSUB") && n == 2) {
                jump(1);
            } else if ((word == "MULTIGOTO" || word == "MULTIGOSUB") && n >= 3) {
                // Token 1 is the selecting index, so the labels start at token 2.
                for (size_t i = 2; i < n; ++i)
                    jump(i);
            }
        } else if (last == "IFELSE" || last == "IFEND") {
            if (n != 1) {
                error(start, last == "IFELSE" ? "Syntax error before IFELSE keyword" : "Syntax error before IFEND keyword");
            } else if (open.empty()) {
                error(start, last == "IFELSE" ? "encountered IFELSE without IF" : "encountered IFEND without IF");
            } else if (last == "IFEND") {
                open.pop_back();
            } else if (open.back().HasElse) {
                error(start, "IFELSE after IFELSE without intermediate IF");
            } else {
                open.back().HasElse = true;
            }
        } else {
            // The statement has not ended yet: its tokens are kept and the next one is added.
            continue;
        }
        statement.clear();
    }
    for (const OpenIf& block : open)
        error(block.Position, "no IFELSE or IFEND after IF");
    for (const auto& [at, label] : jumps)
        if (m_LabelList.Find(label) == nullptr)
            error(at, "label '" + label + "' not found");
    // The two loops above append findings out of text order; the stable sort keeps findings at one
    // position in the order they were made.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const QelScriptFinding& a, const QelScriptFinding& b) { return a.Position < b.Position; });
    return findings;
}
