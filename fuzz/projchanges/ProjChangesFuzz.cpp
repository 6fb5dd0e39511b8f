// The comparison of two project texts on arbitrary bytes: the text read and
// the one another program left on disk, split at the first zero byte (or in
// the middle without one). Whatever they hold, it names what differs
// without a fault.
#include "Tavdoc/ProjectChanges.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    const bool zero = split != std::string::npos;
    if (!zero)
        split = input.size() / 2;
    const std::string before = input.substr(0, split);
    const std::string after = input.substr(zero ? split + 1 : split);
    const TavProjectChanges changes = TavCompareProjectTexts(before, after);
    const std::string said = TavDescribeProjectChanges(changes);
    // Nothing said means nothing differs.
    if (said.empty() != changes.None())
        __builtin_trap();
    TavCompareProjectTexts(after, after);
    return 0;
}
