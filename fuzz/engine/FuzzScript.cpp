// Script text from outside: preparation, every statement and the host accessors
// must neither crash nor hang (the statement budget ends endless loops).
#include "QelCommon/QelErrorChannel.h"
#include "ScrEngin/QelScriptEngine.h"
#include "VarList/QelVariableList.h"

#include <cstdint>
#include <string_view>

namespace {

// Swallows what the script prints, so the fuzzer's own output stays readable.
void Discard(const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs once per process, so the silent sink stays in place for all
    // later inputs.
    static bool quiet = [] {
        QelSetErrorSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    // Declared before the engine, which is handed its address, so it is destroyed after the
    // engine.
    QelVariableList list;
    list.Store("x", "3");
    list.Store("a", "1|22|333");
    list.Store("p", "*p");
    QelScriptEngine engine;
    if (engine.CreateFromText(std::string_view(reinterpret_cast<const char*>(data), size), 1000) != TAV_SUCCESS)
        return 0;
    engine.SetVariableList(&list, false);
    engine.SetPrintCallback(&Discard, nullptr);
    engine.SetStatementBudget(2000);
    // Falls back to the first label when START cannot be run, so inputs without that label still
    // execute statements.
    if (engine.Gosub("START", true) != TAV_SUCCESS && engine.GetLabelList().GetEntryCount() > 0) {
        std::string first(engine.GetLabelList().GetEntry(0).Name());
        engine.Gosub(first.c_str(), false);
    }
    // A second limit beside the statement budget: at most 50 commands are fetched, and 0 ends the
    // loop early.
    for (int commands = 0; commands < 50; ++commands) {
        int n = engine.NextCommand();
        if (n == 0)
            break;
        for (int i = 0; i < n; ++i) {
            engine.GetIntegerParameter(i);
            engine.GetStringParameter(i);
        }
        engine.CheckParameterCount(2);
    }
    list.WriteAsText();
    return 0;
}
