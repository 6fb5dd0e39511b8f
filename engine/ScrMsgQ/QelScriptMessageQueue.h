// Text messages addressed by name to script targets, each due from a time on.
// A sender posts with a delay in milliseconds; a receiver takes the next due
// message and frees it after use.
#pragma once

#include "QelCommon/QelClock.h"
#include "TavTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct QelScriptMessage {
    std::string m_pTargetName;
    std::string m_pMessage;
    uint32_t m_DueTime = 0;
};

class QelScriptMessageQueue {
public:
    static constexpr int GROWTH = 16;

    explicit QelScriptMessageQueue(QelClock clock = QelSystemTime) : m_Clock(std::move(clock)) {}
    ~QelScriptMessageQueue() { Clear(); }
    QelScriptMessageQueue(const QelScriptMessageQueue&) = delete;
    QelScriptMessageQueue& operator=(const QelScriptMessageQueue&) = delete;

    void SetClock(QelClock clock)
    {
        m_Clock = std::move(clock);
        m_ClockRead = false;  // the new clock's first reading continues the timeline
    }

    // 0; 1 (and nothing posted) for a null name or message.
    enumOK Post(const char* targetName, const char* message, uint32_t delay);
    // The first posted message that is due now, removed from the queue; the
    // caller frees it with FreeMessage. None when nothing is due.
    QelScriptMessage* GetDueMessage();
    static void FreeMessage(QelScriptMessage* pMessage);
    // The entry at index, or none beyond the count.
    const QelScriptMessage* GetEntry(int index) const;
    void Clear();

    int GetEntryCount() const { return m_EntryCount; }
    int GetSlotCount() const { return m_SlotCount; }

private:
    struct Entry {
        QelScriptMessage m_Message;
        uint64_t m_Due;  // on the extended timeline of Now()
    };

    bool CheckInvariants() const;
    // The clock's time extended to 64 bits: each reading adds the time passed
    // since the previous one, so a delay of 2^31 ms or more still lies ahead
    // (the clock is read at least once per wrap, about every 49 days).
    uint64_t Now();

    QelClock m_Clock;
    uint64_t m_Now = 0;
    uint32_t m_LastReading = 0;
    bool m_Started = false;    // the clock was ever read
    bool m_ClockRead = false;  // the current clock was read
    std::vector<Entry> m_pEntries;
    int m_EntryCount = 0;
    int m_SlotCount = 0;
};
