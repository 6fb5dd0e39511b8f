/*
 * Appends a copy of each compile to a list the caller owns, or returns false while none is set.
 */
#include "Extprog/CompileRecording.h"

namespace {

std::vector<CRecordedCompile>* g_Recording = nullptr;

}  // namespace

void SetCompileRecording(std::vector<CRecordedCompile>* into)
{
    g_Recording = into;
}

bool RecordCompile(const CRecordedCompile& compile)
{
    if (g_Recording == nullptr)
        return false;
    g_Recording->push_back(compile);
    return true;
}
