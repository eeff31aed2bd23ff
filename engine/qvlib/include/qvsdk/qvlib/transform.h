#ifndef QVSDK_QVLIB_TRANSFORM_H
#define QVSDK_QVLIB_TRANSFORM_H

#include <qvsdk/qvlib/vmath.h>

// A decomposed transform: a point is scaled (per axis), rotated, then translated:
// translation + rotate(rotation, scale * point). Game objects, bones and physics bodies keep their
// local transforms in this form and turn them into matrices only when the world is built.
namespace qvTransform
{
    struct Transform
    {
        qvVMath::Quat    m_Rotation;
        qvVMath::Vector3 m_Translation;
        qvVMath::Vector3 m_Scale;

        // The identity: no rotation, no translation, scale (1, 1, 1).
        Transform() : m_Rotation(), m_Translation(), m_Scale(1.0f) {}
        Transform(const qvVMath::Vector3& translation, const qvVMath::Quat& rotation, const qvVMath::Vector3& scale)
        : m_Rotation(rotation), m_Translation(translation), m_Scale(scale)
        {
        }
        Transform(const qvVMath::Vector3& translation, const qvVMath::Quat& rotation, float uniform_scale)
        : m_Rotation(rotation), m_Translation(translation), m_Scale(uniform_scale)
        {
        }

        void SetIdentity() { *this = Transform(); }
        // The smallest scale component, for users that only handle uniform scale.
        float GetUniformScale() const
        {
            float s = m_Scale.x < m_Scale.y ? m_Scale.x : m_Scale.y;
            return s < m_Scale.z ? s : m_Scale.z;
        }
    };

    // The transform of b inside a: rotation a.r * b.r, translation a.t + rotate(a.r, a.s * b.t),
    // scale a.s * b.s (component by component). With a non-uniform a.s and a rotated b this is not
    // the matrix product; it is how the engine composes hierarchies of transforms.
    Transform Mul(const Transform& a, const Transform& b);
    // Conjugate rotation, reciprocal scale, translation (1 / s) * rotate(conjugate(r), -t). Every
    // scale component must be non-zero.
    Transform Inverse(const Transform& t);

    // translation + rotate(rotation, scale * p)
    qvVMath::Point3 Apply(const Transform& t, const qvVMath::Point3& p);
    // rotate(rotation, scale * v): a direction does not move with the translation.
    qvVMath::Vector3 Apply(const Transform& t, const qvVMath::Vector3& v);

    // T * R * S: the rotation matrix's columns scaled by x, y and z, the translation in column 3.
    qvVMath::Matrix4 ToMatrix4(const Transform& t);
    // The decomposition of a matrix without shear: scale from the lengths of the three upper
    // columns, rotation from those columns with the scale divided out, translation from column 3.
    // A zero column keeps its scale of 0 and contributes nothing to the rotation.
    Transform ToTransform(const qvVMath::Matrix4& m);

    // parent * child for columns 0 to 2, but the child's translation is carried by the parent's
    // column 2 normalised (over all four components), so a parent's scale along its own z does not
    // move its children along that axis. A column 2 of length 0 is used as it is.
    qvVMath::Matrix4 MulNoScaleZ(const qvVMath::Matrix4& parent, const qvVMath::Matrix4& child);
}

#endif
