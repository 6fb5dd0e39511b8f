// A small writer of JSON text for the --json forms of the commands: objects,
// arrays, strings, whole numbers and booleans, written compactly as they come.
// The output is always valid UTF-8: strings pass UTF-8 through, escape control
// characters, and write bytes that are not UTF-8 so that they can be had back
// exactly (Quote). The field names of each command's output and the rule for
// bytes are in docs/json.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RzJsonWriter {
public:
    RzJsonWriter& BeginObject();
    RzJsonWriter& EndObject();
    RzJsonWriter& BeginArray();
    RzJsonWriter& EndArray();
    // The name of the next value inside an object.
    RzJsonWriter& Key(const std::string& name);
    RzJsonWriter& String(const std::string& value);
    RzJsonWriter& Number(int64_t value);
    RzJsonWriter& Bool(bool value);
    RzJsonWriter& Null();

    // Key and value in one.
    RzJsonWriter& Field(const std::string& name, const std::string& value) { return Key(name).String(value); }
    RzJsonWriter& Field(const std::string& name, const char* value) { return Key(name).String(value); }
    RzJsonWriter& Field(const std::string& name, int64_t value) { return Key(name).Number(value); }
    RzJsonWriter& Field(const std::string& name, int value) { return Key(name).Number(value); }
    RzJsonWriter& Field(const std::string& name, unsigned value) { return Key(name).Number(value); }
    RzJsonWriter& Field(const std::string& name, bool value) { return Key(name).Bool(value); }

    const std::string& Text() const { return m_Text; }
    // Writes the text and a line feed to standard output; false when that failed.
    bool Print() const;

    // `text` as a JSON string: its UTF-8 kept, every other byte b written as
    // "\uefXX" (U+EF00 + b), as are the bytes of U+EF80..U+EFFF themselves.
    static std::string Quote(const std::string& text);

private:
    void BeforeValue();

    std::string m_Text;
    std::vector<bool> m_First;  // per open container: no value written yet
    bool m_AfterKey = false;
};
