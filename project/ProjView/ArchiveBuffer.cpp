/*
 * Turns values into bracketed tokens on an open archive and handles the parts of reading that need
 * the project or the user. On the writing side a public call first checks that its value can be
 * bracketed, then picks the named or compact layout from IsVerbose, and the finished text goes
 * through Write to the archive; a value that fails the check raises CArchiveWriteException before
 * its token is written. On the reading side the version scan comes first, as it also settles the
 * form and header text, and ReadTrailer comes last because it consumes the rest of the input.
 * Record numbers have their own state, which BeginRecordNumbers resets before a save asks
 * RecordNumber for any.
 */
#include "ProjView/ArchiveBuffer.h"

#include "ProjView/DObRoot.h"
#include "ProjView/Progress.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavUserInterface.h"

#include <cassert>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

std::string CArchiveWriteException::Describe() const
{
    // A long value is cut to its first 60 characters so the message stays readable.
    std::string shown = m_Value.size() > 60 ? m_Value.substr(0, 60) + "..." : m_Value;
    std::string object = m_Object.empty() ? std::string("the project") : "object '" + m_Object + "'";
    return TavFormat("Cannot save the project: the %s of %s %s (value '%s'). The file was not written.",
                     m_Field.empty() ? "value" : m_Field.c_str(), object.c_str(), m_Problem.c_str(), shown.c_str());
}

CArchiveBuffer::CArchiveBuffer(CTavArchive* archive) : CTavTextReader(archive) {}

// Defined here, where CProgress is a complete type; the header only forward-declares it, and
// unique_ptr cannot delete an incomplete type.
CArchiveBuffer::~CArchiveBuffer() = default;

int CArchiveBuffer::IsVerbose() const
{
    // A forced form of 0 or 1 wins; a negative override falls through to the project's form, and
    // with no project the form is compact.
    if (m_VerboseOverride >= 0)
        return m_VerboseOverride;
    return m_pRoot != nullptr && m_pRoot->GetFileForm() == TavFileForm::verbose ? 1 : 0;
}

const TavProjectDirectories* CArchiveBuffer::GetProjectDirectories()
{
    // The flag is separate from the optional, so a lookup that found nothing is remembered too and
    // not repeated. The returned pointer refers to a member and must not outlive the buffer.
    if (!m_DirectoriesAsked) {
        m_Directories = TavGetProjectDirectories(m_pRoot);
        m_DirectoriesAsked = true;
    }
    return m_Directories ? &*m_Directories : nullptr;
}

void CArchiveBuffer::ProgressDescend(int count, const char* text)
{
    assert(count >= 0);
    // A quiet buffer leaves before the reporter is created, so the matching ProgressAscend finds
    // no reporter and does nothing either.
    if (m_Quiet)
        return;
    if (!m_pProgress)
        m_pProgress = std::make_unique<CProgress>(IsStoring() ? "Storing..." : "Loading...");
    m_pProgress->Descend(count, text);
}

void CArchiveBuffer::ProgressAscend()
{
    if (m_pProgress)
        m_pProgress->Ascend();
}

void CArchiveBuffer::ReportReadError(const std::string& message)
{
    TavMessageBox(message, TavButtons::Ok, TavIcon::Error);
}

// ---------------------------------------------------------------- reading

int CArchiveBuffer::ReadArchiveVersion(int current)
{
    // Free text is kept just for this one scan, and has to be fetched before keeping is switched
    // off again.
    KeepFreeText(true);
    int version = ScanForInt();
    // "...comment lines...\nArchiveVersion = <31>" or "...comment lines...\n<31> ".
    m_ReadHeader = FreeTextBeforeToken();
    KeepFreeText(false);
    // Blanks are skipped only to find the '='. For "note\nArchiveVersion = <31>" the last other
    // character is '=', so the form is verbose and the header is cut after the line feed, leaving
    // "note\n". Without a line feed before the name, the header becomes empty.
    const size_t last = m_ReadHeader.find_last_not_of(" \t");
    m_ReadForm = TavFileForm::compact;
    if (last != std::string::npos && m_ReadHeader[last] == '=') {
        m_ReadForm = TavFileForm::verbose;
        const size_t lineEnd = m_ReadHeader.find_last_of('\n', last);
        m_ReadHeader.resize(lineEnd == std::string::npos ? 0 : lineEnd + 1);
    }
    if (version > current) {
        TavAnswer answer = TavMessageBox(
            TavFormat("This file has a higher version number (%d) than understood by this program (%d).\n"
                      " Do you want try loading it anyway?",
                      version, current),
            TavButtons::YesNo, TavIcon::Question, "Rizuzida", TavAnswer::No);
        // Declining returns -1 and stores it as the version, so callers must test for it before
        // reading on. The form and header are already set by then.
        if (answer != TavAnswer::Yes) {
            m_ArchiveVersion = -1;
            return -1;
        }
    }
    m_ArchiveVersion = version;
    return version;
}

std::optional<std::string> CArchiveBuffer::ReadTrailer()
{
    std::string text;
    // The length is tested before each append, so a text of exactly maxKeptText characters is
    // still returned, and one more gives nullopt. After nullopt the input has been consumed up to
    // the offending character.
    for (int c = GetChar(); c != 0; c = GetChar()) {
        if (c == '<' || c == '(' || c == '[' || c == '{' || text.size() >= maxKeptText)
            return std::nullopt;
        text += static_cast<char>(c);
    }
    return text;
}

enumOK CArchiveBuffer::ScanResourceID(unsigned& id, std::string& idName, int ask)
{
    if (m_pRoot == nullptr)
        return TAV_FAILURE;
    ScanArchiveString(idName);
    id = m_pRoot->RetrieveResourceID(idName);
    // An empty name counts as success, the counterpart of the empty value WriteResourceID writes
    // for an ID without a name.
    if (id != 0 || idName.empty())
        return TAV_SUCCESS;
    TavAppendMessage(TavFormat("   Warning: file uses unknown resource ID '%s'\n", idName.c_str()));
    if (!ask)
        return TAV_FAILURE;
    TavAnswer answer =
        TavMessageBox(TavFormat("Danger: file uses unknown resource ID '%s'. %c%cDo you want to continue?\n",
                                idName.c_str(), '\r', '\n'),
                      TavButtons::YesNo, TavIcon::Warning, "Rizuzida", TavAnswer::No);
    // Yes returns success although id is still 0, so a caller that asks must be ready for a zero
    // ID with a non-empty name.
    return answer == TavAnswer::Yes ? TAV_SUCCESS : TAV_FAILURE;
}

// ---------------------------------------------------------------- writing

char CArchiveBuffer::OpeningFor(const std::string& value)
{
    // The order of the pairs is the order of preference, and just the closing characters matter:
    // "a<b" still fits '<', while "a>b]" gets '('.
    static constexpr char kPairs[][2] = {{'<', '>'}, {'[', ']'}, {'(', ')'}, {'{', '}'}};
    for (const auto& pair : kPairs)
        if (value.find(pair[1]) == std::string::npos)
            return pair[0];
    return 0;
}

std::string CArchiveBuffer::Bracketed(const std::string& value)
{
    std::string text;
    text.reserve(value.size() + 2);
    AppendBracketed(text, value);
    return text;
}

void CArchiveBuffer::AppendBracketed(std::string& out, std::string_view value)
{
    // Most values hold no '>', so the string copy that OpeningFor needs is made just for those
    // that do. The value must already be checked, since a 0 from OpeningFor has no handling here.
    char open = '<';
    if (value.find('>') != std::string_view::npos)
        open = OpeningFor(std::string(value));
    out += open;
    out += value;
    out += open == '<' ? '>' : open == '[' ? ']' : open == '(' ? ')' : '}';
}

bool CArchiveBuffer::IsPlainToken(std::string_view value)
{
    // False does not mean unwritable: a value with '>' may fit another bracket kind. Callers
    // therefore go on to CheckTokenValue, which decides.
    return value.size() <= static_cast<size_t>(maxTokenLength) && value.find('>') == std::string_view::npos &&
           value.find('\0') == std::string_view::npos;
}

std::string CArchiveBuffer::TokenValueProblem(const std::string& value)
{
    if (OpeningFor(value) == 0)
        return "contains the closing character of every bracket ('>', ']', ')' and '}')";
    if (value.find('\0') != std::string::npos)
        return "contains a zero byte";
    if (value.size() > static_cast<size_t>(maxTokenLength))
        return TavFormat("is %zu characters long (at most %d fit)", value.size(), maxTokenLength);
    return std::string();
}

void CArchiveBuffer::CheckTokenValue(const std::string& value, const char* field)
{
    std::string problem = TokenValueProblem(value);
    if (!problem.empty())
        throw CArchiveWriteException(field != nullptr ? field : "", value, problem);
}

void CArchiveBuffer::CheckFreeText(const std::string& text, const char* field)
{
    // An opening character outside a value would be read back as the start of a token.
    size_t at = text.find_first_of("(<[{");
    if (at != std::string::npos)
        throw CArchiveWriteException(field != nullptr ? field : "", text,
                                     TavFormat("contains the character '%c' outside a value", text[at]));
    if (text.find('\0') != std::string::npos)
        throw CArchiveWriteException(field != nullptr ? field : "", text, "contains a zero byte");
}

void CArchiveBuffer::Write(std::string_view text)
{
    assert(m_pArchive != nullptr);
    // The assert vanishes in builds with NDEBUG, where this exception takes over.
    if (m_pArchive == nullptr)
        throw CArchiveException(CArchiveException::generic);
    m_pArchive->WriteString(text);
}

void CArchiveBuffer::WriteBracketed(std::string_view value, std::string_view suffix)
{
    // Short values go out as one piece; the archive gathers the pieces.
    char line[maxTokenLength + 16];
    // The 2 is for the brackets. Testing the total first guarantees that the copies below stay
    // inside the array; a longer suffix or a value with '>' takes the string path.
    if (value.size() + suffix.size() + 2 <= sizeof line && IsPlainToken(value)) {
        char* p = line;
        *p++ = '<';
        // An empty view may hold a null pointer, which must not be passed to memcpy even with
        // length zero.
        if (!value.empty())
            std::memcpy(p, value.data(), value.size());
        p += value.size();
        *p++ = '>';
        if (!suffix.empty())
            std::memcpy(p, suffix.data(), suffix.size());
        p += suffix.size();
        Write(std::string_view(line, static_cast<size_t>(p - line)));
        return;
    }
    std::string text;
    AppendBracketed(text, value);
    text += suffix;
    Write(text);
}

void CArchiveBuffer::WriteString(const char* text)
{
    // Raw text the callers put around tokens (line feeds, blanks, the comment
    // block) is written as given.
    Write(text != nullptr ? std::string_view(text) : std::string_view());
}

void CArchiveBuffer::WriteString(const char* format, const char* arg)
{
    // The format is printf style and must consume exactly one string; the one-argument overload
    // does not interpret '%'.
    Write(TavFormat(format, arg != nullptr ? arg : ""));
}

void CArchiveBuffer::WriteString(const char* format, int arg)
{
    Write(TavFormat(format, arg));
}

// Writes the value and a blank in either form; the field name appears in an error message, never
// in the file.
void CArchiveBuffer::WriteToken(const char* text, const char* field)
{
    std::string_view value = text != nullptr ? std::string_view(text) : std::string_view();
    if (!IsPlainToken(value))
        CheckTokenValue(std::string(value), field);
    WriteBracketed(value, " ");
}

void CArchiveBuffer::Indent(int count)
{
    static constexpr char blanks[] = "                                                                ";
    constexpr int chunk = static_cast<int>(sizeof blanks) - 1;
    // Long indents go out in pieces of at most the blank string's length; a count of zero or less
    // writes nothing.
    for (; count > 0; count -= chunk)
        Write(std::string_view(blanks, static_cast<size_t>(count < chunk ? count : chunk)));
}

void CArchiveBuffer::WriteNamed(const char* name, int indent, std::string_view value)
{
    // The name stands outside the brackets, so it must pass the free text rule.
    CheckFreeText(name, name);
    if (IsVerbose())
        Indent(indent);
    std::string line = name;
    line += " = ";
    AppendBracketed(line, value);
    line += '\n';
    Write(line);
}

void CArchiveBuffer::WriteToken(const char* value, const char* name, int indent)
{
    std::string_view text = value != nullptr ? std::string_view(value) : std::string_view();
    if (!IsPlainToken(text))
        CheckTokenValue(std::string(text), name);
    if (name != nullptr && IsVerbose()) {
        WriteNamed(name, indent, text);
        return;
    }
    if (IsVerbose())
        Indent(indent);
    // No separator follows here, unlike WriteInt and WriteDouble, which add a blank.
    WriteBracketed(text, {});
}

void CArchiveBuffer::WriteInt(int value, const char* name, int indent)
{
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::string_view text(digits, static_cast<size_t>(end - digits));
    if (name != nullptr && IsVerbose()) {
        WriteNamed(name, indent, text);
        return;
    }
    if (IsVerbose())
        Indent(indent);
    WriteBracketed(text, " ");
}

void CArchiveBuffer::WriteDouble(double value, const char* name, int indent)
{
    // Six decimals are kept, so 0.1234567 is stored as 0.123457. A huge value such as 1e300 prints
    // over 300 characters and is refused by the check below.
    std::string text = TavFormat("%lf", value);
    CheckTokenValue(text, name);  // "inf" and "nan" fit; this only guards the length
    if (name != nullptr && IsVerbose()) {
        WriteNamed(name, indent, text);
        return;
    }
    if (IsVerbose())
        Indent(indent);
    WriteBracketed(text, " ");
}

enumOK CArchiveBuffer::WriteArchiveVersion(int version)
{
    // Gives "ArchiveVersion = <31>" in verbose form and "<31> " in compact form, the difference
    // ReadArchiveVersion tells the forms by.
    WriteInt(version, "ArchiveVersion", 0);
    m_ArchiveVersion = version;
    return TAV_SUCCESS;
}

void CArchiveBuffer::WriteSerializationID(int begin, unsigned id)
{
    assert(id != 0);
    // For ID 7 the marks are "<@+7>" at the start and "<@-7>" at the end. The last byte is held
    // back from to_chars for the closing bracket.
    char mark[24] = {'<', '@', begin ? '+' : '-'};
    char* end = std::to_chars(mark + 3, mark + sizeof mark - 1, id).ptr;
    *end++ = '>';
    Write(std::string_view(mark, static_cast<size_t>(end - mark)));
}

namespace {

// Past this many numbers the written ones are kept in a set, not in bits.
constexpr unsigned maxNumberBits = 1u << 24;

}  // namespace

void CArchiveBuffer::BeginRecordNumbers(unsigned highest)
{
    // A highest number above the limit is dropped and numbering starts from 1; TakeNumber still
    // skips numbers already written.
    m_LastNumber = highest <= static_cast<unsigned>(maxRecordNumber) ? highest : 0;
    m_WrittenNumbers.clear();
    m_NumbersInSet = m_LastNumber >= maxNumberBits;
    // One bit per number from 0 to highest: 130 needs 130 / 64 + 1 = 3 words.
    m_WrittenBits.assign(m_NumbersInSet ? 0 : m_LastNumber / 64 + 1, 0);
}

bool CArchiveBuffer::TakeNumber(unsigned number)
{
    // Runs at most once per save, since the flag stays set until BeginRecordNumbers. Numbers
    // already taken must move over, or they could be given out twice; bit 3 of word 2 becomes 131.
    if (!m_NumbersInSet && number >= maxNumberBits) {
        // A fresh number past the bits: the set takes over.
        for (size_t word = 0; word < m_WrittenBits.size(); ++word)
            for (unsigned bit = 0; bit < 64; ++bit)
                if (m_WrittenBits[word] >> bit & 1u)
                    m_WrittenNumbers.insert(static_cast<unsigned>(word * 64 + bit));
        m_WrittenBits.clear();
        m_NumbersInSet = true;
    }
    if (m_NumbersInSet)
        return m_WrittenNumbers.insert(number).second;
    const size_t word = number / 64;
    // Grows by half beyond the need, so rising numbers do not resize at every word: word 10 gives
    // 16 words.
    if (word >= m_WrittenBits.size())
        m_WrittenBits.resize(word + 1 + word / 2, 0);
    const uint64_t bit = uint64_t{1} << (number % 64);
    if (m_WrittenBits[word] & bit)
        return false;
    m_WrittenBits[word] |= bit;
    return true;
}

unsigned CArchiveBuffer::RecordNumber(unsigned kept)
{
    constexpr unsigned largest = static_cast<unsigned>(maxRecordNumber);
    // Zero means the record has no number yet. TakeNumber comes last because it marks the number
    // as a side effect.
    if (kept != 0 && kept <= largest && TakeNumber(kept))
        return kept;
    // With highest 9, two records that both keep 4 get 4 and 10, and the next new one gets 11. At
    // the limit the search wraps to 1, never 0, and passes over numbers already taken.
    unsigned number = m_LastNumber;
    do
        number = number >= largest ? 1 : number + 1;
    while (!TakeNumber(number));
    m_LastNumber = number;
    return number;
}

enumOK CArchiveBuffer::WriteResourceID(unsigned id, const char* name)
{
    // An ID nobody holds writes the empty value: it reads back as "no ID".
    std::string idName;
    // Without a project the name stays empty as well, so the empty value is written.
    if (m_pRoot != nullptr)
        if (const char* found = m_pRoot->RetrieveResourceName(id))
            idName = found;
    WriteToken(idName.c_str(), name, 8);
    return TAV_SUCCESS;
}
