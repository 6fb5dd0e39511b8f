// The compile and link context handed down the tree: the progress reporter
// (made on the first Descend), the rebuild flag (1: compile everything and
// link non-incrementally; 0: incremental) and the progress title.
//
// Copies share one progress reporter. (The design copies the owning pointer,
// so a copy and its original would both destroy it; here the last of them
// does.)
#pragma once

#include "ProjView/Progress.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CCompileInfo {
public:
    CCompileInfo() = default;
    explicit CCompileInfo(const char* title) : m_Title(title != nullptr ? title : "") {}
    // The rebuild flag is set with SetRebuild; an integer here would silently be a title.
    CCompileInfo(int) = delete;
    virtual ~CCompileInfo() = default;
    CCompileInfo(const CCompileInfo& other)
        : m_pProgress(other.m_pProgress),
          m_Rebuild(other.m_Rebuild),
          m_Reserved(other.m_Reserved),
          m_Title(other.m_Title),
          m_Failures(other.m_Failures.load()),
          m_Resources(other.m_Resources),
          m_FailedResources(other.m_FailedResources)
    {
    }
    CCompileInfo& operator=(const CCompileInfo& other)
    {
        m_pProgress = other.m_pProgress;
        m_Rebuild = other.m_Rebuild;
        m_Reserved = other.m_Reserved;
        m_Title = other.m_Title;
        m_Failures = other.m_Failures.load();
        m_Resources = other.m_Resources;
        m_FailedResources = other.m_FailedResources;
        return *this;
    }

    void SetRebuild(int rebuild) { m_Rebuild = rebuild; }
    int IsRebuild() const { return m_Rebuild; }
    const std::string& GetTitle() const { return m_Title; }
    // An absent text gives an empty title; an existing reporter takes it too.
    void SetTitle(const char* title)
    {
        m_Title = title != nullptr ? title : "";
        if (m_pProgress)
            m_pProgress->SetTitle(m_Title.c_str());
    }
    virtual void Descend(int count, const char* text = nullptr)
    {
        if (!m_pProgress)
            m_pProgress = std::make_shared<CProgress>(m_Title.c_str());
        m_pProgress->Descend(count, text);
    }
    virtual void Ascend()
    {
        if (m_pProgress)
            m_pProgress->Ascend();
    }
    // Null until the first Descend.
    CProgress* GetProgress() const { return m_pProgress.get(); }

    // Compile steps of the walk that failed (the walk's own count; the
    // objects' results do not stop it). The driver's exit status uses it.
    void CountFailure() { ++m_Failures; }
    int GetFailures() const { return m_Failures.load(); }

    // The resources the compile walk reached (user-interface thread), in
    // walk order; a resource reached again keeps its first place.
    void CountResource(unsigned id) { m_Resources.emplace(id, static_cast<int>(m_Resources.size())); }
    int GetResourceCount() const { return static_cast<int>(m_Resources.size()); }
    // A resource whose compile failed (inline, or on a worker and taken at
    // the join): counted as a failure once, whichever way it is reported.
    void ResourceFailed(unsigned id, const std::string& name)
    {
        auto walked = m_Resources.find(id);
        const int place = walked != m_Resources.end() ? walked->second : static_cast<int>(m_Resources.size());
        for (const auto& failed : m_FailedResources)
            if (failed.m_ID == id)
                return;
        m_FailedResources.push_back(CFailedResource{place, id, name});
        CountFailure();
    }
    // The names of the failed resources in walk order.
    std::vector<std::string> GetFailedResources() const
    {
        std::vector<CFailedResource> sorted = m_FailedResources;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const CFailedResource& a, const CFailedResource& b) { return a.m_Place < b.m_Place; });
        std::vector<std::string> names;
        for (const CFailedResource& failed : sorted)
            names.push_back(failed.m_Name);
        return names;
    }

private:
    std::shared_ptr<CProgress> m_pProgress;
    int m_Rebuild = 1;
    int m_Reserved = 0;
    std::string m_Title = "Building...";
    std::atomic<int> m_Failures{0};
    struct CFailedResource {
        int m_Place;
        unsigned m_ID;
        std::string m_Name;
    };
    std::map<unsigned, int> m_Resources;  // ID -> place in the walk
    std::vector<CFailedResource> m_FailedResources;
};
