/*
 * Keeps named text variables in 16 sorted buckets, picked by the low four bits of a name's first
 * character, and resolves tokens against them. Store sends a name ending in ']' to StoreElement
 * and passes the others to Find and SetEntryValue; GetString, GetValue and GetElement read through
 * Text, which brings a lagging value up to date. ParseIndex reaches GetString again through
 * GetInteger, so an index may itself be a variable or an array element. An insertion can move
 * entries in memory, so entry pointers must not be kept across one. Returned text lies in the
 * token, an entry or a ring of buffers.
 */
#include "VarList/QelVariableList.h"

#include "QelCommon/QelErrorChannel.h"
#include "TavFileHandle.h"
#include "TavFormat.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Also fits the longest 32-bit number, -2147483648 with its 11 characters, so Text can write a
// number without growing the buffer.
constexpr int FIRST_VALUE_LEN = 16;
constexpr int BUCKET_GROWTH = 8;
// Counts the raw characters of a line, blanks included; Load cuts a longer line here and skips its
// rest.
constexpr size_t MAX_LINE = 511;
// Variable files are lines of name=value; anything beyond this is not one.
constexpr off_t MAX_FILE_SIZE = off_t(16) << 20;

// Generations are unique over all lists, so that a list made where a deleted
// one lived never matches an entry pointer remembered from that one.
std::atomic<uint64_t> g_Generation{0};

// Looks at the first character alone, so 2nd and -x count as numeric too; a caller that needs a
// real number still has to run ReadInteger.
bool StartsNumeric(const char* text)
{
    return (text[0] >= '0' && text[0] <= '9') || text[0] == '-';
}

bool EndsWith(const char* text, char c)
{
    size_t length = std::strlen(text);
    return length > 0 && text[length - 1] == c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Buckets

QelVariableEntry* QelVariableBucket::Find(const char* name, bool create, bool* inserted)
{
    *inserted = false;
    // The search yields either the match or the place where the name must go to keep the strcmp
    // order, so it serves both lookup and insertion.
    auto it = std::lower_bound(m_Entries.begin(), m_Entries.end(), name,
                               [](const QelVariableEntry& e, const char* n) { return std::strcmp(e.Name.c_str(), n) < 0; });
    if (it != m_Entries.end() && std::strcmp(it->Name.c_str(), name) == 0)
        return &*it;
    if (!create)
        return nullptr;
    // The slot count steps through 0, 8, 16: a ninth entry finds 8 of 8 slots taken and raises the
    // count to 16.
    if (m_SlotCount == 0)
        m_SlotCount = BUCKET_GROWTH;
    if (static_cast<int>(m_Entries.size()) >= m_SlotCount)
        m_SlotCount += BUCKET_GROWTH;
    // The position is kept as an index because reserve may reallocate the vector, which would
    // leave the iterator dangling.
    size_t index = static_cast<size_t>(it - m_Entries.begin());
    m_Entries.reserve(static_cast<size_t>(m_SlotCount));
    QelVariableEntry entry;
    entry.Name = name;
    entry.Value = std::make_unique<char[]>(FIRST_VALUE_LEN + 1);  // zero-filled
    entry.ValueLen = FIRST_VALUE_LEN;
    it = m_Entries.insert(m_Entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    *inserted = true;
    return &*it;
}

bool QelVariableBucket::CheckOrder(int) const
{
    bool ok = true;
    for (size_t i = 1; i < m_Entries.size(); ++i) {
        // Equal neighbours fail as well, since a name may stand in a bucket only once. The scan
        // goes on after a failure, so one call reports each misplaced neighbour.
        if (std::strcmp(m_Entries[i - 1].Name.c_str(), m_Entries[i].Name.c_str()) >= 0) {
            QelReportErrorF("QelVariableBucket slot %d has Name %s and is not correctly sorted (previous string: %s)\n",
                            static_cast<int>(i), m_Entries[i].Name.c_str(), m_Entries[i - 1].Name.c_str());
            ok = false;
        }
    }
    return ok;
}

void QelVariableBucket::Clear()
{
    m_Entries.clear();
    m_Entries.shrink_to_fit();
    m_SlotCount = 0;
}

// ---------------------------------------------------------------------------
// The list

QelVariableList::QelVariableList()
{
    // Gives the slot total its starting value and draws a generation, so even a new, empty list
    // has a number of its own.
    Clear();
}

// The message target and the dump file are plain pointers that the list neither deletes nor
// closes; they must stay valid for as long as they are set.
QelVariableList::~QelVariableList() = default;

// Frees the entries, so text that points into one is gone afterwards, while text in the return
// buffers survives. The message target and dump file stay set.
void QelVariableList::Clear()
{
    for (auto& bucket : m_Buckets)
        bucket.Clear();
    m_EntryCount = 0;
    // Each bucket is counted with its first 8 slots before it has any, so an empty list shows 16 *
    // 8 = 128.
    m_SlotCount = BUCKET_COUNT * BUCKET_GROWTH;
    m_Generation = ++g_Generation;
}

void QelVariableList::Message(const std::string& text) const
{
    if (m_pTarget)
        m_pTarget->OutputMessage(text);
}

QelVariableEntry* QelVariableList::Find(const char* name, bool create)
{
    QelVariableBucket& bucket = m_Buckets[BucketOf(name)];
    int slotsBefore = bucket.GetSlotCount();
    bool inserted = false;
    QelVariableEntry* entry = bucket.Find(name, create, &inserted);
    if (inserted) {
        ++m_EntryCount;
        m_Generation = ++g_Generation;
        // A bucket's first step from 0 to 8 is already in the total. Only later steps add to it: 8
        // to 16 turns 128 into 136.
        if (slotsBefore > 0)
            m_SlotCount += bucket.GetSlotCount() - slotsBefore;
    }
    return entry;
}

// Writes into the entry although it is const, so calls that look read-only, such as WriteAsText
// and Dump, can change the buffer too.
const char* QelVariableList::Text(const QelVariableEntry& entry)
{
    if (entry.TextStale) {
        // Every buffer holds at least 16 characters, enough for any 32-bit number.
        char* text = entry.Value.get();
        *std::to_chars(text, text + entry.ValueLen, entry.IntValue).ptr = '\0';
        entry.TextStale = false;
    }
    return entry.Value.get();
}

void QelVariableList::SetEntryValue(QelVariableEntry& entry, const char* text, size_t length)
{
    // Both flags must drop with the old value: a TextStale left set would make the next Text call
    // write the old IntValue over the new text.
    entry.IntValid = false;
    entry.TextStale = false;
    // Buffers grow but do not shrink: 20 characters replace a 16-character buffer with one for 20,
    // and a later 5-character value stays in that one.
    if (length > static_cast<size_t>(entry.ValueLen)) {
        auto buffer = std::make_unique<char[]>(length + 1);
        std::memcpy(buffer.get(), text, length);
        buffer[length] = '\0';
        entry.Value = std::move(buffer);  // the old buffer goes after the copy: text may lie in it
        entry.ValueLen = static_cast<int>(length);
    } else {
        // memmove, because text may be a part of this same buffer.
        std::memmove(entry.Value.get(), text, length);
        entry.Value[length] = '\0';
    }
}

bool QelVariableList::ReadInteger(const char* text, int32_t* out)
{
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    // Unsigned arithmetic makes overflow wrap in a defined way: 4294967295 reads as -1. On a
    // failed parse the caller's number is left untouched.
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (*p != '\0')
        return false;
    *out = static_cast<int32_t>(negative ? 0u - value : value);
    return true;
}

const char* QelVariableList::ToReturnBuffer(const char* text, size_t length)
{
    // Copy first: text may lie in the buffer about to be reused.
    std::string copy(text, length);
    std::string& buffer = m_ReturnBuffers[m_NextReturnBuffer];
    m_NextReturnBuffer = (m_NextReturnBuffer + 1) % RETURN_BUFFERS;
    buffer.swap(copy);
    return buffer.c_str();
}

const char* QelVariableList::Unquote(const char* text)
{
    // Without its first and last character; a lone quote reads as empty.
    size_t length = std::strlen(text);
    return ToReturnBuffer(text + 1, length >= 2 ? length - 2 : 0);
}

bool QelVariableList::ParseIndex(const char* text, size_t length, int* index)
{
    // The copy ends the index text before the closing ']', which ReadInteger would otherwise
    // reject as a trailing character.
    std::string indexText(text, length);
    int32_t value = 0;
    if (StartsNumeric(indexText.c_str()) && ReadInteger(indexText.c_str(), &value)) {
        *index = value;
        return true;
    }
    // Passing false keeps a mistyped index name from being created as an empty variable and read
    // as 0.
    if (GetInteger(indexText.c_str(), &value, false) == TAV_SUCCESS) {
        *index = value;
        return true;
    }
    Message(TavFormat("illegal non-numeric array index '%s'", indexText.c_str()));
    *index = 1;
    return false;
}

const char* QelVariableList::GetString(const char* token, bool create)
{
    // Tokens are tried in a fixed order: number, quoted string, plain name, array reference. A
    // number therefore comes back as it is, without a lookup.
    if (StartsNumeric(token))
        return token;
    if (token[0] == '"')
        return Unquote(token);
    if (!EndsWith(token, ']')) {
        QelVariableEntry* entry = Find(token, create);
        // Without create, an unknown name stands for itself and is returned as text. With create,
        // Find adds it with an empty value, so the result is empty.
        if (!entry || !entry->Value)
            return token;
        const char* value = Text(*entry);
        if (value[0] == '"')
            return Unquote(value);
        // Points straight into the entry, so a later Store to that variable can change or free the
        // text; a caller that stores must copy first.
        return value;
    }
    const char* open = std::strchr(token, '[');
    if (!open) {
        Message("missing '[' in array reference");
        return "";
    }
    std::string name(token, static_cast<size_t>(open - token));
    int index = 1;
    // The token ends in ']', so at least that character follows the '[' and the length cannot drop
    // below zero. In a[b[2]] the first '[' splits off a, and b[2] is resolved as the index.
    ParseIndex(open + 1, std::strlen(open + 1) - 1, &index);
    return GetElement(name.c_str(), index);
}

enumOK QelVariableList::GetInteger(const char* token, int32_t* out, bool allowEmpty)
{
    // allowEmpty doubles as the create flag: an unknown name then becomes an empty variable and
    // reads as 0, whereas without it the name itself comes back and fails as a number.
    const char* s = GetString(token, allowEmpty);
    if (s[0] == '\0' && allowEmpty) {
        *out = 0;
        return TAV_SUCCESS;
    }
    if (!ReadInteger(s, out)) {
        Message(TavFormat("unknown variable name '%s'", token));
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

void QelVariableList::SetInteger(const char* name, int32_t value)
{
    char text[16];
    auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    // Going through Store lets the name be an array element such as a[2].
    Store(name, text);
}

enumOK QelVariableList::Store(const char* name, const char* text)
{
    if (EndsWith(name, ']'))
        return StoreElement(name, text);
    // Creates the variable on first use, so the result is not null here. The name is not checked;
    // callers that need that run CheckName first.
    QelVariableEntry* entry = Find(name, true);
    SetEntryValue(*entry, text, std::strlen(text));
    return TAV_SUCCESS;
}

bool QelVariableList::CheckName(const char* name)
{
    if (name[0] == '"') {
        Message("variable name cannot be a string");
        return false;
    }
    int32_t number;
    if (ReadInteger(name, &number)) {
        Message("variable name cannot be a number");
        return false;
    }
    return true;
}

enumOK QelVariableList::Assign(const char* name, const char* text)
{
    if (!CheckName(name))
        return TAV_FAILURE;
    if (text[0] == '"') {
        // The design returns 1 here although the text was stored, which fails the
        // statement; a quoted string is a plain assignment.
        Store(name, text);
        return TAV_SUCCESS;
    }
    // The star is part of the name looked up. The source must already exist, and its text is
    // copied unresolved, with quotes kept, unlike the GetString path below.
    if (text[0] == '*') {
        QelVariableEntry* source = Find(text, false);
        if (!source || !source->Value) {
            Message(TavFormat("right-hand value '%s' is not a number or string variable", text));
            return TAV_FAILURE;
        }
        std::string value = Text(*source);  // Store may move the entry
        return Store(name, value.c_str());
    }
    int32_t number;
    if (text[0] == '-' && ReadInteger(text, &number))
        return Store(name, text);
    // An unknown name on the right is created empty, and the target then becomes empty too. The
    // copy frees the value from the entry or return buffer it came from.
    std::string value = GetString(text, true);
    return Store(name, value.c_str());
}

int QelVariableList::StoreAsWritten(const char* name, const char* text)
{
    // The text is stored without resolving names or removing quotes. A refused name gives 0, the
    // same as unquoted text.
    if (!CheckName(name))
        return 0;
    Store(name, text);
    return text[0] == '"' ? 1 : 0;
}

const char* QelVariableList::GetValue(const char* name)
{
    // An unknown name is created and reads as empty, so the pointer is not null. The name is taken
    // whole, with no array lookup and no unquoting.
    return Text(*Find(name, true));
}

const char* QelVariableList::GetElement(const char* name, int index)
{
    if (index < 1) {
        Message("array index <1");
        return "";
    }
    QelVariableEntry* entry = Find(name, false);
    if (!entry || !entry->Value) {
        Message(TavFormat("undefined variable '%s' used as array", name));
        return "";
    }
    // Elements count from 1. For index 2 of 10|20|30, one step moves p to 20|30, and the next bar
    // ends the element, so 20 is copied out.
    const char* p = Text(*entry);
    for (int i = 1; i < index; ++i) {
        p = std::strchr(p, '|');
        if (!p) {
            Message("index out of range");
            return "";
        }
        ++p;
    }
    const char* end = std::strchr(p, '|');
    // The last element already ends with the value's own terminator, so it is returned in place
    // without a copy.
    if (!end)
        return p;
    return ToReturnBuffer(p, static_cast<size_t>(end - p));
}

enumOK QelVariableList::GetElementInteger(const char* name, int32_t* out, int index)
{
    if (!name || index < 1) {
        Message("array index <1");
        return TAV_FAILURE;
    }
    const char* element = GetElement(name, index);
    // An empty element fails here too, so after an index out of range two messages appear, one
    // from GetElement and this one.
    if (!ReadInteger(element, out)) {
        Message(TavFormat("non-numeric array value '%s'", element));
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

enumOK QelVariableList::StoreElement(const char* reference, const char* text)
{
    // Each failure sends its specific cause first and then this general message.
    auto fail = [this] {
        Message("array assignment failed");
        return TAV_FAILURE;
    };
    const char* open = std::strchr(reference, '[');
    if (!open || !EndsWith(reference, ']')) {
        Message("missing '[' in array reference");
        return fail();
    }
    std::string name(reference, static_cast<size_t>(open - reference));
    std::string value = text;  // text may lie in the buffer about to change
    int index = 1;
    if (!ParseIndex(open + 1, std::strlen(open + 1) - 1, &index))
        return fail();
    if (!CheckName(name.c_str()))
        return fail();
    if (index < 1) {
        Message("array index <1");
        return fail();
    }
    // An array must exist before its elements can be set, and an index past the last element is
    // refused, so this call does not append.
    QelVariableEntry* entry = Find(name.c_str(), false);
    if (!entry || !entry->Value) {
        Message(TavFormat("cannot assign to uninitialized array '%s'", name.c_str()));
        return fail();
    }
    std::string current = Text(*entry);
    size_t start = 0;
    for (int i = 1; i < index; ++i) {
        size_t bar = current.find('|', start);
        if (bar == std::string::npos) {
            Message("index out of range");
            return fail();
        }
        start = bar + 1;
    }
    // For index 2 of 10|20|30, start is 3 and end is 5, so just the 20 is replaced. A new value
    // containing '|' adds elements and shifts the later ones.
    size_t end = current.find('|', start);
    if (end == std::string::npos)
        end = current.size();
    current.replace(start, end - start, value);
    SetEntryValue(*entry, current.c_str(), current.size());
    return TAV_SUCCESS;
}

// ---------------------------------------------------------------------------
// Files and text

enumOK QelVariableList::Load(const char* fileName)
{
    // Opened without blocking, so that a named pipe is refused rather than
    // waited on; only a regular file of a sane size is read.
    CTavFd fd(::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        QelReportErrorF("Cannot load QelVariableList from %s: %s\n", fileName, std::strerror(errno));
        return TAV_FAILURE;
    }
    struct stat st;
    // fstat asks the open descriptor rather than the path, so the checks apply to the very file
    // that is read.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) {
        QelReportErrorF("Empty or invalid file %s\n", fileName);
        return TAV_FAILURE;
    }
    if (st.st_size > MAX_FILE_SIZE) {
        QelReportErrorF("File %s is too large for a variable list (%lld bytes, at most %lld)\n", fileName,
                        static_cast<long long>(st.st_size), static_cast<long long>(MAX_FILE_SIZE));
        return TAV_FAILURE;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    // read may deliver less than asked or be interrupted by a signal, so it repeats until the size
    // is reached. An early end, as when the file shrinks meanwhile, fails before any variable
    // changes.
    while (done < text.size()) {
        ssize_t got = ::read(fd.Get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            QelReportErrorF("Cannot read from file %s: %s\n", fileName,
                            got < 0 ? std::strerror(errno) : "unexpected end of file");
            return TAV_FAILURE;
        }
        done += static_cast<size_t>(got);
    }
    // Nothing is cleared first: loaded values replace those of the same name, and the other
    // variables stay.
    return Load(text.data(), text.size());
}

enumOK QelVariableList::Load(const char* text, size_t length)
{
    size_t pos = 0;
    std::string line;
    while (pos < length && text[pos] != '\0') {
        size_t end = pos;
        while (end < length && text[end] != '\n' && text[end] != '\0')
            ++end;
        // Blanks are dropped from the whole line, inside quotes too, so a = x y stores xy.
        size_t take = std::min(end - pos, MAX_LINE);
        line.clear();
        for (size_t i = pos; i < pos + take; ++i)
            if (text[i] != ' ' && text[i] != '\t')
                line += text[i];
        // Lines may end in CR LF; the CR goes too.
        if (!line.empty() && line.back() == '\r' && end < length && text[end] == '\n')
            line.pop_back();
        // Noted before pos moves on, because pos steps past a NUL and the loop would otherwise
        // read the text behind it.
        bool stop = end >= length || text[end] == '\0';
        pos = end + 1;
        // Blanks are already gone, so indented comment lines are recognised as well.
        if (line.empty() || line[0] == ';' || line.compare(0, 2, "//") == 0) {
            if (stop)
                break;
            continue;
        }
        size_t equals = line.find('=');
        // The first '=' splits, so a=b=c stores b=c in a. Lines without a name or a value are
        // skipped, and a= leaves an earlier value of a alone.
        if (equals != std::string::npos && equals > 0 && equals + 1 < line.size()) {
            std::string name = line.substr(0, equals);
            // A line such as a[2]=7 needs a defined beforehand; if it fails, loading goes on with
            // the next line.
            Store(name.c_str(), line.c_str() + equals + 1);
        }
        if (stop)
            break;
    }
    return TAV_SUCCESS;
}

std::string QelVariableList::WriteAsText(size_t* length) const
{
    std::string text;
    // The order is not alphabetical overall: p falls into bucket 0 and a into bucket 1, so p is
    // written first.
    for (const auto& bucket : m_Buckets)
        for (const auto& entry : bucket.Entries())
            if (!entry.Name.empty() && entry.Value) {
                text += entry.Name;
                text += " = ";
                text += Text(entry);
                text += '\n';
            }
    if (length)
        *length = text.size() + 1;
    return text;
}

void QelVariableList::Dump() const
{
    if (!m_pDumpFile)
        return;
    auto usage = [](int entries, int slots) { return slots > 0 ? 100.0 * entries / slots : 0.0; };
    std::string out = "Dump of QelVariableList ----------------------------\n";
    out += TavFormat("    Slots=%d, Entries=%d (-> usage %.1lf%%)\n", m_SlotCount, m_EntryCount,
                     usage(m_EntryCount, m_SlotCount));
    out += TavFormat("    %d VariableBuckets in QelVariableList\n", BUCKET_COUNT);
    for (int b = 0; b < BUCKET_COUNT; ++b) {
        const QelVariableBucket& bucket = m_Buckets[b];
        if (bucket.GetEntryCount() == 0)
            continue;
        out += TavFormat("    Dump of QelVariableBucket %d --------------------------\n", b);
        out += TavFormat("      Slots=%d, Entries=%d (-> usage %.1lf%%)\n", bucket.GetSlotCount(),
                         bucket.GetEntryCount(), usage(bucket.GetEntryCount(), bucket.GetSlotCount()));
        // The header line ends in a lone '%', which is no conversion; it is left out.
        out += TavFormat("      %4s %9s %6s %6s\n", "indx", "Name", "Value", "ValueLen");
        int i = 0;
        for (const auto& entry : bucket.Entries())
            out += TavFormat("      [%02d] %s = $%s (%d)\n", i++, entry.Name.c_str(),
                             entry.Value ? Text(entry) : "", entry.ValueLen);
    }
    out += "End of Dump of QelVariableList ---------------------\n";
    std::fputs(out.c_str(), m_pDumpFile);
}

bool QelVariableList::CheckOrder() const
{
    bool ok = true;
    // The bucket's check stands before && so that it runs, and reports, even after an earlier
    // bucket has failed.
    for (int b = 0; b < BUCKET_COUNT; ++b)
        ok = m_Buckets[b].CheckOrder(b) && ok;
    return ok;
}
