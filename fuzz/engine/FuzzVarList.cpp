// Variable files from outside: loading, then reading every variable as text,
// number and array element must neither crash nor overrun.
#include "QelCommon/QelErrorChannel.h"
#include "VarList/QelVariableList.h"

#include <cstdint>
#include <string>

namespace {

class Discard : public QelVariableListTarget {
public:
    void OutputMessage(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        QelSetErrorSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    // Declared before the list that keeps being used with its address, so the target is destroyed
    // last.
    Discard target;
    QelVariableList list;
    list.SetMessageTarget(&target);
    list.Load(reinterpret_cast<const char*>(data), size);
    // The names are copied out first because the loop below stores and assigns into the same list,
    // which could change the buckets while they are being walked.
    std::vector<std::string> names;
    for (int b = 0; b < QelVariableList::BUCKET_COUNT; ++b)
        for (const auto& entry : list.GetBucket(b).Entries())
            names.push_back(entry.Name);
    for (const auto& name : names) {
        int32_t value;
        list.GetString(name.c_str(), false);
        list.GetInteger(name.c_str(), &value, true);
        list.GetElement(name.c_str(), 2);
        // Builds the element form of the name, so "a" is also read as "a[2]" and then written as
        // "a[1]", whether or not the variable held an array.
        list.GetString((name + "[2]").c_str(), false);
        list.Store((name + "[1]").c_str(), "x|y");
        list.Assign("copy", name.c_str());
    }
    list.CheckOrder();
    list.WriteAsText();
    return 0;
}
