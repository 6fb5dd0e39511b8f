// rizuzida get PROJECT.pro OBJECT [KEY]: an object's settings, with the value
// in effect and the object it comes from.
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "RzEdit.h"
#include "RzJson.h"
#include "RzProject.h"
#include "RzTerminalText.h"
#include "TavRootSettingTable.h"

#include <cstdio>

namespace {

// Prints the settings of one object, as text lines or as JSON. The arguments are split into
// options and operands, the project is opened in a session, and the object's sheet supplies the
// fields. These are first gathered as rows in one vector, which then feeds either output form, so
// both show the same settings in the same order. For inherited fields, Source climbs the parents
// to find where the value in effect is set.
int RunGet(RzContext& context, std::vector<std::string>& args);

const RzCommand kGet = {"get", "print an object's settings and where their values come from",
                        "Usage: rizuzida get [--json] PROJECT.pro OBJECT [KEY]\n\n"
                        "Prints the settings of OBJECT's property pages (or the one named KEY, any\n"
                        "case), one a line, and for the project root also its named settings\n"
                        "(directories, programs; see 'rizuzida set --help'):\n"
                        "  KEY = STORED\n"
                        "  KEY = STORED  (in effect: VALUE, from PLACE)\n"
                        "The second form is for the settings that are inherited: STORED is the\n"
                        "object's own value, VALUE the one in effect and PLACE the object that sets\n"
                        "it (\"here\", an object above, or \"nowhere\" when nobody sets it). OBJECT is\n"
                        "a place such as Bitmap/sprites/hero.bmp, an ID, or an ID name; 'rizuzida set'\n"
                        "takes the same keys.\n"
                        "  --json   the same as JSON (see docs/json.md)\n",
                        &RunGet};
const RzCommandRegistrar registrar(kGet);

// The nearest object at or above `object` whose own value of `key` is not
// "use default".
std::string Source(CDOb* object, const std::string& key)
{
    // Starts at the object itself. If a file and its folder both use the default and the group
    // above sets the key, the result is the group's path; if the file sets it, the result is
    // "here".
    for (CDOb* node = object; node != nullptr; node = node->GetParent()) {
        // A new sheet for each level, since the fields belong to one object. `field` points into
        // it and must not be used beyond this pass.
        RzObjectSheet sheet(node);
        CTavPageField* field = sheet.Find(key);
        // An object without this field, or with a field that has no isDefault function, is passed
        // over, and the search goes on above it.
        if (field != nullptr && field->isDefault && !field->isDefault())
            return node == object ? "here" : RzObjectPath(node);
    }
    return "nowhere";
}

int RunGet(RzContext& context, std::vector<std::string>& args)
{
    bool json = false;
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (arg == "--json")
            json = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return RzUsageError(kGet, "unknown option '" + arg + "'");
        else
            rest.push_back(arg);
    }
    if (rest.size() != 2 && rest.size() != 3)
        return RzUsageError(kGet, "expected PROJECT.pro OBJECT [KEY]");
    // Done before the project is opened, so that the interface is already quiet while opening and
    // does not mix its messages with the JSON.
    if (json && context.ui != nullptr)
        context.ui->SetQuiet(true);
    RzSession session(context);
    if (int status = session.Open(rest[0]))
        return status;
    CDOb* object = RzFindObject(session.Root(), rest[1], "object");
    if (object == nullptr)
        return RZ_EXIT_FAILED;
    // Has to live until the output is finished, because the rows below keep pointers to its
    // fields.
    RzObjectSheet sheet(object);
    // The page fields, then for the root its named settings, which its own
    // pages do not hold as fields.
    struct Setting {
        std::string key;
        std::string stored;
        // Stays null for a named root setting, which is then printed without a value in effect.
        CTavPageField* field = nullptr;  // for the value in effect
    };
    std::vector<Setting> settings;
    auto addNamed = [&](const TavRootSetting& named) {
        const CDObRoot& root = *session.Root();
        // A named setting is reached through a pointer to member, either to a text or, when
        // m_pText is null, to a number that is turned into text.
        settings.push_back({named.m_pKey, named.m_pText != nullptr ? root.*named.m_pText
                                                                   : std::to_string(root.*named.m_pNumber)});
    };
    const bool isRoot = object == session.Root();
    if (rest.size() == 3) {
        // A page field wins over a root setting with the same key. For an object other than the
        // root the second lookup is skipped, so a root key ends in the error. The row takes the
        // key from the field and not from the command line, so the output has the field's own
        // spelling.
        if (CTavPageField* field = sheet.Find(rest[2]))
            settings.push_back({field->key, field->get(), field});
        else if (const TavRootSetting* named = isRoot ? TavFindRootSetting(rest[2]) : nullptr)
            addNamed(*named);
        else
            return RzFail("'" + RzObjectPath(object) + "' has no setting '" + rest[2] + "'");
    } else {
        // Taken by reference, because the address of each field is stored; the address of a copy
        // would be invalid after the pass.
        for (CTavPageField& field : sheet.Fields())
            settings.push_back({field.key, field.get(), &field});
        if (isRoot)
            for (const TavRootSetting& named : TavRootSettings())
                addNamed(named);
    }
    if (json) {
        RzJsonWriter out;
        out.BeginObject().Field("project", rest[0]).Field("object", RzObjectPath(object));
        out.Key("settings").BeginArray();
        for (const Setting& setting : settings) {
            out.BeginObject().Field("key", setting.key).Field("stored", setting.stored);
            // Fields without an `effective` function are not inherited, so they get neither
            // "effective" nor "from".
            if (setting.field != nullptr && setting.field->effective)
                out.Field("effective", setting.field->effective()).Field("from", Source(object, setting.key));
            out.EndObject();
        }
        out.EndArray().EndObject();
        return out.Print() ? RZ_EXIT_OK : RzFail("could not write the output");
    }
    // Shows an empty value as a pair of quotes, so that KEY = "" is not mistaken for a line that
    // was cut off. JSON does not need this and writes the value itself.
    auto shown = [](const std::string& value) { return value.empty() ? std::string("\"\"") : value; };
    for (const Setting& setting : settings) {
        std::string line = setting.key + " = " + shown(setting.stored);
        if (setting.field != nullptr && setting.field->effective)
            line += "  (in effect: " + shown(setting.field->effective()) + ", from " + Source(object, setting.key) +
                    ")";
        std::printf("%s\n", RzTerminalSafe(line).c_str());
    }
    return RZ_EXIT_OK;
}

} // namespace
