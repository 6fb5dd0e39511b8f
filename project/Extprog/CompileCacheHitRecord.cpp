#include "Extprog/CompileCacheHitRecord.h"

#include "Extprog/BuildLog.h"
#include "Extprog/BuildLogFormat.h"
#include "Extprog/UpToDate.h"
#include "TavDepfile.h"

#include <vector>

namespace {

// The files a depfile's text lists, as the up-to-date check reads them from
// the file: one a line, at most 10,000.
std::vector<std::string> ListedFiles(const std::string& text)
{
    std::vector<std::string> paths;
    size_t at = 0;
    for (int count = 0; count < 10000 && at < text.size(); ++count) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            paths.push_back(TavUnescapeDepfileLine(line));
    }
    return paths;
}

}  // namespace

void RecordCacheHit(const std::string& target, const struct stat& binary, const std::string* depfile,
                    const std::string& settings, const std::string& projectFolder)
{
    const std::string key = CompileRecordKey(target);
    CCompileFacts facts;
    facts.m_Source = TakeCompileSource(key);
    facts.m_Folder = projectFolder;
    facts.m_SettingsHash = BuildSettingsHash(settings);
    facts.m_HasDependencies = true;
    if (depfile != nullptr)
        facts.m_Dependencies = ListedFiles(*depfile);
    if (AppendBuildRecord(key, binary, facts))
        return;
    NoteCompileSource(key, facts.m_Source);
    RecordCompileDone(target, settings, projectFolder);
}
