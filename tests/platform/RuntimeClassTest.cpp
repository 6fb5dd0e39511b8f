/*
 * Checks a registry that finds class descriptors and creates objects by name. The macros give each
 * test class a descriptor linked to its base, which IsKindOf follows; a name is known only between
 * registration and removal, so each test unregisters what it registered.
 */
#include "TavRuntimeClass.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

class CShape : public CTavObject {
    TAV_DECLARE_DYNAMIC(CShape)
};
class CSquare : public CShape {
    TAV_DECLARE_DYNCREATE(CSquare)
};
class CCircle : public CShape {
    TAV_DECLARE_DYNCREATE(CCircle)
};

TAV_IMPLEMENT_DYNAMIC(CShape, CTavObject)
TAV_IMPLEMENT_DYNCREATE(CSquare, CShape)
TAV_IMPLEMENT_DYNCREATE(CCircle, CShape)

}  // namespace

TEST(RuntimeClass, CreatesByNameAndChecksKinds)
{
    TavRegisterClass(TAV_RUNTIME_CLASS(CShape));
    TavRegisterClass(TAV_RUNTIME_CLASS(CSquare));
    std::unique_ptr<CTavObject> square(TavCreateObject("CSquare"));
    ASSERT_NE(square, nullptr);
    EXPECT_TRUE(square->IsKindOf(TAV_RUNTIME_CLASS(CShape)));
    EXPECT_TRUE(square->IsKindOf(TAV_RUNTIME_CLASS(CTavObject)));
    EXPECT_FALSE(square->IsKindOf(TAV_RUNTIME_CLASS(CCircle)));
    // Abstract and unknown classes give nothing.
    EXPECT_EQ(TavCreateObject("CShape"), nullptr);
    // CCircle has a descriptor and could be created, but it was not registered here, so its name
    // is unknown.
    EXPECT_EQ(TavCreateObject("CCircle"), nullptr);
    TavUnregisterClass(TAV_RUNTIME_CLASS(CSquare));
    TavUnregisterClass(TAV_RUNTIME_CLASS(CShape));
    EXPECT_EQ(TavFindClass("CSquare"), nullptr);
}

TEST(RuntimeClass, NewerRegistrationShadowsOlderUntilRemoved)
{
    // Carries the name CSquare but would create a CCircle; the address found tells which of the
    // two registrations answers.
    static constinit const CTavRuntimeClass other{"CSquare", &CShape::classCShape, &CCircle::CreateObject};
    TavRegisterClass(TAV_RUNTIME_CLASS(CSquare));
    TavRegisterClass(&other);
    EXPECT_EQ(TavFindClass("CSquare"), &other);
    TavUnregisterClass(&other);
    EXPECT_EQ(TavFindClass("CSquare"), TAV_RUNTIME_CLASS(CSquare));
    TavUnregisterClass(TAV_RUNTIME_CLASS(CSquare));
}
