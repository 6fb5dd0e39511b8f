// The add of files and directory trees to a group or folder (CTavAddEdit).
#include "Edits/CreateEdits.h"

#include "Edits/ObjectSettings.h"
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "TavFormat.h"
#include "Tavdoc/ProjectEdit.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// A path as the add compares files: absolute and without "." or "..".
std::string Normal(const std::string& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::string FileKey(CDOb* node)
{
    return Normal(static_cast<CDObFile*>(node)->GetAbsolutePath());
}

// Why the add left out `path` (a file or link at or below an added path).
std::string LeftOutReason(CDOb* target, const fs::path& path)
{
    std::error_code ec;
    if (fs::is_symlink(path, ec) && fs::is_directory(path, ec))
        return "a link to a directory (links are not followed)";
    const std::string ext = path.extension().string();
    if (ext.empty())
        return "it has no extension";
    return target->GetFileTypeName() + " takes no " + ext + " files";
}

// Every file and link at or below `path` (links to directories not
// followed), sorted.
std::vector<fs::path> FilesAt(const fs::path& path)
{
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        fs::recursive_directory_iterator it(path, ec), end;
        for (; !ec && it != end; it.increment(ec))
            if (!fs::is_directory(it->symlink_status(ec)))
                files.push_back(it->path());
    } else {
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

CTavAddEdit::CTavAddEdit(CDObRoot& root, CDOb* target, std::vector<std::string> paths)
    : CTavAddEdit(root, target, std::move(paths), Options())
{
}

CTavAddEdit::CTavAddEdit(CDObRoot& root, CDOb* target, std::vector<std::string> paths, Options options)
    : CTavCreateEdit(root), m_pTarget(target), m_Paths(std::move(paths)), m_Options(std::move(options))
{
}

std::string CTavAddEdit::Name() const
{
    return m_Paths.size() == 1 ? "Add '" + m_Paths.front() + "'" : TavFormat("Add %zu files", m_Paths.size());
}

std::string CTavAddEdit::Shown(size_t index) const
{
    return index < m_Options.shown.size() ? m_Options.shown[index] : m_Paths[index];
}

std::string CTavAddEdit::Check()
{
    if (m_pTarget == nullptr || (!m_pTarget->IsGroup() && !m_pTarget->IsFolder()))
        return "files are added to groups and folders only";
    if (m_Paths.empty())
        return "nothing to add";
    // A value the project file cannot hold would leave a project that cannot
    // be saved: such an add is refused before anything is added.
    for (size_t i = 0; i < m_Paths.size(); ++i) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(m_Paths[i], ec)))
            return "'" + Shown(i) + "' does not exist";
        if (std::string problem = m_pTarget->FindUnstorableDropped(m_Paths[i].c_str()); !problem.empty())
            return "cannot add '" + Shown(i) + "': " + problem + "; nothing was added";
    }
    return {};
}

bool CTavAddEdit::Make(std::string* error)
{
    const bool made = MakeAll(error);
    if (m_Options.report)
        m_Options.report(m_LeftOut);
    return made;
}

bool CTavAddEdit::MakeAll(std::string* error)
{
    m_LeftOut.clear();
    m_AddedFiles = 0;
    const std::vector<CDOb*> before = TavSubtreeObjects(&m_Root);
    const std::unordered_set<CDOb*> known(before.begin(), before.end());
    std::map<std::string, CDOb*> oldFiles;
    for (CDOb* object : before)
        if (object->IsFile())
            oldFiles.emplace(FileKey(object), object);
    for (const std::string& path : m_Paths)
        if (m_pTarget->WouldAcceptDroppedDir(path.c_str()) != 0)
            m_pTarget->AcceptDroppedDir(path.c_str());

    // What the project has already stays out unless `again`; folders this
    // leaves empty go with it. Children come before their parents here.
    std::vector<CDOb*> fresh;
    for (CDOb* object : TavSubtreeObjects(m_pTarget))
        if (known.count(object) == 0)
            fresh.push_back(object);
    std::set<std::string> present;
    for (const auto& [key, object] : oldFiles)
        present.insert(key);
    std::vector<CTavLeftOut> doubles;
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
        CDOb* object = *it;
        bool drop = false;
        if (object->IsFile()) {
            const std::string key = FileKey(object);
            auto existing = oldFiles.find(key);
            if (existing != oldFiles.end() && !m_Options.again) {
                const std::string place = TavObjectPath(existing->second);
                doubles.insert(doubles.begin(), {key, "in the project already as " + place, place});
                drop = true;
            } else {
                present.insert(key);
                ++m_AddedFiles;
            }
        } else {
            drop = object->GetChildList().empty();
        }
        // Taken out as an undo takes objects out, and deleted with `gone`: a
        // folder's ID is its type's, and deleting one through the tree would
        // drop the records of the other folders.
        if (drop) {
            CTavDetachedSubtree gone(object);
            gone.Detach(m_Root);
        }
    }
    m_LeftOut = std::move(doubles);
    for (const std::string& path : m_Paths)
        for (const fs::path& file : FilesAt(Normal(path)))
            if (present.count(Normal(file.string())) == 0)
                m_LeftOut.push_back({file.string(), LeftOutReason(m_pTarget, file), {}});

    // The tops of what was added, in the tree's order: what undo takes out.
    std::vector<CDOb*> tops;
    for (CDOb* object : TavSubtreeObjects(m_pTarget))
        if (known.count(object) == 0 && known.count(object->GetParent()) != 0) {
            Made(object);
            tops.push_back(object);
        }
    if (m_AddedFiles == 0) {
        *error = "nothing was added";
        return false;
    }
    for (CDOb* object : tops) {
        if ((!m_Options.archive.empty() && !TavSetObjectValue(object, "ArchiveIndex", m_Options.archive, error)) ||
            (!m_Options.compression.empty() && !TavSetObjectValue(object, "Compression", m_Options.compression, error)))
            return false;
        m_Done.push_back("added " + TavObjectPath(object));
    }
    return true;
}
