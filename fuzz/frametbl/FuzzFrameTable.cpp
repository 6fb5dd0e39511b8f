// Frame tables from outside: taking the table, preloading and every lookup at
// many times must neither crash nor overrun.
#include "FrameTbl/QelFrameTableMotor.h"
#include "QelCommon/QelErrorChannel.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Serves the fuzz input as resource 1000 and four zero bytes for other IDs, so sounds named by a
// random table can still be located.
class CBytesSource : public QelResourceSource {
public:
    std::string table;
    enumOK Locate(uint32_t id, QelDiskArchiveHandle* handle) override
    {
        handle->m_ArchiveID = 1;
        handle->m_DirEntryIndex = 0;
        handle->m_BlockSize = id == 1000 ? static_cast<uint32_t>(table.size()) : 4;
        return id == 1000 && table.empty() ? TAV_FAILURE : TAV_SUCCESS;
    }
    uint8_t* Load(QelDiskArchiveHandle* handle) override
    {
        // The table for its ID, four bytes for any sound it names.
        size_t size = handle->m_BlockSize;
        // An empty block still gets one byte of storage, while the copy or fill below writes
        // exactly size bytes.
        auto* data = new uint8_t[size ? size : 1];
        // The size, not the ID, decides here: with a four-byte table, other resources receive the
        // table's bytes too.
        if (size == table.size())
            std::memcpy(data, table.data(), size);
        else
            std::memset(data, 0, size);
        return data;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        QelSetErrorSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    CBytesSource source;
    source.table.assign(reinterpret_cast<const char*>(data), size);
    uint32_t now = 0;
    QelResourceManager manager([&now] { return now; });
    manager.Initialise();
    manager.SetSource(&source);
    {
        // The inner block destroys both motors before the manager they use is shut down.
        QelFrameTableMotor motor(&manager);
        motor.SetFrameTableID(1000, 0, QEL_CACHETIME_LOCK);
        int count = 0;
        // Makes 41 passes, with t from 0 to 39880.
        for (uint32_t t = 0; t < 40000; t += 997) {
            // The cast wraps on purpose-sized values: t = 9970 gives 69790, which becomes 4254.
            uint16_t angle = static_cast<uint16_t>(t * 7);
            motor.GetFTblAtomColBox(t);
            motor.GetFTblAtomSound(&count, t);
            motor.GetFTblAtom2D(&count, t);
            // The octant argument runs from 0 to 18, so values above 7 are tried as well.
            motor.GetFTblAtom2D_Octant(&count, static_cast<int>(t % 19), t);
            motor.GetFTblAtom2D_Orientation(&count, &angle, t);
            if (t % 5 == 0)
                motor.SetState(static_cast<int>(t % 4), t);
        }
        motor.SetStateDuration(0);
        QelFrameTableMotor copy(motor);
        copy.GetFTblAtom2D(&count, 123);
    }
    manager.Shutdown();
    return 0;
}
