// The tip of the day: the model behind the "Tip of the Day" dialog. Tips are
// the lines of "DesigTip.txt" (beside the executable, else one directory up)
// that begin with neither a blank, a tab, a line feed nor ';'. The profile
// keeps where the last tip ended ("Tip"/"FilePos"), the tips file's time stamp
// ("Tip"/"TimeStamp"; a changed file starts again from its beginning) and
// whether tips are shown at start-up ("Tip"/"StartUp", 0 = shown).
#pragma once

#include "TavApp/TavProfile.h"

#include <cstdio>
#include <string>

class CTavTipOfTheDay {
public:
    // Opens the tips file in `directory` (ending in '/') and reads the first tip.
    CTavTipOfTheDay(CTavProfile& profile, const std::string& directory);
    // Writes the current file position to "Tip"/"FilePos" and closes the file.
    ~CTavTipOfTheDay();

    CTavTipOfTheDay(const CTavTipOfTheDay&) = delete;
    CTavTipOfTheDay& operator=(const CTavTipOfTheDay&) = delete;

    // True when "Tip"/"StartUp" is 0.
    static bool ShouldShowAtStartup(const CTavProfile& profile);
    // The file's modification time in the ctime form ("Sun Dec 20 05:36:12 2026\n"),
    // or empty when the file has none.
    static std::string FileTimeStamp(const std::string& path);

    const std::string& GetTipText() const { return m_Tip; }
    bool IsNextEnabled() const { return m_NextEnabled; }
    bool GetShowAtStartup() const { return m_ShowAtStartup; }
    void SetShowAtStartup(bool show) { m_ShowAtStartup = show; }
    const std::string& GetFileName() const { return m_FileName; }

    // "&Next Tip".
    void NextTip();
    // Closing with OK: "Tip"/"StartUp" = 0 when the check box is set, else 1.
    void OnOK();

private:
    void ReadTip();

    CTavProfile& m_Profile;
    std::FILE* m_pFile = nullptr;
    std::string m_FileName;
    std::string m_Tip;
    bool m_NextEnabled = false;
    bool m_ShowAtStartup = true;
};
