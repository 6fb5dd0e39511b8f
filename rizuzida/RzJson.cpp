/*
 * Builds JSON text by appending to one string. Each value and key first passes BeforeValue(),
 * which places the commas from a stack with one flag per open container. The caller must pair the
 * Begin and End calls and give each object value a key; neither is checked here.
 */
#include "RzJson.h"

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

std::string RzJsonWriter::Quote(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and do not fall into the control
    // character branch.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
