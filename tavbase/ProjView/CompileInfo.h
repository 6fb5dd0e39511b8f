// The compile and link context handed down the tree. This is the part the
// design objects use (one progress level per node, the rebuild flag); the
// compile driver extends it.
#pragma once

#include "ProjView/Progress.h"

class CCompileInfo {
public:
    explicit CCompileInfo(int rebuild = 0) : m_Rebuild(rebuild), m_Progress("Compiling...") {}
    virtual ~CCompileInfo() = default;
    CCompileInfo(const CCompileInfo&) = delete;
    CCompileInfo& operator=(const CCompileInfo&) = delete;

    virtual void Descend(int count) { m_Progress.Descend(count); }
    virtual void Ascend() { m_Progress.Ascend(); }
    int IsRebuild() const { return m_Rebuild; }
    void SetRebuild(int rebuild) { m_Rebuild = rebuild; }
    CProgress& GetProgress() { return m_Progress; }

private:
    int m_Rebuild;
    CProgress m_Progress;
};
