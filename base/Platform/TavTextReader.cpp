/*
 * Reads a project file as a run of bracketed tokens, taking the bytes from an archive through a
 * buffer of its own. ScanToken does the work, and the string, integer and double readers convert
 * what it returns; object headers and the marks @+n and @-n are built from those. Errors are
 * reported and then thrown as CArchiveException, after which SkipToSerializationID can move on to
 * the end mark of a known object. Because the buffer reads ahead, the archive stands further on
 * than the last token, and nothing else should read from it meanwhile.
 */
#include "TavTextReader.h"

#include "TavFormat.h"

#include <cassert>
#include <cctype>
#include <cstring>

// The archive is borrowed: it must outlive the reading, and the destructor merely forgets it.
CTavTextReader::CTavTextReader(CTavArchive* archive) : m_pArchive(archive)
{
    std::memset(m_ReadBuffer, 0, sizeof(m_ReadBuffer));
}

CTavTextReader::~CTavTextReader()
{
    m_pArchive = nullptr;
    m_Filled = m_Position = 0;
}

// Does not return. The callers rely on that and have no code for going on after it.
void CTavTextReader::Fail(const std::string& message, int cause)
{
    ReportReadError(message);
    throw CArchiveException(cause, message);
}

bool CTavTextReader::Refill()
{
    if (m_AtEnd)
        return false;
    size_t n = m_pArchive->Read(m_ReadBuffer, readBufferSize);
    m_Filled = static_cast<int>(n);
    m_Position = 0;
    // A short read means the data is at its end, so the archive is not asked again, yet the bytes
    // just read are still delivered. If the data ends exactly with a full buffer, the next read
    // gives 0 and ends it.
    if (n < static_cast<size_t>(readBufferSize))
        m_AtEnd = 1;
    return m_Filled != 0;
}

// Gives 0 at the end of the data, which a zero byte in the file cannot be told from. Bytes from
// 0x80 up come out negative: 0xE9 is -23.
int CTavTextReader::GetChar()
{
    assert(m_pArchive != nullptr);
    if (m_pArchive == nullptr)
        return 0;
    if (m_Position >= m_Filled && !Refill())
        return 0;
    return static_cast<signed char>(m_ReadBuffer[m_Position++]);
}

/*
 * The token reader works on the read buffer directly instead of byte by byte
 * through GetChar: it looks for the opening bracket, then copies the value up
 * to its closing bracket a buffer at a time. The rules are GetChar's: a zero
 * byte counts as the end of the data, and a value that is not closed within
 * maxTokenLength + 1 characters is refused with what was read of it.
 */
int CTavTextReader::ScanToken(char* buffer)
{
    assert(m_pArchive != nullptr);
    if (m_pArchive == nullptr)
        Fail("Error in ScanForOneOf(): end-of-file", CArchiveException::endOfFile);
    // Doubles as the loop's flag: it stays 0 until an opening bracket has chosen its partner.
    char close = 0;
    if (m_KeepFreeText)
        m_FreeText.clear();
    while (close == 0) {
        if (m_Position >= m_Filled && !Refill())
            Fail("Error in ScanForOneOf(): end-of-file", CArchiveException::endOfFile);
        const char* p = m_ReadBuffer + m_Position;
        const char* end = m_ReadBuffer + m_Filled;
        for (; p < end; ++p) {
            char c = *p;
            if (c == '<' || c == '(' || c == '[' || c == '{' || c == 0)
                break;
        }
        // Appended once per buffer, before the position moves, so text that spans a refill is kept
        // whole.
        if (m_KeepFreeText)
            m_FreeText.append(m_ReadBuffer + m_Position, static_cast<size_t>(p - (m_ReadBuffer + m_Position)));
        m_Position = static_cast<int>(p - m_ReadBuffer);
        if (p == end)
            continue;
        // Steps over the bracket, so that the value starts at the next byte.
        ++m_Position;
        switch (*p) {
        case 0:
            Fail("Error in ScanForOneOf(): end-of-file", CArchiveException::endOfFile);
        case '(':
            close = ')';
            break;
        case '<':
            close = '>';
            break;
        case '[':
            close = ']';
            break;
        default:
            close = '}';
            break;
        }
    }
    int index = 0;
    // Each round copies what the current buffer holds of the value. "<ab" at the end of one buffer
    // and "cd>" in the next give an index of 2, then 4. Only the partner of the opening bracket
    // closes the value, without counting nesting: "<a(b)>" yields "a(b)".
    for (;;) {
        if (m_Position >= m_Filled && !Refill())
            Fail("unexpected end-of-file", CArchiveException::endOfFile);
        const char* start = m_ReadBuffer + m_Position;
        // The closing bracket must be among the first maxTokenLength + 1 characters, so the
        // longest value has maxTokenLength. Callers need a buffer of maxTokenLength + 2, and this
        // limit keeps the copy inside it.
        int room = maxTokenLength + 1 - index;
        int available = m_Filled - m_Position;
        const char* end = start + (available < room ? available : room);
        const char* p = static_cast<const char*>(std::memchr(start, close, static_cast<size_t>(end - start)));
        if (p == nullptr)
            p = end;
        // A zero byte ahead of the bracket wins, so a value never contains one.
        if (const void* zero = std::memchr(start, 0, static_cast<size_t>(p - start)))
            p = static_cast<const char*>(zero);
        int length = static_cast<int>(p - start);
        std::memcpy(buffer + index, start, static_cast<size_t>(length));
        index += length;
        m_Position += length;
        // The search stopped at a bracket or a zero byte; otherwise the buffer or the room ran
        // out.
        if (p < end) {
            ++m_Position;
            if (*p == 0)
                Fail("unexpected end-of-file", CArchiveException::endOfFile);
            break;
        }
        if (index == maxTokenLength + 1)
            Fail(TavFormat("Unexpected token format at token '%s'", std::string(buffer, index).c_str()),
                 CArchiveException::badClass);
    }
    buffer[index] = 0;
    return index;
}

int CTavTextReader::ScanArchiveString(std::string& out)
{
    char buffer[maxTokenLength + 2];
    int index = ScanToken(buffer);
    out.assign(buffer, static_cast<size_t>(index));
    return index;
}

// Stops at the first character that is no digit and has no error result: "12ab" gives 12, "abc"
// gives 0, and 4294967297 wraps to 1.
int CTavTextReader::AtoiRules(const char* text)
{
    while (*text != 0 && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Accumulate modulo 2^32 as the platform's atoi does for out-of-range text,
    // without signed overflow.
    unsigned value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10u + static_cast<unsigned>(*text++ - '0');
    // Negating as unsigned lets "-2147483648" through without overflow.
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}

// Text without digits reads as 0 here, whereas ScanForDouble refuses a value it cannot convert.
int CTavTextReader::ScanForInt()
{
    char buffer[maxTokenLength + 2];
    ScanToken(buffer);
    return AtoiRules(buffer);
}

double CTavTextReader::ScanForDouble()
{
    std::string value;
    ScanArchiveString(value);
    double d = 0;
    if (!TavScanDouble(value.c_str(), &d))
        Fail(TavFormat("Cannot convert string '%s' to a double", value.c_str()), CArchiveException::badClass);
    return d;
}

namespace {

// sscanf(text, "%d") without its undefined overflow: false when no digits follow.
bool ScanDecimal(const char* text, int& out)
{
    while (*text != 0 && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const char* digits = text;
    if (*digits == '+' || *digits == '-')
        ++digits;
    if (*digits < '0' || *digits > '9')
        return false;
    // Passes the text from before the sign, so that the sign counts; out is left alone when the
    // result is false.
    out = CTavTextReader::AtoiRules(text);
    return true;
}

}  // namespace

// A nonzero begin expects a mark such as "@+12", zero expects "@-12", and both give 12. The length
// check comes first, so the sign and one more character exist when they are looked at.
unsigned CTavTextReader::GetSerializationID(int begin, const std::string& token)
{
    if (token.size() < 3 || token[0] != '@')
        Fail(TavFormat("Project file is corrupt. Invalid serialization ID token: <%s>", token.c_str()),
             CArchiveException::badIndex);
    if (token[1] != (begin ? '+' : '-'))
        Fail(TavFormat("Project file is corrupt. Wrong serialization token: <%s>", token.c_str()),
             CArchiveException::badIndex);
    int n = 0;
    if (!ScanDecimal(token.c_str() + 2, n))
        Fail(TavFormat("Project file is corrupt. Invalid serialization ID token: <%s>", token.c_str()),
             CArchiveException::badIndex);
    return static_cast<unsigned>(n);
}

unsigned CTavTextReader::ReadSerializationID(int begin)
{
    std::string token;
    ScanArchiveString(token);
    unsigned n = GetSerializationID(begin, token);
    // The id 0 is refused here, though GetSerializationID lets it pass.
    if (n == 0)
        Fail(TavFormat("Project file is corrupt. Invalid serialization ID token: <%s>", token.c_str()),
             CArchiveException::badIndex);
    return n;
}

// Passes over everything, the end marks of other ids included, and leaves the reader just after
// "@-id". If that mark never comes, ScanToken ends the loop by throwing endOfFile.
void CTavTextReader::SkipToSerializationID(unsigned id)
{
    assert(id != 0);
    std::string token;
    for (;;) {
        ScanArchiveString(token);
        if (token.size() < 3 || token[0] != '@' || token[1] != '-')
            continue;
        int n = 0;
        if (ScanDecimal(token.c_str() + 2, n) && static_cast<unsigned>(n) == id)
            return;
    }
}

// Takes six tokens in this fixed order and returns the last as a number. A failure throws midway,
// with the earlier outputs already changed.
int CTavTextReader::ScanObjectHeader(std::string& baseType, std::string& fileType, std::string& name, unsigned& id,
                                     std::string& idName)
{
    ScanArchiveString(baseType);
    ScanArchiveString(fileType);
    ScanArchiveString(name);
    id = static_cast<unsigned>(ScanForInt());
    ScanArchiveString(idName);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : idName)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ScanForInt();
}
