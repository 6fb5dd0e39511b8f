// Whether a text is one well-formed JSON value (and nothing else but white
// space), for the tests of the --json outputs.
#pragma once

#include <cctype>
#include <string>

namespace jsoncheck {

// Recursive descent check over one string that builds no tree and reports only yes or no. Whole()
// lets Value() read one value and then demands the end of the text; Value() picks the reader by
// the next character, and Members() calls back into it for nesting. They share the cursor m_At,
// which moves past what was accepted and isn't rewound when a reader fails midway, so a false
// result has to end the parse.
class Parser {
public:
    explicit Parser(const std::string& text) : m_Text(text) {}
    bool Whole()
    {
        if (!Value())
            return false;
        Space();
        return m_At == m_Text.size();
    }

private:
    void Space()
    {
        while (m_At < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_At])))
            ++m_At;
    }
    bool Take(char c)
    {
        Space();
        if (m_At < m_Text.size() && m_Text[m_At] == c) {
            ++m_At;
            return true;
        }
        return false;
    }
    bool Word(const char* word)
    {
        // A mismatch leaves m_At unmoved, so Value() can try the next word from the same place.
        const std::string w(word);
        if (m_Text.compare(m_At, w.size(), w) != 0)
            return false;
        m_At += w.size();
        return true;
    }
    bool String()
    {
        if (!Take('"'))
            return false;
        while (m_At < m_Text.size()) {
            // Unsigned, so that UTF-8 bytes such as 0xC3 aren't taken for negative numbers and
            // refused as control characters below.
            const unsigned char c = static_cast<unsigned char>(m_Text[m_At++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (m_At >= m_Text.size())
                    return false;
                const char e = m_Text[m_At++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i)
                        if (m_At >= m_Text.size() || !std::isxdigit(static_cast<unsigned char>(m_Text[m_At++])))
                            return false;
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    bool Number()
    {
        const size_t start = m_At;
        if (m_At < m_Text.size() && m_Text[m_At] == '-')
            ++m_At;
        while (m_At < m_Text.size() && std::isdigit(static_cast<unsigned char>(m_Text[m_At])))
            ++m_At;
        return m_At > start && std::isdigit(static_cast<unsigned char>(m_Text[m_At - 1]));
    }
    bool Value()
    {
        // Bounds the recursion: 100 nested brackets pass, the 101st fails.
        if (++m_Depth > 100)
            return false;
        Space();
        bool ok = false;
        if (m_At >= m_Text.size())
            ok = false;
        else if (m_Text[m_At] == '{')
            ok = Members('}', true);
        else if (m_Text[m_At] == '[')
            ok = Members(']', false);
        else if (m_Text[m_At] == '"')
            ok = String();
        else
            ok = Word("true") || Word("false") || Word("null") || Number();
        --m_Depth;
        return ok;
    }
    bool Members(char close, bool named)
    {
        // Skips the opening bracket, which Value() has already seen.
        ++m_At;
        if (Take(close))
            return true;
        do {
            if (named && (!String() || !Take(':')))
                return false;
            // A comma demands another value, so "[1,]" fails here at the bracket.
            if (!Value())
                return false;
        } while (Take(','));
        return Take(close);
    }

    // Not a copy: the text must outlive the parser.
    const std::string& m_Text;
    size_t m_At = 0;
    int m_Depth = 0;
};

inline bool IsJson(const std::string& text)
{
    return Parser(text).Whole();
}

}  // namespace jsoncheck
