#ifndef SCRIPT_SCRIPT_VMATH_H
#define SCRIPT_SCRIPT_VMATH_H

#include <stdint.h>

#include <qvlib/vmath.h>

extern "C"
{
#include <lua.h>
}

// The vector-math values of scripts: the Lua types "vector", "vector3", "vector4", "quat" and
// "matrix4" and the vmath module. Every binding that takes or gives vector values goes through
// these operations.
namespace qvScript
{
    // Registers the five types and the global table vmath; the stack is left as it was.
    void InitializeVMath(lua_State* L);

    // The value at index must be of the type (else the user-type error) and hold no NaN (else
    // "argument #<index> contains one or more values which are not numbers: ..."). Never null.
    qvVMath::Vector3* CheckVector3(lua_State* L, int index);
    qvVMath::Vector4* CheckVector4(lua_State* L, int index);
    qvVMath::Quat* CheckQuat(lua_State* L, int index);
    qvVMath::Matrix4* CheckMatrix4(lua_State* L, int index);
    // For values that become transforms (positions, rotations, scales): as CheckVector3 and
    // CheckQuat, and no component may be infinite either ("argument #<index> contains one or more
    // values which are not finite: ..."); a number must stay finite as a float ("argument #<index>
    // is not a finite number: ..."). What reaches a physics world must be finite.
    qvVMath::Vector3* CheckFiniteVector3(lua_State* L, int index);
    qvVMath::Quat* CheckFiniteQuat(lua_State* L, int index);
    float CheckFiniteFloat(lua_State* L, int index);
    // Type check only. The record stays valid while the Lua value is referenced.
    qvVMath::FloatVector* CheckVector(lua_State* L, int index);

    // Null for a value of another type; no NaN check.
    qvVMath::Vector3* ToVector3(lua_State* L, int index);
    qvVMath::Vector4* ToVector4(lua_State* L, int index);
    qvVMath::Quat* ToQuat(lua_State* L, int index);
    qvVMath::Matrix4* ToMatrix4(lua_State* L, int index);

    bool IsVector(lua_State* L, int index);
    bool IsVector3(lua_State* L, int index);
    bool IsVector4(lua_State* L, int index);
    bool IsQuat(lua_State* L, int index);
    bool IsMatrix4(lua_State* L, int index);

    // Each pushes one new userdata holding a copy of the value.
    void PushVector3(lua_State* L, const qvVMath::Vector3& v);
    void PushVector4(lua_State* L, const qvVMath::Vector4& v);
    void PushQuat(lua_State* L, const qvVMath::Quat& q);
    void PushMatrix4(lua_State* L, const qvVMath::Matrix4& m);
    // The userdata takes ownership: its collection frees the values (malloc) and the record
    // (malloc). A count of 0 has no values.
    void PushVector(lua_State* L, qvVMath::FloatVector* v);
}

#endif
