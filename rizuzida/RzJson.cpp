#include "RzJson.h"

#include <algorithm>
#include <cstdio>

void RzJsonWriter::BeforeValue()
{
    // A value after a key takes no comma, since Key() has already placed it. For {"a":1,"b":2} the
    // flag of the object is true at "a", false at "b", so only "b" gets a comma before it.
    if (m_AfterKey) {
        m_AfterKey = false;
        return;
    }
    if (!m_First.empty()) {
        if (!m_First.back())
            m_Text += ',';
        m_First.back() = false;
    }
}

RzJsonWriter& RzJsonWriter::BeginObject()
{
    BeforeValue();
    m_Text += '{';
    m_First.push_back(true);
    return *this;
}

RzJsonWriter& RzJsonWriter::EndObject()
{
    m_Text += '}';
    m_First.pop_back();
    return *this;
}

RzJsonWriter& RzJsonWriter::BeginArray()
{
    BeforeValue();
    m_Text += '[';
    m_First.push_back(true);
    return *this;
}

RzJsonWriter& RzJsonWriter::EndArray()
{
    m_Text += ']';
    m_First.pop_back();
    return *this;
}

RzJsonWriter& RzJsonWriter::Key(const std::string& name)
{
    BeforeValue();
    m_Text += Quote(name);
    m_Text += ':';
    m_AfterKey = true;
    return *this;
}

RzJsonWriter& RzJsonWriter::String(const std::string& value)
{
    BeforeValue();
    m_Text += Quote(value);
    return *this;
}

RzJsonWriter& RzJsonWriter::Number(int64_t value)
{
    BeforeValue();
    m_Text += std::to_string(value);
    return *this;
}

RzJsonWriter& RzJsonWriter::Bool(bool value)
{
    BeforeValue();
    m_Text += value ? "true" : "false";
    return *this;
}

RzJsonWriter& RzJsonWriter::Null()
{
    BeforeValue();
    m_Text += "null";
    return *this;
}

bool RzJsonWriter::Print() const
{
    return std::fputs(m_Text.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0
// when the bytes there are not one: overlong forms, surrogates and code
// points above U+10FFFF are not. *codePoint receives the character.
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t* codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t value = 0, lowest = 0, high = 0xBF;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, lowest = 0x800;
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, lowest = 0x10000;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < 0x80 || next > (i == 1 ? high : 0xBF))
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < lowest)
        return 0;
    *codePoint = value;
    return length;
}

void AppendEscape(std::string& out, unsigned value)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
    out += escaped;
}

}  // namespace

// Texts are bytes. Well-formed UTF-8 passes through (with JSON's escapes);
// every other byte b (0x80 to 0xFF) is written as the character U+EF00 + b
// ("\uefXX"). So that the rule can be undone without doubt, the bytes of the
// characters U+EF80 to U+EFFF themselves are written the same way, byte by
// byte: a reader turns each U+EF80..U+EFFF back into one byte and gets the
// text's bytes exactly.
std::string RzJsonWriter::Quote(const std::string& text)
{
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(text, at, &codePoint);
        if (length == 0 || (codePoint >= 0xEF80 && codePoint <= 0xEFFF)) {
            for (size_t i = 0; i < std::max<size_t>(length, 1); ++i)
                AppendEscape(out, 0xEF00 + static_cast<unsigned char>(text[at + i]));
            at += std::max<size_t>(length, 1);
            continue;
        }
        if (length > 1) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        const char c = text[at++];
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                AppendEscape(out, static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}
