// The compress route: an archive copied entry by entry into a new, sorted and
// compacted archive, compressed or expanded as the options say.
#include "ArchView/ArchiveMaintenance.h"

#include "ArchView/ArchViewInternal.h"
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchiveFormat.h"
#include "Extprog/LinkHeader.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFileHandle.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavSafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>


namespace fs = std::filesystem;
using namespace archview;

enumOK CArchiveSet::CompressTo(int index, const std::string& outputDirectory, const std::string& outputFilename)
{
    if (!Usable(index))
        return TAV_FAILURE;
    const std::string input = m_pRoot->GetCompleteArchiveName(index);
    if (input.empty())
        return TAV_FAILURE;
    const bool preset = outputDirectory == m_pRoot->m_TargetDir && outputFilename == m_pRoot->GetArchiveName(index);
    std::string output = HasSeparator(outputFilename) ? outputFilename : outputDirectory + outputFilename;
    // An output that is the input itself (by any spelling or link) is
    // compressed in place: opening it for writing would empty the input
    // before it is read.
    const bool inPlace = preset || SameFile(output, input);
    if (inPlace)
        output = input;
    const std::string damaged = DamagedArchiveMessage(input);
    if (!damaged.empty()) {
        ReportError(damaged + "\n");
        return TAV_FAILURE;
    }

    CDObDocument* doc = m_pRoot->GetDocument();
    if (doc != nullptr)
        doc->CloseDiskArchives();
    TavSetMessage("Compressing...\n");
    std::unique_ptr<CTavProgressWindow> progress = TavGetUserInterface().CreateProgressWindow("Working...");

    enumOK result = TAV_FAILURE;
    uint32_t inputTotal = 0;
    uint64_t outputTotal = 0;
    struct stat inputStat {};
    // Both routes write a temporary file beside the output (or its link's
    // target) under a unique name and rename it over the output only when
    // complete: a failure leaves the input and any other output as they were.
    // In place, "CLEANWAD.TMP" is the prefix.
    CTavSafeFile safeOut(output, inPlace ? std::string("CLEANWAD.TMP.") : std::string());
    // Killed compressions and links of this archive leave their temporary
    // files behind; those of processes that still run stay.
    safeOut.RemoveDeadTemporaries();
    CTavSafeFile(input).RemoveDeadTemporaries();
    [&]() {
        CTavFile in{std::fopen(input.c_str(), "rb")};
        if (in.Get() == nullptr) {
            ReportError(TavFormat("Could not open input file '%s': %s\n", input.c_str(), ErrnoText().c_str()));
            return;
        }
        std::string openError;
        std::FILE* out = safeOut.Open(&openError) ? safeOut.File() : nullptr;
        if (out == nullptr) {
            ReportError(TavFormat("Could not open output file '%s': %s\n", output.c_str(), openError.c_str()));
            return;
        }
        const uint64_t inputSize = ::fstat(fileno(in.Get()), &inputStat) == 0 ? uint64_t(inputStat.st_size) : 0;
        uint8_t raw[QEL_DISKARCHIVE_HEADER_SIZE];
        errno = 0;
        if (std::fread(raw, 1, sizeof raw, in.Get()) != sizeof raw) {
            ReportError(TavFormat("Error reading header of '%s': %s\n", input.c_str(),
                                  errno != 0 ? ErrnoText().c_str() : "file too short"));
            return;
        }
        QelDiskArchiveHeader inputHeader;
        QelDecodeDiskArchiveHeader(raw, inputHeader);
        const uint32_t entryCount = inputHeader.m_DirEntryCount;
        const uint32_t dirOffset = inputHeader.m_DirOffset;
        const uint16_t version = inputHeader.m_Version;
        const uint32_t totalSize = inputHeader.m_TotalSize;
        const uint32_t startupID = inputHeader.m_StartupResourceID;
        inputTotal = totalSize;
        const QelDiskArchiveHeaderCheck check = QelCheckDiskArchiveHeader(inputHeader);
        if (check == QelDiskArchiveHeaderCheck::NotAnArchive) {
            ReportError(TavFormat("Input file '%s' is not a disk archive\n", input.c_str()));
            return;
        }
        if (check == QelDiskArchiveHeaderCheck::WrongVersion) {
            ReportError(TavFormat("Input file '%s' has wrong version: %d instead of %d\n", input.c_str(), int(version),
                                  int(QEL_DISKARCHIVE_HEADER_VERSION)));
            return;
        }
        if (totalSize < dirOffset) {
            ReportError(TavFormat("Input file '%s' invalid DirOffset or TotalSize members: %d versus %d\n",
                                  input.c_str(), int(dirOffset), int(totalSize)));
            return;
        }
        // The count comes from the file: it is believed only as far as the
        // file really holds entries.
        std::vector<QelDiskArchiveDirEntry> dir;
        if (entryCount > 0) {
            if (uint64_t(dirOffset) + uint64_t(entryCount) * QEL_DISKARCHIVE_DIRENTRY_SIZE > inputSize) {
                ReportError(TavFormat("Error reading directory of '%s': %s\n", input.c_str(), "file too short"));
                return;
            }
            try {
                dir.resize(entryCount);
            } catch (std::bad_alloc&) {
                ReportError(TavFormat("Out of memory while creating directory of '%s'\n", input.c_str()));
                return;
            }
            if (std::fseek(in.Get(), long(dirOffset), SEEK_SET) != 0) {
                ReportError(TavFormat("cannot seek to directory of '%s': %s\n", input.c_str(), ErrnoText().c_str()));
                return;
            }
            std::vector<uint8_t> bytes(size_t(entryCount) * QEL_DISKARCHIVE_DIRENTRY_SIZE);
            errno = 0;
            if (std::fread(bytes.data(), 1, bytes.size(), in.Get()) != bytes.size()) {
                ReportError(TavFormat("Error reading directory of '%s': %s\n", input.c_str(), ErrnoText().c_str()));
                return;
            }
            for (uint32_t i = 0; i < entryCount; ++i)
                dir[i] = QelDecodeDirEntry(&bytes[i * QEL_DISKARCHIVE_DIRENTRY_SIZE]);
        }
        TavAppendMessage(TavFormat("Read directory of '%s': %d entries\n", input.c_str(), int(entryCount)));

        uint8_t header[QEL_DISKARCHIVE_HEADER_SIZE] = {};
        errno = 0;
        if (std::fwrite(header, 1, sizeof header, out) != sizeof header) {
            ReportError(TavFormat("Error writing header of '%s': %s\n", output.c_str(), ErrnoText().c_str()));
            return;
        }
        std::vector<QelDiskArchiveDirEntry> copied;
        try {
            copied.reserve(dir.size());
        } catch (std::bad_alloc&) {
            ReportError(TavFormat("Out of memory when creating directory of '%s'\n", output.c_str()));
            return;
        }
        // The engine finds entries by binary search: the output's directory is
        // sorted by ID whatever the input's order. An ID held twice is
        // ambiguous (which of the two the engine reads depends on the order),
        // so such an archive is refused and stays as it is.
        std::vector<uint32_t> order(dir.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&dir](uint32_t a, uint32_t b) { return dir[a].m_ID < dir[b].m_ID; });
        if (!std::is_sorted(order.begin(), order.end()))
            TavAppendMessage(TavFormat("Directory of '%s' is not sorted by ID: the entries are written sorted\n",
                                       input.c_str()));
        for (size_t k = 1; k < order.size(); ++k) {
            if (dir[order[k]].m_ID == dir[order[k - 1]].m_ID && dir[order[k]].m_ID != 0) {
                ReportError(TavFormat("Directory of '%s' holds ID %d twice (entries %d and %d): not compressed\n",
                                      input.c_str(), int(dir[order[k]].m_ID), int(order[k - 1]), int(order[k])));
                return;
            }
        }
        uint64_t position = QEL_DISKARCHIVE_HEADER_SIZE;
        std::vector<uint8_t> block;
        for (uint32_t k = 0; k < entryCount; ++k) {
            progress->SetPosition(int(uint64_t(k) * 100 / entryCount));
            TavProcessMessages();
            if (progress->IsCancelPressed())
                return;
            const uint32_t i = order[k];
            const QelDiskArchiveDirEntry& e = dir[i];
            if (e.m_ID == 0) {
                TavAppendMessage(TavFormat("Entry %d has ID 0, which no resource has: left out\n", int(i)));
                continue;
            }
            // An entry that cannot be read stops the compression: the archive
            // stays as it is rather than losing the entry (wad salvage copies
            // what can be read).
            if (uint64_t(e.m_Offset) + e.m_Length > inputSize || e.m_Length == 0) {
                ReportError(
                    TavFormat("Error reading block %d of '%s': %s\n", int(i), input.c_str(), "block outside the file"));
                return;
            }
            if (std::fseek(in.Get(), long(e.m_Offset), SEEK_SET) != 0) {
                ReportError(
                    TavFormat("cannot seek to block %d of '%s': %s\n", int(i), input.c_str(), ErrnoText().c_str()));
                return;
            }
            block.resize(e.m_Length);
            errno = 0;
            if (std::fread(block.data(), 1, block.size(), in.Get()) != block.size()) {
                ReportError(
                    TavFormat("Error reading block %d of '%s': %s\n", int(i), input.c_str(), ErrnoText().c_str()));
                return;
            }
            errno = 0;
            if (position + block.size() > UINT32_MAX ||
                std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
                ReportError(
                    TavFormat("Error writing block %d of '%s': %s\n", int(i), output.c_str(), ErrnoText().c_str()));
                return;
            }
            copied.push_back({e.m_ID, uint32_t(position), e.m_Length});
            position += block.size();
        }
        std::vector<uint8_t> dirBytes(copied.size() * QEL_DISKARCHIVE_DIRENTRY_SIZE);
        for (size_t i = 0; i < copied.size(); ++i)
            QelEncodeDirEntry(copied[i], &dirBytes[i * QEL_DISKARCHIVE_DIRENTRY_SIZE]);
        errno = 0;
        if (!dirBytes.empty() && std::fwrite(dirBytes.data(), 1, dirBytes.size(), out) != dirBytes.size()) {
            ReportError(TavFormat("Error writing directory of '%s': %s\n", output.c_str(), ErrnoText().c_str()));
            return;
        }
        outputTotal = position + dirBytes.size();
        QelDiskArchiveHeader outputHeader;
        outputHeader.m_DirEntryCount = uint32_t(copied.size());
        // An archive without entries has no directory: the reader wants its
        // offset 0 when there are no slots.
        outputHeader.m_DirOffset = copied.empty() ? 0 : uint32_t(position);
        outputHeader.m_DirSlots = uint32_t(copied.size());
        outputHeader.m_TotalSize = uint32_t(outputTotal);
        outputHeader.m_StartupResourceID = startupID;
        QelEncodeDiskArchiveHeader(outputHeader, header);
        if (std::fseek(out, 0, SEEK_SET) != 0) {
            ReportError(TavFormat("cannot seek to header of '%s': %s\n", output.c_str(), ErrnoText().c_str()));
            return;
        }
        errno = 0;
        if (std::fwrite(header, 1, sizeof header, out) != sizeof header || std::fflush(out) != 0) {
            ReportError(TavFormat("Error writing header of '%s': %s\n", output.c_str(), ErrnoText().c_str()));
            return;
        }
        // The same entries as before: in place, the archive keeps its time,
        // which the incremental linker compares binaries with. Nothing is
        // written after this.
        if (inPlace) {
            const timespec times[2] = {inputStat.st_atim, inputStat.st_mtim};
            ::futimens(fileno(out), times);
        }
        // The compressed file replaces the output in one step: a crash leaves
        // one of the two whole, never neither.
        std::string error;
        if (!safeOut.Commit(&error)) {
            ReportError(TavFormat("Error writing header of '%s': %s\n", output.c_str(), error.c_str()));
            return;
        }
        TavAppendMessage(TavFormat("\nInput:  %3.3lf MB, output: %3.3lf MB (%.1lfkB removed)\n",
                                   double(inputTotal) / 1000000.0, double(outputTotal) / 1000000.0,
                                   (double(inputTotal) - double(outputTotal)) / 1000.0));
        result = TAV_SUCCESS;
    }();

    if (result != TAV_SUCCESS)
        safeOut.Discard();
    progress.reset();
    if (doc != nullptr)
        doc->ReopenDiskArchives();
    return result;
}
