// The project text reader on arbitrary bytes: the first byte chooses what is
// read (a whole project, or tokens, marks and skips) and how the questions are
// answered; the rest is the file.
#include "Edits/SettingEdits.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Progress.h"
#include "TavResType.h"
#include "TavScriptedUi.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void RegisterTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    for (const char* name : {"Bitmap", "Script"}) {
        TavPluginInfo record{};
        record.m_pResTypeName = name;
        record.m_pFileClass = TAV_RUNTIME_CLASS(CDObFile);
        record.m_pInfoClass = TAV_RUNTIME_CLASS(CDObInfo);
        record.m_pFileExtension = name[0] == 'B' ? "bmp" : "bas";
        record.m_pFileFilter = "*.BMP;*.BAS";
        registry.Add(record, "fuzz.tav");
    }
}

void ReadTokens(CArchiveBuffer& ar, uint8_t mode)
{
    std::string value;
    for (int i = 0; i < 4096; ++i) {
        switch ((mode + i) % 6) {
        case 0: ar.ScanArchiveString(value); break;
        case 1: ar.ScanForInt(); break;
        case 2: ar.ScanForDouble(); break;
        case 3: ar.ReadSerializationID(i & 1); break;
        case 4: ar.SkipToSerializationID(1 + (i % 7)); break;
        case 5: ar.ReadArchiveVersion(31); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    RegisterTypes();
    CTavScriptedUi ui;
    uint8_t control = data[0];
    // Answer Yes to the questions (recover, load a newer file) or leave the safe No.
    if (control & 1)
        for (int i = 0; i < 64; ++i)
            ui.Answer(TavAnswer::Yes);
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CTavArchive archive(text);
    CArchiveBuffer ar(&archive);
    try {
        if (control & 2) {
            ReadTokens(ar, control >> 2);
        } else {
            CDObRoot* root = CDObRoot::LoadProjectFile(ar, nullptr);
            // What was read must write back without a fault.
            std::string out;
            bool stored = false;
            {
                CTavArchive store(&out);
                CArchiveBuffer writer(&store);
                try {
                    CDObRoot::StoreProjectFile(writer, *root);
                    stored = true;
                } catch (CArchiveException&) {
                }
            }
            delete root;
            // What was written reads back, and from then on an unchanged
            // project saves as the file it read but for the marks' numbers
            // (a damaged input may lose what its first load kept by chance,
            // but only once).
            if (stored) {
                auto resave = [](const std::string& text) {
                    std::string saved;
                    try {
                        CTavArchive in(text);
                        CArchiveBuffer reader(&in);
                        CDObRoot* reread = CDObRoot::LoadProjectFile(reader, nullptr);
                        {
                            CTavArchive store(&saved);
                            CArchiveBuffer writer(&store);
                            CDObRoot::StoreProjectFile(writer, *reread);
                        }
                        delete reread;
                    } catch (...) {
                        __builtin_trap();  // a file this program wrote did not read back
                    }
                    return saved;
                };
                const std::string second = resave(out);
                if (TavComparableTreeText(resave(second)) != TavComparableTreeText(second))
                    __builtin_trap();
            }
        }
    } catch (CArchiveException&) {
    } catch (CProgressException&) {
    }
    TavSetProjectRoot(nullptr);
    return 0;
}
