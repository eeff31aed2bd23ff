// Local and world transforms. World matrices are recomputed level by level over the flat level
// arrays, each instance with one product against its parent's matrix computed one level up.
//
// Two products exist: with scale along Z the plain matrix product; without it (the default) the
// child's translation is carried by the parent's Z axis normalised, so a parent's scale along its
// own Z does not push its children along that axis.

#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    void CheckEuler(Instance* instance)
    {
        // Bit for bit: whoever wrote the angles wants exactly them, and NaNs must not make the
        // rotation be rebuilt every pass.
        if (memcmp(&instance->m_EulerRotation, &instance->m_PrevEulerRotation, sizeof(float) * 3) != 0)
        {
            instance->m_PrevEulerRotation = instance->m_EulerRotation;
            instance->m_Rotation = qvVMath::EulerToQuat(instance->m_EulerRotation);
        }
    }

    qvVMath::Matrix4 LocalMatrix(const Instance* instance)
    {
        qvTransform::Transform transform(qvVMath::Vector3(instance->m_Position), instance->m_Rotation, instance->m_Scale);
        return qvTransform::ToMatrix4(transform);
    }

    qvVMath::Matrix4 ComposeWorld(const qvVMath::Matrix4& parent, const qvVMath::Matrix4& local, bool scale_along_z)
    {
        if (scale_along_z)
            return parent * local;
        return qvTransform::MulNoScaleZ(parent, local);
    }

    void UpdateTransforms(Collection* collection)
    {
        QV_PROFILE_SCOPE("GameObject", "UpdateTransforms");
        // Nothing a world matrix follows from has changed: they are all as they would be made.
        if (!collection->m_LocalTransformsChanged)
            return;
        collection->m_LocalTransformsChanged = 0;
        ++collection->m_TransformGeneration;
        qvVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        bool scale_along_z = collection->m_ScaleAlongZ != 0;

        const qvArray<uint16_t>& roots = collection->m_LevelIndices[0];
        uint32_t root_count = roots.Size();
        for (uint32_t i = 0; i < root_count; ++i)
        {
            Instance* instance = collection->m_Instances[roots[i]];
            QV_ASSERT(instance->m_Parent == INVALID_INSTANCE_INDEX);
            CheckEuler(instance);
            world[instance->m_Index] = LocalMatrix(instance);
        }

        for (uint32_t level = 1; level < MAX_HIERARCHICAL_DEPTH; ++level)
        {
            const qvArray<uint16_t>& indices = collection->m_LevelIndices[level];
            uint32_t count = indices.Size();
            if (count == 0)
                continue;
            for (uint32_t i = 0; i < count; ++i)
            {
                Instance* instance = collection->m_Instances[indices[i]];
                CheckEuler(instance);
                world[instance->m_Index] = ComposeWorld(world[instance->m_Parent], LocalMatrix(instance), scale_along_z);
            }
        }
    }

    void UpdateTransforms(HCollection collection)
    {
        UpdateTransforms(GetCollectionRecord(collection));
    }

    // Local transform -------------------------------------------------------------------------

    void SetPosition(HInstance instance, const qvVMath::Point3& position)
    {
        instance->m_Position = position;
        MarkLocalTransformsChanged(instance->m_Collection);
    }

    qvVMath::Point3 GetPosition(HInstance instance)
    {
        return instance->m_Position;
    }

    void SetRotation(HInstance instance, const qvVMath::Quat& rotation)
    {
        instance->m_Rotation = rotation;
        MarkLocalTransformsChanged(instance->m_Collection);
    }

    qvVMath::Quat GetRotation(HInstance instance)
    {
        return instance->m_Rotation;
    }

    void SetScale(HInstance instance, float scale)
    {
        instance->m_Scale = qvVMath::Vector3(scale, scale, scale);
        MarkLocalTransformsChanged(instance->m_Collection);
    }

    void SetScale(HInstance instance, const qvVMath::Vector3& scale)
    {
        instance->m_Scale = qvVMath::Vector3(scale.x, scale.y, scale.z);
        MarkLocalTransformsChanged(instance->m_Collection);
    }

    uint32_t GetTransformGeneration(HCollection collection)
    {
        return GetCollectionRecord(collection)->m_TransformGeneration;
    }

    qvVMath::Vector3 GetScale(HInstance instance)
    {
        return instance->m_Scale;
    }

    float GetUniformScale(HInstance instance)
    {
        const qvVMath::Vector3& s = instance->m_Scale;
        float m = s.x < s.y ? s.x : s.y;
        return m < s.z ? m : s.z;
    }

    // World transform -------------------------------------------------------------------------

    const qvVMath::Matrix4& GetWorldMatrix(HInstance instance)
    {
        return instance->m_Collection->m_WorldTransforms[instance->m_Index];
    }

    qvVMath::Point3 GetWorldPosition(HInstance instance)
    {
        const qvVMath::Matrix4& m = GetWorldMatrix(instance);
        return qvVMath::Point3(m.col[3].x, m.col[3].y, m.col[3].z);
    }

    qvVMath::Quat GetWorldRotation(HInstance instance)
    {
        qvVMath::Matrix4 m = GetWorldMatrix(instance);
        qvVMath::ResetScale(&m);
        return qvVMath::QuatFromMatrix3(qvVMath::GetUpper3x3(m));
    }

    qvVMath::Vector3 GetWorldScale(HInstance instance)
    {
        const qvVMath::Matrix4& m = GetWorldMatrix(instance);
        return qvVMath::Vector3(qvVMath::Length(qvVMath::Vector3(m.col[0])), qvVMath::Length(qvVMath::Vector3(m.col[1])),
                                qvVMath::Length(qvVMath::Vector3(m.col[2])));
    }

    float GetWorldUniformScale(HInstance instance)
    {
        qvVMath::Vector3 s = GetWorldScale(instance);
        float m = s.x > s.y ? s.x : s.y;
        return m > s.z ? m : s.z;
    }

    qvTransform::Transform GetWorldTransform(HInstance instance)
    {
        return qvTransform::ToTransform(GetWorldMatrix(instance));
    }

    bool GetScaleAlongZ(HInstance instance)
    {
        return instance->m_ScaleAlongZ != 0;
    }
}
