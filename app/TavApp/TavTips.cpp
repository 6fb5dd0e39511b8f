/*
 * Picks one line of a text file at a time and resumes where the last run stopped. The constructor
 * opens the file, drops the saved offset if the time stamp has changed, and reads a first tip;
 * NextTip reads on through the same ReadTip. The stream's own position is the state they share,
 * and the destructor saves it. The profile is held by reference, so it must outlive this object.
 */
#include "TavApp/TavTips.h"

#include "TavFormat.h"
#include "TavUserInterface.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr const char* kNoTipsFile = "Tips file does not exist in the prescribed directory";
constexpr const char* kTroubleReading = "Trouble reading the tips file";

bool IsTipLine(const std::string& line)
{
    if (line.empty())
        return false;
    char c = line[0];
    // getline leaves the line end in place, so a blank line arrives as "\n" or "\r\n" and is
    // skipped by its first character.
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';';
}

}  // namespace

bool CTavTipOfTheDay::ShouldShowAtStartup(const CTavProfile& profile)
{
    // The default of 0 makes a profile without the entry show tips.
    return profile.GetProfileInt("Tip", "StartUp", 0) == 0;
}

std::string CTavTipOfTheDay::FileTimeStamp(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    std::tm local{};
    if (localtime_r(&info.st_mtime, &local) == nullptr)
        return {};
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "%3d" supplies the blank between month and day, so day 5 gives "Dec  5"; tm_year counts from
    // 1900, so 126 prints as 2026.
    return TavFormat("%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[local.tm_wday % 7], months[local.tm_mon % 12],
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
}

CTavTipOfTheDay::CTavTipOfTheDay(CTavProfile& profile, const std::string& directory) : m_Profile(profile)
{
    m_ShowAtStartup = ShouldShowAtStartup(profile);
    long position = profile.GetProfileInt("Tip", "FilePos", 0);

    for (const char* name : {"DesigTip.txt", "../DesigTip.txt"}) {
        std::string path = directory + name;
        m_pFile = std::fopen(path.c_str(), "r");
        if (m_pFile != nullptr) {
            m_FileName = path;
            break;
        }
    }
    if (m_pFile == nullptr) {
        m_Tip = kNoTipsFile;
        m_NextEnabled = false;
        return;
    }
    m_NextEnabled = true;

    // The stamp keeps the ctime form with its closing line feed; the profile
    // stores such a value quoted, so it compares equal when read back.
    std::string stamp = FileTimeStamp(m_FileName);
    if (stamp != profile.GetProfileString("Tip", "TimeStamp", "")) {
        position = 0;
        profile.WriteProfileString("Tip", "TimeStamp", stamp);
    }
    // A negative offset is refused before it reaches fseek. One beyond the end of the file still
    // seeks well, and ReadTip then wraps to the start.
    if (position < 0 || std::fseek(m_pFile, position, SEEK_SET) != 0) {
        TavMessageBox(kTroubleReading, TavButtons::Ok, TavIcon::Warning);
        return;
    }
    ReadTip();
}

CTavTipOfTheDay::~CTavTipOfTheDay()
{
    if (m_pFile == nullptr)
        return;
    long position = std::ftell(m_pFile);
    if (position >= 0)
        m_Profile.WriteProfileInt("Tip", "FilePos", static_cast<int>(position));
    std::fclose(m_pFile);
}

void CTavTipOfTheDay::ReadTip()
{
    // One pass from the current position to the end and, after a rewind, at
    // most one whole pass more: a file without any tip line ends the search
    // instead of rewinding for ever.
    char* buffer = nullptr;
    // A null buffer with capacity 0 lets getline allocate and grow it; the loop is left by break
    // alone, so each way out reaches the free below.
    size_t capacity = 0;
    bool rewound = false;
    for (;;) {
        ssize_t length = getline(&buffer, &capacity, m_pFile);
        if (length < 0) {
            if (rewound) {
                m_Tip.clear();
                m_NextEnabled = false;
                break;
            }
            rewound = true;
            // The seek alone would clear the end-of-file mark but not an error mark.
            std::clearerr(m_pFile);
            if (std::fseek(m_pFile, 0, SEEK_SET) != 0) {
                TavMessageBox(kTroubleReading, TavButtons::Ok, TavIcon::Warning);
                break;
            }
            continue;
        }
        std::string line(buffer, static_cast<size_t>(length));
        if (!IsTipLine(line))
            continue;
        // Takes off "\n" as well as "\r\n"; a last line without a line end passes unchanged.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        m_Tip = line;
        break;
    }
    std::free(buffer);
}

void CTavTipOfTheDay::NextTip()
{
    if (m_pFile != nullptr)
        ReadTip();
}

void CTavTipOfTheDay::OnOK()
{
    m_Profile.WriteProfileInt("Tip", "StartUp", m_ShowAtStartup ? 0 : 1);
}
