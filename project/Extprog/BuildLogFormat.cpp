/*
 * Turns build records into length-framed, checked bytes and back. PackBuildRecord and ReadBody
 * mirror each other field by field, so a change of layout has to be made in both and in FIXED.
 * BuildLogHash closes the circle: packing hashes the length and the body and puts the result
 * behind them, and UnpackBuildLog recomputes it before the body is parsed. No files are touched
 * here, and no state is kept between calls.
 */
#include "Extprog/BuildLogFormat.h"

#include "TavEndian.h"

#include <cstring>

namespace {

// Each step can be undone (a xor with its own right shift, a multiplication by an odd number), so
// different inputs never give the same output. Other shifts or factors would change the hashes,
// and logs already on disk would fail their checks.
uint64_t Mix(uint64_t v)
{
    v ^= v >> 31;
    v *= 0x7fb5d329728ea185ull;
    v ^= v >> 27;
    v *= 0x81dadef4bc2dd44dull;
    v ^= v >> 33;
    return v;
}

// Fixed-size fields in front of the output's name.
constexpr size_t FIXED = 8 + 4 + 8 + 8 + 8 + 1;

// The length is cut to 16 bits, so a name must be held to MAX_NAME before it gets here;
// PackBuildRecord sees to that.
void PutName(std::string& out, std::string_view name)
{
    uint8_t length[2];
    TavPutLE16(length, static_cast<uint16_t>(name.size()));
    out.append(reinterpret_cast<const char*>(length), 2);
    out.append(name);
}

// Reads fields from a body, never past its end.
class CBodyReader {
public:
    explicit CBodyReader(std::string_view body) : m_Body(body) {}

    bool Take(size_t count, const uint8_t** at)
    {
        // Written as a subtraction because m_Used never passes the body's size, while m_Used +
        // count could wrap.
        if (m_Body.size() - m_Used < count)
            return false;
        *at = reinterpret_cast<const uint8_t*>(m_Body.data()) + m_Used;
        m_Used += count;
        return true;
    }
    bool Name(std::string_view* name, bool mayBeEmpty = false)
    {
        const uint8_t* length;
        if (!Take(2, &length))
            return false;
        const size_t size = TavGetLE16(length);
        const uint8_t* bytes = nullptr;
        if ((size == 0 && !mayBeEmpty) || size > BuildLogFormat::MAX_NAME || !Take(size, &bytes))
            return false;
        if (size == 0) {
            *name = std::string_view();
            return true;
        }
        *name = std::string_view(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    bool AtEnd() const { return m_Used == m_Body.size(); }
    size_t Left() const { return m_Body.size() - m_Used; }

private:
    std::string_view m_Body;
    size_t m_Used = 0;
};

bool ReadBody(std::string_view body, CBuildRecord* record)
{
    CBodyReader reader(body);
    const uint8_t* fixed;
    // The offsets below are sums of the field widths: size at 8 + 4 = 12, inode at 20, settings
    // hash at 28, flag at 36, the last of the 37 bytes.
    if (!reader.Take(FIXED, &fixed))
        return false;
    record->m_Binary.m_Seconds = static_cast<int64_t>(TavGetLE64(fixed));
    record->m_Binary.m_Nanoseconds = TavGetLE32(fixed + 8);
    record->m_Binary.m_Size = TavGetLE64(fixed + 12);
    record->m_Binary.m_Inode = TavGetLE64(fixed + 20);
    record->m_SettingsHash = TavGetLE64(fixed + 28);
    if (record->m_Binary.m_Nanoseconds >= 1000000000u || fixed[36] > 1)
        return false;
    record->m_HasDependencies = fixed[36] == 1;
    if (!reader.Name(&record->m_Output) || !reader.Name(&record->m_Source, true) ||
        !reader.Name(&record->m_Folder, true))
        return false;
    const uint8_t* count;
    if (!reader.Take(4, &count))
        return false;
    const uint32_t dependencies = TavGetLE32(count);
    // Each takes at least three bytes: a count beyond that is not believed.
    if (dependencies > reader.Left() / 3 || (dependencies > 0 && !record->m_HasDependencies))
        return false;
    // UnpackBuildLog passes the same record for the whole log, so the previous record's list has
    // to go first.
    record->m_Dependencies.clear();
    record->m_Dependencies.reserve(dependencies);
    for (uint32_t i = 0; i < dependencies; ++i) {
        std::string_view path;
        if (!reader.Name(&path))
            return false;
        record->m_Dependencies.push_back(path);
    }
    // Bytes left over behind the last dependency make the body unsound, even when its check
    // matched.
    return reader.AtEnd();
}

}  // namespace

// The length goes into the start value, then whole 8-byte words are mixed in, then the rest. Words
// are read as little-endian, so a log hashes alike on any machine.
uint64_t BuildLogHash(std::string_view bytes, uint64_t seed)
{
    uint64_t h = Mix(seed ^ (bytes.size() * 0x9e3779b97f4a7c15ull));
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t left = bytes.size();
    for (; left >= 8; p += 8, left -= 8)
        h = (h ^ Mix(TavGetLE64(p))) * 0x9fb21c651e98df25ull;
    // Of 11 bytes, one word is taken above and three are left: 01 02 03 give the tail 0x030201,
    // which is mixed as 0x030201 ^ 3 = 0x030202.
    uint64_t tail = 0;
    for (size_t i = 0; i < left; ++i)
        tail |= uint64_t(p[i]) << (8 * i);
    return Mix(h ^ Mix(tail ^ left));
}

uint64_t BuildSettingsHash(std::string_view settings)
{
    return BuildLogHash(settings, BuildLogFormat::SETTINGS_SEED);
}

std::string PackBuildRecord(const CBuildRecord& record)
{
    auto nameFits = [](std::string_view name) { return !name.empty() && name.size() <= BuildLogFormat::MAX_NAME; };
    // What ReadBody would reject must be refused here: a single such record in a log would end its
    // readable part and hide the records appended after it.
    if (!nameFits(record.m_Output) || record.m_Source.size() > BuildLogFormat::MAX_NAME ||
        record.m_Folder.size() > BuildLogFormat::MAX_NAME ||
        (!record.m_HasDependencies && !record.m_Dependencies.empty()))
        return std::string();
    std::string body;
    uint8_t fixed[FIXED];
    TavPutLE64(fixed, static_cast<uint64_t>(record.m_Binary.m_Seconds));
    TavPutLE32(fixed + 8, record.m_Binary.m_Nanoseconds);
    TavPutLE64(fixed + 12, record.m_Binary.m_Size);
    TavPutLE64(fixed + 20, record.m_Binary.m_Inode);
    TavPutLE64(fixed + 28, record.m_SettingsHash);
    fixed[36] = record.m_HasDependencies ? 1 : 0;
    body.append(reinterpret_cast<const char*>(fixed), FIXED);
    PutName(body, record.m_Output);
    PutName(body, record.m_Source);
    PutName(body, record.m_Folder);
    uint8_t count[4];
    TavPutLE32(count, static_cast<uint32_t>(record.m_Dependencies.size()));
    body.append(reinterpret_cast<const char*>(count), 4);
    for (std::string_view path : record.m_Dependencies) {
        // Testing the size in the loop stops the body from growing far past the limit; the test
        // after the loop catches the last name.
        if (!nameFits(path) || body.size() > BuildLogFormat::MAX_RECORD)
            return std::string();
        PutName(body, path);
    }
    if (body.size() > BuildLogFormat::MAX_RECORD || record.m_Binary.m_Nanoseconds >= 1000000000u)
        return std::string();
    // The length counts the body alone, but the check covers both. A one-letter output without
    // source, folder or dependencies has a body of 37 + 3 + 2 + 2 + 4 = 48 bytes and a record of 4
    // + 48 + 8 = 60.
    std::string out(4, '\0');
    TavPutLE32(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(body.size()));
    out += body;
    uint8_t check[8];
    TavPutLE64(check, BuildLogHash(out, BuildLogFormat::CHECK_SEED));
    out.append(reinterpret_cast<const char*>(check), 8);
    return out;
}

size_t UnpackBuildLog(std::string_view bytes, const std::function<void(const CBuildRecord&)>& each)
{
    const std::string_view magic = BuildLogFormat::MAGIC;
    if (bytes.size() < magic.size() || bytes.compare(0, magic.size(), magic) != 0)
        return 0;
    size_t at = magic.size();
    CBuildRecord record;
    while (bytes.size() - at >= 4) {
        const size_t length = TavGetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
        // The length is held to MAX_RECORD before it is added to, and the loop condition keeps the
        // subtraction from wrapping.
        if (length < FIXED || length > BuildLogFormat::MAX_RECORD || bytes.size() - at - 4 < length + 8)
            break;
        const std::string_view framed = bytes.substr(at, 4 + length);
        const uint64_t check = TavGetLE64(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 4 + length);
        if (check != BuildLogHash(framed, BuildLogFormat::CHECK_SEED) || !ReadBody(framed.substr(4), &record))
            break;
        // The views in the record point into `bytes`, and its list is refilled for the next
        // record, so a callee that keeps anything must copy it.
        each(record);
        at += 4 + length + 8;
    }
    // One sound 60-byte record followed by a torn one gives 8 + 60 = 68, the place where the sound
    // part ends.
    return at;
}
