#include <Box2D/Common/b2Math.h>

// Every solve guards a zero determinant the same way: a determinant that is not exactly 0 becomes
// its reciprocal, 0 stays 0, so a singular matrix yields zeros instead of infinities.

b2Vec3 b2Mat33::Solve33(const b2Vec3& b) const
{
    float32 det = b2Dot(ex, b2Cross(ey, ez));
    if (det != 0.0f)
        det = 1.0f / det;
    b2Vec3 x;
    x.x = det * b2Dot(b, b2Cross(ey, ez));
    x.y = det * b2Dot(ex, b2Cross(b, ez));
    x.z = det * b2Dot(ex, b2Cross(ey, b));
    return x;
}

b2Vec2 b2Mat33::Solve22(const b2Vec2& b) const
{
    b2Mat22 upperLeft(ex.x, ey.x, ex.y, ey.y);
    return upperLeft.Solve(b);
}

void b2Mat33::GetInverse22(b2Mat33* M) const
{
    b2Mat22 inverse = b2Mat22(ex.x, ey.x, ex.y, ey.y).GetInverse();
    M->ex.Set(inverse.ex.x, inverse.ex.y, 0.0f);
    M->ey.Set(inverse.ey.x, inverse.ey.y, 0.0f);
    M->ez.SetZero();
}

void b2Mat33::GetSymInverse33(b2Mat33* M) const
{
    float32 det = b2Dot(ex, b2Cross(ey, ez));
    if (det != 0.0f)
        det = 1.0f / det;

    float32 a11 = ex.x, a12 = ey.x, a13 = ez.x;
    float32 a22 = ey.y, a23 = ez.y;
    float32 a33 = ez.z;

    M->ex.x = det * (a22 * a33 - a23 * a23);
    M->ex.y = det * (a13 * a23 - a12 * a33);
    M->ex.z = det * (a12 * a23 - a13 * a22);

    M->ey.x = M->ex.y;
    M->ey.y = det * (a11 * a33 - a13 * a13);
    M->ey.z = det * (a13 * a12 - a11 * a23);

    M->ez.x = M->ex.z;
    M->ez.y = M->ey.z;
    M->ez.z = det * (a11 * a22 - a12 * a12);
}
