// Nested progress with cancel: each node of a long walk opens a level with the
// number of children it is about to visit and closes it when done; completed
// leaves add their share of the whole. The "Working..." window appears only
// once counted work completes at one of the four shallowest levels.
#pragma once

#include "TavUserInterface.h"

#include <memory>
#include <string>

// Raised on cancel. It carries no data.
class CProgressException {
public:
    CProgressException() = default;
};

class CProgress {
public:
    static constexpr int maxLevels = 16;

    explicit CProgress(const char* title = nullptr);
    ~CProgress();
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    void Descend(int count, const char* text = nullptr);
    void Ascend();
    void SetTitle(const char* text);
    void DisableCancel() { m_CancelDisabled = 1; }

    int IsCancelled() const { return m_Cancelled; }
    double GetProgress() const { return m_Progress; }
    int GetCurrentLevel() const { return m_CurrentLevel; }
    const std::string& GetTitle() const { return m_Title; }
    bool HasWindow() const { return m_pWindow != nullptr; }

protected:
    void Update(const char* text);

private:
    std::unique_ptr<CTavProgressWindow> m_pWindow;
    int m_ChildCount[maxLevels] = {};
    int m_CurrentChild[maxLevels] = {};
    double m_StepSize[maxLevels] = {};
    int m_CurrentLevel = -1;
    double m_Progress = 0;
    std::string m_Title;
    int m_CancelDisabled = 0;
    int m_Cancelled = 0;
};
