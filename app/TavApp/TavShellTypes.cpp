/*
 * Writes the tool's file types where a freedesktop desktop looks for them. TavRegisterShellTypes
 * hands the list from TavShellTypes to two text builders, one for the MIME package and one for the
 * desktop entry; both take their MIME names from TavShellType::MimeType, so the names agree.
 * Escaping happens in the builders, and WriteFile gets finished text.
 */
#include "TavApp/TavShellTypes.h"

#include "TavSafeFile.h"
#include "TavTrace.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Looks at each input character once, so the ampersand of an inserted entity is not escaped again.
// Apostrophes pass, as the attributes here stand in double quotes.
std::string XmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// One argument of a desktop entry's Exec key: always quoted, with '"', '`',
// '$' and '\' escaped inside the quotes, '%' doubled, and then the value's own
// escape of '\' on top (the Exec key is a string value).
std::string ExecArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Runs on the finished quoted text, since it must also double the backslashes put in above:
    // a$b becomes a\$b and then a\\$b, and a backslash in the path ends up as four.
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

bool WriteFile(const fs::path& path, const std::string& text, std::string* error)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    CTavSafeFile file(path);
    std::string reason;
    bool ok = file.Open(&reason);
    if (ok) {
        std::fwrite(text.data(), 1, text.size(), file.File());
        ok = file.Commit(&reason);
    }
    if (!ok) {
        TavTrace("Warning: registration database update failed for key '%s'.\n", path.c_str());
        if (error != nullptr)
            *error = reason;
    }
    return ok;
}

}  // namespace

// QelDesigner.Script gives application/x-qeldesigner-script. Changing an identifier therefore
// changes the MIME name in both files.
std::string TavShellType::MimeType() const
{
    std::string name = "application/x-";
    for (char c : m_Identifier) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        name += c == '.' ? '-' : c;
    }
    return name;
}

// Built on the first call and kept to the end of the program, so the reference stays valid. Both
// texts list the types in this order.
const std::vector<TavShellType>& TavShellTypes()
{
    // The project's and the script editor's document strings, then the two
    // types registered besides the document templates.
    static const std::vector<TavShellType> types = {
        {".pro", "Qel.Project", "Qel Rizuzida Project File"},
        {".bas", "QelDesigner.Script", "Qel BASIC script"},
        {".tav", "QelDesigner.Plugin", "Qel Rizuzida editor plug-in"},
        {".wad", "QelDesigner.Archive", "Qel binary archive"},
    };
    return types;
}

std::string TavDefaultDataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data == '/')
        return data;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share";
}

std::string TavMimePackageText(const std::vector<TavShellType>& types)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const TavShellType& type : types) {
        text += "  <mime-type type=\"" + XmlEscape(type.MimeType()) + "\">\n";
        text += "    <comment>" + XmlEscape(type.m_TypeName) + "</comment>\n";
        // The extension brings its own period, so .pro gives *.pro. An empty one must give no
        // glob, because a bare * would match every file name.
        if (!type.m_Extension.empty())
            text += "    <glob pattern=\"*" + XmlEscape(type.m_Extension) + "\"/>\n";
        text += "  </mime-type>\n";
    }
    text += "</mime-info>\n";
    return text;
}

bool TavDesktopEntryText(const std::vector<TavShellType>& types, const std::string& executable, std::string* text)
{
    // A line break would end the Exec line and turn the rest of the path into a line of its own.
    // On this return the text is left untouched.
    if (executable.empty() || executable.find_first_of("\r\n") != std::string::npos)
        return false;
    std::string mime;
    for (const TavShellType& type : types)
        mime += type.MimeType() + ";";
    *text = "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Rizuzida\n"
            "Comment=Game resource design tool\n"
            "Exec=" + ExecArgument(executable) + " gui %f\n"
            "MimeType=" + mime + "\n"
            "Icon=rizuzida\n"
            "Terminal=false\n"
            "Categories=Development;\n";
    return true;
}

bool TavRegisterShellTypes(const std::string& dataHome, const std::string& executable,
                           TavShellRegistration* written, std::string* error)
{
    const std::vector<TavShellType>& types = TavShellTypes();
    std::string entry;
    // The entry is built before anything is written, so a refused path leaves no files behind.
    if (!TavDesktopEntryText(types, executable, &entry)) {
        if (error != nullptr)
            *error = "the program's path cannot be written into a desktop entry";
        return false;
    }
    const fs::path base(dataHome);
    const fs::path package = base / "mime" / "packages" / "rizuzida.xml";
    const fs::path desktop = base / "applications" / "rizuzida.desktop";
    // If the package fails, the entry is not tried; if the entry fails, the package stays written.
    if (!WriteFile(package, TavMimePackageText(types), error) || !WriteFile(desktop, entry, error))
        return false;
    // The entry's icon: the drawing beside the program, when it is there.
    const fs::path drawing = fs::path(executable).parent_path() / "rizuzida.svg";
    const fs::path icon = base / "icons" / "hicolor" / "scalable" / "apps" / "rizuzida.svg";
    std::ifstream in(drawing, std::ios::binary);
    // A missing drawing is no error: m_Icon is then left empty. A drawing that is there but whose
    // copy cannot be written makes the call fail.
    const bool haveIcon = in.good();
    if (haveIcon) {
        std::ostringstream text;
        text << in.rdbuf();
        if (!WriteFile(icon, text.str(), error))
            return false;
    }
    // May be null. It is filled only after the writes have succeeded, so a failed call leaves it
    // as the caller had it.
    if (written != nullptr) {
        written->m_MimePackage = package.string();
        written->m_DesktopEntry = desktop.string();
        written->m_Icon = haveIcon ? icon.string() : std::string();
    }
    return true;
}
