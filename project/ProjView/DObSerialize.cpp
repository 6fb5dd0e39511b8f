#include "ProjView/DOb.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObInternal.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Progress.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavTrace.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>

void CDOb::Serialize(CArchiveBuffer& ar)
{
    if (!ar.IsStoring()) {
        SerializeData(ar);
        return;
    }
    try {
        ar.WriteString("\n");
        ar.Indent(2 * GetLevel());
        const unsigned n = ar.RecordNumber(m_RecordNumber);
        m_RecordNumber = n;
        ar.WriteSerializationID(1, n);
        WriteObjectHeader(ar);
        SerializeData(ar);
        ar.WriteSerializationID(0, n);
    } catch (CArchiveWriteException& e) {
        if (e.m_Object.empty())
            e.m_Object = m_Name;
        throw;
    }
}

void CDOb::WriteObjectHeader(CArchiveBuffer& ar)
{
    std::string_view base = GetBaseTypeName();
    std::string type = GetFileTypeName();
    // The ID name is written in upper case; most are already.
    std::string upper;
    std::string_view idName = m_IDName;
    auto lower = [](char c) { return std::toupper(static_cast<unsigned char>(c)) != static_cast<unsigned char>(c); };
    if (std::any_of(m_IDName.begin(), m_IDName.end(), lower)) {
        upper = m_IDName;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        idName = upper;
    }
    auto check = [](std::string_view value, const char* field) {
        if (!CArchiveBuffer::IsPlainToken(value))
            CArchiveBuffer::CheckTokenValue(std::string(value), field);
    };
    check(base, "base type name");
    check(type, "file type name");
    check(m_Name, "name");
    check(idName, "ID name");
    // "<%s><%s><%s> <%d> <%s> <%d>", built without the formatter: the checks
    // above leave no zero byte that would end a "%s" early. A value holding
    // '>' goes in another bracket kind. The text is built in one buffer kept
    // from object to object.
    thread_local std::string header;
    header.clear();
    CArchiveBuffer::AppendBracketed(header, base);
    CArchiveBuffer::AppendBracketed(header, type);
    CArchiveBuffer::AppendBracketed(header, m_Name);
    char digits[16];
    header.append(" <").append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<int>(m_ID)).ptr);
    header.append("> ");
    CArchiveBuffer::AppendBracketed(header, idName);
    header.append(" <").append(digits,
                               std::to_chars(digits, digits + sizeof digits, static_cast<int>(m_Children.size())).ptr);
    header.append(">");
    ar.WriteString(header.c_str());
}

int CDOb::ScanObjectHeader(CArchiveBuffer& ar, std::string& baseType, std::string& fileType, std::string& name,
                           unsigned& id, std::string& idName)
{
    return ar.ScanObjectHeader(baseType, fileType, name, id, idName);
}

void CDOb::SerializeInfo(CArchiveBuffer& ar)
{
    if (ar.IsStoring()) {
        if (m_pInfo != nullptr) {
            ar.WriteToken(m_pInfo->GetTypeName().c_str(), "info type name");
            m_pInfo->SerializeInfo(ar);
        } else {
            ar.WriteToken("NoInfo");
        }
        return;
    }
    if (ar.GetArchiveVersion() < 18)
        return;
    std::string typeName;
    ar.ScanArchiveString(typeName);
    // A loaded object comes with the record its initialisation made; when it
    // is of the stored class, the stored values are read into it.
    if (m_pInfo != nullptr && m_pInfo->GetRuntimeClass() == CDObInfo::ClassFor(typeName.c_str())) {
        m_pInfo->SerializeInfo(ar);
        return;
    }
    delete m_pInfo;
    m_pInfo = CDObInfo::DynCreate(typeName.c_str());
    if (m_pInfo == nullptr)
        CreateInfo();
    if (m_pInfo != nullptr)
        m_pInfo->SerializeInfo(ar);
}

void CDOb::SerializeData(CArchiveBuffer& ar)
{
    bool storing = ar.IsStoring();
    int count = storing ? static_cast<int>(m_Children.size()) : m_StoredChildCount;
    if (count < 0)
        count = 0;
    std::string text;
    if (IsGroup())
        text = TavFormat("%s %ss...", storing ? "Storing" : "Loading", GetFileTypeName().c_str());
    ar.ProgressDescend(count, IsGroup() ? text.c_str() : nullptr);
    try {
        if (storing) {
            SerializeInfo(ar);
            if (!m_Children.empty()) {
                // The children may lie anywhere in memory (a tree built by
                // hand or by drops): while one is written, the next two are
                // fetched, the second one's node and the first one's parts.
                for (auto it = m_Children.begin(); it != m_Children.end(); ++it) {
                    auto next = std::next(it);
                    if (next != m_Children.end()) {
                        const CDOb* following = *next;
                        __builtin_prefetch(following->m_pInfo);
                        __builtin_prefetch(following->m_Name.data());
                        __builtin_prefetch(following->m_IDName.data());
                        if (auto after = std::next(next); after != m_Children.end())
                            __builtin_prefetch(*after);
                    }
                    (*it)->Serialize(ar);
                }
                ar.WriteString("\n");
                ar.Indent(2 * GetLevel() + 2);
                ar.WriteString("[last] ");
            }
        } else {
            if (m_pInfo == nullptr)
                CreateInfo();
            SerializeInfo(ar);
            if (m_StoredChildCount >= 1)
                ReadChildren(ar);
        }
    } catch (...) {
        ar.ProgressAscend();
        throw;
    }
    ar.ProgressAscend();
}

namespace {

// After a damaged begin mark the object's number is unknown: skip its record
// by counting the marks of the nested records until its own end mark.
void SkipDamagedRecord(CArchiveBuffer& ar)
{
    int depth = 1;
    std::string token;
    while (depth > 0) {
        ar.ScanArchiveString(token);
        if (token.size() < 3 || token[0] != '@' || (token[2] < '0' || token[2] > '9'))
            continue;
        if (token[1] == '+')
            ++depth;
        else if (token[1] == '-')
            --depth;
    }
}

}  // namespace

void CDOb::ReadChildren(CArchiveBuffer& ar)
{
    const int version = ar.GetArchiveVersion();
    // Each level of records is one level of recursion here: a damaged or hostile
    // file must not exhaust the stack.
    if (GetLevel() >= maxLoadDepth) {
        TavMessageBox(TavFormat("Project file is corrupt. Objects are nested deeper than %d levels.", maxLoadDepth),
                      TavButtons::Ok, TavIcon::Error);
        throw CArchiveException(CArchiveException::badClass);
    }
    // A damaged record (bad mark, unknown class) in a file with marks: the user
    // may skip it with its subtree. A No ends the whole load.
    auto recover = [version](unsigned n) {
        if (version < 25)
            throw CArchiveException(CArchiveException::badIndex);
        TavAnswer answer = TavMessageBox(
            TavFormat("An error occurred while loading an object. This will result in objects missing from the "
                      "project file. Do you want to recover from the error and attempt to load the rest of the "
                      "file? (Error detail: <@+%d>)",
                      static_cast<int>(n)),
            TavButtons::YesNo, TavIcon::Question, "Rizuzida", TavAnswer::No);
        if (answer != TavAnswer::Yes)
            throw CArchiveLoadDeclined();
    };
    for (;;) {
        unsigned n = 0;
        if (version >= 25) {
            // Reading the token itself is outside the per-child handling: the end of
            // the data here ends this loop and travels to the caller.
            std::string token;
            ar.ScanArchiveString(token);
            if (token == "last")
                break;
            // The begin mark belongs to the child's record, so a damaged one loses
            // that child only: its number is unknown, so its record is skipped by
            // counting the marks nested in it.
            try {
                n = ar.GetSerializationID(1, token);
                if (n == 0) {
                    TavMessageBox(
                        TavFormat("Project file is corrupt. Invalid serialization ID token: <%s>", token.c_str()),
                        TavButtons::Ok, TavIcon::Error);
                    throw CArchiveException(CArchiveException::badIndex);
                }
            } catch (CArchiveException&) {
                recover(0);
                SkipDamagedRecord(ar);
                continue;
            }
        }
        try {
            std::string base, type, name, idName;
            unsigned id = 0;
            int childCount = ScanObjectHeader(ar, base, type, name, id, idName);
            if (version < 25 && base == "last")
                break;
            std::unique_ptr<CDOb> child(DynCreate(base.c_str(), type.c_str()));
            if (!child) {
                if (base == "Group")
                    TavMessageBox(TavFormat("Error: the project file contains resources of type %s, for which no "
                                            "plug-in is installed.",
                                            type.c_str()),
                                  TavButtons::Ok, TavIcon::Error);
                else
                    TavMessageBox(
                        TavFormat("Error: The file contain a %s of unknown resource type %s", base.c_str(), type.c_str()),
                        TavButtons::Ok, TavIcon::Error);
                throw CArchiveException(CArchiveException::badClass);
            }
            child->Initialize(this, name.c_str(), childCount, id, idName.c_str());
            CDOb* added = child.release();
            added->m_RecordNumber = n;
            ar.NoteRecordNumber(n);
            AddChild(added);
            added->Serialize(ar);
            if (version >= 25) {
                unsigned end = ar.ReadSerializationID(0);
                if (end != n) {
                    TavMessageBox(TavFormat("Unexpected serialization ID: %d instead of %d.", static_cast<int>(end),
                                            static_cast<int>(n)),
                                  TavButtons::Ok, TavIcon::Error);
                    throw CArchiveException(CArchiveException::badIndex);
                }
            }
        } catch (CProgressException&) {
            throw;
        } catch (CArchiveLoadDeclined&) {
            throw;
        } catch (CArchiveException& e) {
            if (e.m_cause == CArchiveException::none)
                throw CArchiveException(CArchiveException::none);
            if (e.m_cause == CArchiveException::badIndex || e.m_cause == CArchiveException::badClass) {
                recover(n);
                ar.SkipToSerializationID(n);
                continue;
            }
            TavTrace("Unknown archive exception\n");
            // From version 25 on the next pass meets the end again while reading
            // its first token and passes it up; before version 25 the next pass
            // would be caught here once more, for ever, so the end goes up now.
            if (version < 25 && e.m_cause == CArchiveException::endOfFile)
                throw;
        } catch (...) {
            TavTrace("CDOb::SerializeData()\n");
        }
    }
}
