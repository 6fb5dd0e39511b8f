/*
 * Moves bytes between a caller and a C file, a view of memory or a string. Stored file bytes
 * gather in m_Pending and go out in Flush or the destructor, so the FILE must stay open until the
 * archive is gone; the archive does not close it.
 */
#include "TavArchive.h"

#include "TavArchiveException.h"

#include <cerrno>
#include <cstring>

CTavArchive::CTavArchive(std::FILE* file, Mode mode) : m_Mode(mode), m_pFile(file) {}

CTavArchive::CTavArchive(std::string_view bytes) : m_Mode(load), m_Input(bytes) {}

CTavArchive::CTavArchive(std::string* output) : m_Mode(store), m_pOutput(output) {}

namespace {

constexpr size_t writeBlockSize = 64 * 1024;

}  // namespace

CTavArchive::~CTavArchive()
{
    // Nothing is reported from here; a caller that must know of a failed write calls Flush first.
    if (m_pFile != nullptr && !m_Pending.empty())
        std::fwrite(m_Pending.data(), 1, m_Pending.size(), m_pFile);
}

void CTavArchive::Flush()
{
    if (m_pFile == nullptr || m_Pending.empty())
        return;
    errno = 0;
    size_t written = std::fwrite(m_Pending.data(), 1, m_Pending.size(), m_pFile);
    bool complete = written == m_Pending.size();
    // Emptied before the throw, or the destructor would write the same bytes again.
    m_Pending.clear();
    if (!complete) {
        CArchiveException failure(CArchiveException::generic);
        failure.m_osError = errno != 0 ? errno : EIO;
        throw failure;
    }
}

size_t CTavArchive::Read(void* buffer, size_t count)
{
    if (!IsLoading() || count == 0)
        return 0;
    if (m_pFile != nullptr)
        return std::fread(buffer, 1, count, m_pFile);
    size_t available = m_Input.size() - m_InputPos;
    size_t n = count < available ? count : available;
    std::memcpy(buffer, m_Input.data() + m_InputPos, n);
    m_InputPos += n;
    return n;
}

void CTavArchive::Write(const void* buffer, size_t count)
{
    if (!IsStoring())
        throw CArchiveException(CArchiveException::readOnly);
    if (count == 0)
        return;
    if (m_pOutput != nullptr) {
        m_pOutput->append(static_cast<const char*>(buffer), count);
        return;
    }
    if (m_pFile == nullptr)
        throw CArchiveException(CArchiveException::generic);
    m_Pending.append(static_cast<const char*>(buffer), count);
    // With 65000 bytes pending, 1000 more make 66000, past 65536, and all of them go out together.
    if (m_Pending.size() >= writeBlockSize)
        Flush();
}
