/*
 * Combines, inverts and applies transforms made of a rotation, a translation and a per-axis scale,
 * and converts them to and from matrices. Points are scaled first, then rotated, then translated;
 * the other functions build on that order.
 */
#include <qvsdk/qvlib/transform.h>

#include <qvsdk/qvlib/assert.h>

namespace qvTransform
{
    using namespace qvVMath;

    Transform Mul(const Transform& a, const Transform& b)
    {
        Transform r;
        r.m_Rotation = a.m_Rotation * b.m_Rotation;
        r.m_Translation = a.m_Translation + Rotate(a.m_Rotation, MulPerElem(a.m_Scale, b.m_Translation));
        r.m_Scale = MulPerElem(a.m_Scale, b.m_Scale);
        return r;
    }

    Transform Inverse(const Transform& t)
    {
        QV_ASSERT(t.m_Scale.x != 0.0f && t.m_Scale.y != 0.0f && t.m_Scale.z != 0.0f &&
                  "Transform can not be inverted (0 scale-component).");
        Transform r;
        // The conjugate undoes a rotation only for a unit quaternion.
        r.m_Rotation = Conjugate(t.m_Rotation);
        r.m_Scale = DivPerElem(Vector3(1.0f), t.m_Scale);
        // Undone in reverse order: turned back first, then unscaled.
        r.m_Translation = MulPerElem(r.m_Scale, Rotate(r.m_Rotation, -t.m_Translation));
        return r;
    }

    Point3 Apply(const Transform& t, const Point3& p)
    {
        return Point3(t.m_Translation + Rotate(t.m_Rotation, MulPerElem(t.m_Scale, Vector3(p))));
    }

    Vector3 Apply(const Transform& t, const Vector3& v)
    {
        return Rotate(t.m_Rotation, MulPerElem(t.m_Scale, v));
    }

    Matrix4 ToMatrix4(const Transform& t)
    {
        Matrix3 r = Matrix3FromQuat(t.m_Rotation);
        // Scaling the columns, not the rows, applies the scale before the rotation, as Apply does.
        return Matrix4(Matrix3(r.col[0] * t.m_Scale.x, r.col[1] * t.m_Scale.y, r.col[2] * t.m_Scale.z),
                       t.m_Translation);
    }

    Transform ToTransform(const Matrix4& m)
    {
        Matrix3 upper = GetUpper3x3(m);
        Vector3 scale;
        for (int c = 0; c < 3; ++c)
        {
            scale[c] = Length(upper.col[c]);
            // A zero-length column is left as it is, which avoids a division by zero.
            if (scale[c] > 0.0f)
                upper.col[c] = upper.col[c] / scale[c];
        }
        // Rounding in the source matrix leaves the quaternion slightly off unit length.
        return Transform(GetTranslation(m), Normalize(QuatFromMatrix3(upper)), scale);
    }

    Matrix4 MulNoScaleZ(const Matrix4& parent, const Matrix4& child)
    {
        Matrix4 r = parent * child;
        Vector4 axis_z = parent.col[2];
        float length_sqr = LengthSqr(axis_z);
        if (length_sqr > 0.0f)
            axis_z = axis_z * (1.0f / sqrtf(length_sqr));
        const Vector4& t = child.col[3];
        // Only the translation differs from the plain product: with a parent z scale of 2, a child
        // z of 5 moves by 5, not 10. The parent's translation is added whole, which takes the
        // child's last w as 1.
        r.col[3] = parent.col[0] * t.x + parent.col[1] * t.y + axis_z * t.z + parent.col[3];
        return r;
    }
}
