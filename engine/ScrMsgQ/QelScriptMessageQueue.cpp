/*
 * Holds messages in posting order and hands out the first one whose time has come. Post and
 * GetDueMessage both take the time from Now, which stretches a 32-bit clock onto a 64-bit
 * timeline. A message taken out belongs to the caller until FreeMessage.
 */
#include "ScrMsgQ/QelScriptMessageQueue.h"

#include "QelCommon/QelErrorChannel.h"

bool QelScriptMessageQueue::CheckInvariants() const
{
    bool ok = true;
    if (!(m_EntryCount <= m_SlotCount)) {
        QelReportError("assertion failed: m_EntryCount<=m_SlotCount\n");
        ok = false;
    }
    if (!(m_pEntries.capacity() != 0 || m_SlotCount == 0)) {
        QelReportError("assertion failed: m_pEntries!=0 || m_SlotCount==0\n");
        ok = false;
    }
    return ok;
}

uint64_t QelScriptMessageQueue::Now()
{
    const uint32_t reading = m_Clock();
    if (!m_Started) {
        m_Started = m_ClockRead = true;
        m_Now = reading;
    } else if (!m_ClockRead) {
        // After a clock change m_Now stands still once; this reading only becomes the base for the
        // next difference.
        m_ClockRead = true;
    } else {
        // Unsigned subtraction survives a wrap: from 0xFFFFFFF0 to 0x10 it adds 0x20.
        m_Now += static_cast<uint32_t>(reading - m_LastReading);
    }
    m_LastReading = reading;
    return m_Now;
}

enumOK QelScriptMessageQueue::Post(const char* targetName, const char* message, uint32_t delay)
{
    CheckInvariants();
    if (!targetName) {
        QelReportError("assertion failed: m_pTargetName\n");
        return TAV_FAILURE;
    }
    if (!message) {
        QelReportError("assertion failed: m_pMessage\n");
        return TAV_FAILURE;
    }
    if (m_EntryCount >= m_SlotCount) {
        m_SlotCount += GROWTH;
        m_pEntries.reserve(static_cast<size_t>(m_SlotCount));
    }
    const uint64_t now = Now();
    // m_Due decides when the message is due; m_DueTime keeps just the low 32 bits.
    m_pEntries.push_back(Entry{QelScriptMessage{targetName, message, static_cast<uint32_t>(now + delay)}, now + delay});
    ++m_EntryCount;
    return TAV_SUCCESS;
}

QelScriptMessage* QelScriptMessageQueue::GetDueMessage()
{
    if (m_pEntries.empty())
        return nullptr;
    const uint64_t now = Now();
    for (size_t i = 0; i < m_pEntries.size(); ++i) {
        // Posting order wins over due time: with entries due at 100 and then 50, a call at 120
        // returns the one due at 100.
        if (m_pEntries[i].m_Due <= now) {
            auto* record = new QelScriptMessage(std::move(m_pEntries[i].m_Message));
            m_pEntries.erase(m_pEntries.begin() + static_cast<std::ptrdiff_t>(i));
            --m_EntryCount;
            return record;
        }
    }
    return nullptr;
}

void QelScriptMessageQueue::FreeMessage(QelScriptMessage* pMessage)
{
    if (!pMessage) {
        QelReportError("assertion failed: pMessage\n");
        return;
    }
    delete pMessage;
}

const QelScriptMessage* QelScriptMessageQueue::GetEntry(int index) const
{
    if (index < 0 || index >= m_EntryCount)
        return nullptr;
    // Points into the vector, so a later Post, removal or Clear can invalidate it.
    return &m_pEntries[static_cast<size_t>(index)].m_Message;
}

void QelScriptMessageQueue::Clear()
{
    // The timeline is left running, so later posts continue from m_Now.
    m_pEntries.clear();
    m_pEntries.shrink_to_fit();
    m_EntryCount = 0;
    m_SlotCount = 0;
}
