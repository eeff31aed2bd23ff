#ifndef QVSDK_QVLIB_VMATH_H
#define QVSDK_QVLIB_VMATH_H

#include <math.h>
#include <stdint.h>

// The engine's vector math: 32-bit float points, vectors, quaternions and matrices, shared by game
// objects, rendering, physics, particles, animation and the script bindings.
//
// Layout is part of the interface. Point3 and Vector3 are 16 bytes (x, y, z and a fourth float that
// the math carries but never reads) so that they match the qdf point3/vector3 records and can be
// copied to and from them as a whole. Matrix4 is column-major, four columns of (x, y, z, w), with the
// translation in column 3: element (row r, column c) is col[c][r]. Quat is (x, y, z, w) with the
// identity (0, 0, 0, 1). Quaternion products follow Hamilton: a * b applies b first.
//
// The values are plain 4-byte-aligned records, so they may live anywhere a float may (inside qdf
// records, Lua userdata, packed arrays). The components keep their conventional short names.
//
// Nothing here tests for division by zero, singular matrices or zero-length axes: such inputs give
// infinities or NaNs, which callers that take untrusted values (the script bindings) check for.
namespace qvVMath
{
    struct Vector3;
    struct Point3;
    struct Vector4;

    struct Vector3
    {
        float x, y, z;
        // Padding to 16 bytes; zero in every value made here.
        float d;

        Vector3() : x(0.0f), y(0.0f), z(0.0f), d(0.0f) {}
        explicit Vector3(float s) : x(s), y(s), z(s), d(0.0f) {}
        Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_), d(0.0f) {}
        explicit inline Vector3(const Point3& p);
        explicit inline Vector3(const Vector4& v);

        float& operator[](int i) { return (&x)[i]; }
        float operator[](int i) const { return (&x)[i]; }
    };

    struct Point3
    {
        float x, y, z;
        // Padding to 16 bytes; zero in every value made here.
        float d;

        Point3() : x(0.0f), y(0.0f), z(0.0f), d(0.0f) {}
        explicit Point3(float s) : x(s), y(s), z(s), d(0.0f) {}
        Point3(float x_, float y_, float z_) : x(x_), y(y_), z(z_), d(0.0f) {}
        explicit Point3(const Vector3& v) : x(v.x), y(v.y), z(v.z), d(0.0f) {}

        float& operator[](int i) { return (&x)[i]; }
        float operator[](int i) const { return (&x)[i]; }
    };

    struct Vector4
    {
        float x, y, z, w;

        Vector4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
        explicit Vector4(float s) : x(s), y(s), z(s), w(s) {}
        Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
        Vector4(const Vector3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
        // A point as a homogeneous vector: w = 1.
        explicit Vector4(const Point3& p) : x(p.x), y(p.y), z(p.z), w(1.0f) {}
        // A direction as a homogeneous vector: w = 0.
        explicit Vector4(const Vector3& v) : x(v.x), y(v.y), z(v.z), w(0.0f) {}

        float& operator[](int i) { return (&x)[i]; }
        float operator[](int i) const { return (&x)[i]; }
    };

    inline Vector3::Vector3(const Point3& p) : x(p.x), y(p.y), z(p.z), d(0.0f) {}
    inline Vector3::Vector3(const Vector4& v) : x(v.x), y(v.y), z(v.z), d(0.0f) {}

    struct Quat
    {
        float x, y, z, w;

        Quat() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
        Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
        Quat(const Vector3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

        float& operator[](int i) { return (&x)[i]; }
        float operator[](int i) const { return (&x)[i]; }
    };

    // Three columns; the identity by default.
    struct Matrix3
    {
        Vector3 col[3];

        Matrix3()
        {
            col[0] = Vector3(1.0f, 0.0f, 0.0f);
            col[1] = Vector3(0.0f, 1.0f, 0.0f);
            col[2] = Vector3(0.0f, 0.0f, 1.0f);
        }
        Matrix3(const Vector3& c0, const Vector3& c1, const Vector3& c2)
        {
            col[0] = c0;
            col[1] = c1;
            col[2] = c2;
        }
    };

    // Four columns; the identity by default.
    struct Matrix4
    {
        Vector4 col[4];

        Matrix4()
        {
            col[0] = Vector4(1.0f, 0.0f, 0.0f, 0.0f);
            col[1] = Vector4(0.0f, 1.0f, 0.0f, 0.0f);
            col[2] = Vector4(0.0f, 0.0f, 1.0f, 0.0f);
            col[3] = Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        }
        Matrix4(const Vector4& c0, const Vector4& c1, const Vector4& c2, const Vector4& c3)
        {
            col[0] = c0;
            col[1] = c1;
            col[2] = c2;
            col[3] = c3;
        }
        // Rotation and scale from the 3x3, translation in column 3, bottom row (0, 0, 0, 1).
        Matrix4(const Matrix3& upper, const Vector3& translation)
        {
            col[0] = Vector4(upper.col[0], 0.0f);
            col[1] = Vector4(upper.col[1], 0.0f);
            col[2] = Vector4(upper.col[2], 0.0f);
            col[3] = Vector4(translation, 1.0f);
        }

        // Element of row r, column c.
        float& Elem(int r, int c) { return col[c][r]; }
        float Elem(int r, int c) const { return col[c][r]; }
    };

    // Vector3 -----------------------------------------------------------------------------------

    inline Vector3 operator+(const Vector3& a, const Vector3& b) { return Vector3(a.x + b.x, a.y + b.y, a.z + b.z); }
    inline Vector3 operator-(const Vector3& a, const Vector3& b) { return Vector3(a.x - b.x, a.y - b.y, a.z - b.z); }
    inline Vector3 operator-(const Vector3& a) { return Vector3(-a.x, -a.y, -a.z); }
    inline Vector3 operator*(const Vector3& a, float s) { return Vector3(a.x * s, a.y * s, a.z * s); }
    inline Vector3 operator*(float s, const Vector3& a) { return Vector3(a.x * s, a.y * s, a.z * s); }
    inline Vector3 operator/(const Vector3& a, float s) { return Vector3(a.x / s, a.y / s, a.z / s); }
    inline Vector3& operator+=(Vector3& a, const Vector3& b) { a = a + b; return a; }
    inline Vector3& operator-=(Vector3& a, const Vector3& b) { a = a - b; return a; }
    inline Vector3& operator*=(Vector3& a, float s) { a = a * s; return a; }

    inline float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    inline float LengthSqr(const Vector3& v) { return Dot(v, v); }
    inline float Length(const Vector3& v) { return sqrtf(LengthSqr(v)); }
    // Each component times 1 / length; a zero vector gives NaNs.
    inline Vector3 Normalize(const Vector3& v) { return v * (1.0f / Length(v)); }
    inline Vector3 Cross(const Vector3& a, const Vector3& b)
    {
        return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
    inline Vector3 MulPerElem(const Vector3& a, const Vector3& b) { return Vector3(a.x * b.x, a.y * b.y, a.z * b.z); }
    inline Vector3 DivPerElem(const Vector3& a, const Vector3& b) { return Vector3(a.x / b.x, a.y / b.y, a.z / b.z); }
    // a + (b - a) t
    inline Vector3 Lerp(float t, const Vector3& a, const Vector3& b) { return a + (b - a) * t; }
    Vector3 Slerp(float t, const Vector3& a, const Vector3& b);

    // Point3 ------------------------------------------------------------------------------------

    inline Point3 operator+(const Point3& p, const Vector3& v) { return Point3(p.x + v.x, p.y + v.y, p.z + v.z); }
    inline Point3 operator-(const Point3& p, const Vector3& v) { return Point3(p.x - v.x, p.y - v.y, p.z - v.z); }
    inline Vector3 operator-(const Point3& a, const Point3& b) { return Vector3(a.x - b.x, a.y - b.y, a.z - b.z); }
    inline Point3& operator+=(Point3& p, const Vector3& v) { p = p + v; return p; }
    inline Point3 Lerp(float t, const Point3& a, const Point3& b) { return a + (b - a) * t; }
    inline float DistSqr(const Point3& a, const Point3& b) { return LengthSqr(a - b); }
    inline float Dist(const Point3& a, const Point3& b) { return Length(a - b); }

    // Vector4 -----------------------------------------------------------------------------------

    inline Vector4 operator+(const Vector4& a, const Vector4& b) { return Vector4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
    inline Vector4 operator-(const Vector4& a, const Vector4& b) { return Vector4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
    inline Vector4 operator-(const Vector4& a) { return Vector4(-a.x, -a.y, -a.z, -a.w); }
    inline Vector4 operator*(const Vector4& a, float s) { return Vector4(a.x * s, a.y * s, a.z * s, a.w * s); }
    inline Vector4 operator*(float s, const Vector4& a) { return Vector4(a.x * s, a.y * s, a.z * s, a.w * s); }
    inline Vector4 operator/(const Vector4& a, float s) { return Vector4(a.x / s, a.y / s, a.z / s, a.w / s); }
    inline Vector4& operator+=(Vector4& a, const Vector4& b) { a = a + b; return a; }
    inline Vector4& operator-=(Vector4& a, const Vector4& b) { a = a - b; return a; }
    inline Vector4& operator*=(Vector4& a, float s) { a = a * s; return a; }

    inline float Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    inline float LengthSqr(const Vector4& v) { return Dot(v, v); }
    inline float Length(const Vector4& v) { return sqrtf(LengthSqr(v)); }
    inline Vector4 Normalize(const Vector4& v) { return v * (1.0f / Length(v)); }
    inline Vector4 MulPerElem(const Vector4& a, const Vector4& b) { return Vector4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }
    inline Vector4 DivPerElem(const Vector4& a, const Vector4& b) { return Vector4(a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w); }
    inline Vector4 Lerp(float t, const Vector4& a, const Vector4& b) { return a + (b - a) * t; }
    Vector4 Slerp(float t, const Vector4& a, const Vector4& b);

    // Quat --------------------------------------------------------------------------------------

    // The Hamilton product: a * b applies b first.
    inline Quat operator*(const Quat& a, const Quat& b)
    {
        return Quat(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                    a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                    a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
                    a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    }
    inline Quat Mul(const Quat& a, const Quat& b) { return a * b; }
    inline Quat Conjugate(const Quat& q) { return Quat(-q.x, -q.y, -q.z, q.w); }
    inline float Dot(const Quat& a, const Quat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    inline float LengthSqr(const Quat& q) { return Dot(q, q); }
    inline float Length(const Quat& q) { return sqrtf(LengthSqr(q)); }
    inline Quat Normalize(const Quat& q)
    {
        float s = 1.0f / Length(q);
        return Quat(q.x * s, q.y * s, q.z * s, q.w * s);
    }
    inline Vector3 GetXYZ(const Quat& q) { return Vector3(q.x, q.y, q.z); }
    // Component by component, not renormalised.
    inline Quat Lerp(float t, const Quat& a, const Quat& b)
    {
        return Quat(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
    }
    // Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc: when dot(a, b) is
    // negative, a is negated. With a = acos(dot) the weights are sin((1 - t) a) / sin a and
    // sin(t a) / sin a while the dot product is below 0.999, else the linear weights 1 - t and t.
    // The result is not renormalised. Skeletal animation and the script runtime both use it.
    Quat Slerp(float t, const Quat& a, const Quat& b);

    // v rotated by the unit quaternion q (q v q*).
    inline Vector3 Rotate(const Quat& q, const Vector3& v)
    {
        Vector3 u(q.x, q.y, q.z);
        Vector3 t = Cross(u, v) * 2.0f;
        return v + t * q.w + Cross(u, t);
    }

    // (axis sin(angle / 2), cos(angle / 2)); the axis is not normalised.
    Quat QuatAxisAngle(const Vector3& axis, float angle);
    Quat QuatRotationX(float angle);
    Quat QuatRotationY(float angle);
    Quat QuatRotationZ(float angle);
    // The rotation taking unit vector a to unit vector b: s = sqrt(2 (1 + dot(a, b))),
    // (cross(a, b) / s, s / 2). No normalisation and no special case for opposite vectors.
    Quat QuatFromTo(const Vector3& a, const Vector3& b);
    // The quaternion of a rotation matrix (largest-diagonal method: the trace form when
    // m00 + m11 + m22 >= 0, else the form of the largest diagonal element). The input is not
    // orthonormalised.
    Quat QuatFromMatrix3(const Matrix3& m);
    Matrix3 Matrix3FromQuat(const Quat& q);

    // Euler angles in degrees about x, y and z. The rotation is applied about x first, then z, then
    // y: q = Ry * Rz * Rx (heading about y, attitude about z, bank about x).
    Quat EulerToQuat(const Vector3& degrees);
    // The inverse of EulerToQuat for a unit quaternion: bank (x) and heading (y) in (-180, 180],
    // attitude (z) in [-90, 90]. Near attitude +-90 the bank is folded into the heading and is 0.
    Vector3 QuatToEuler(const Quat& q);

    // Matrix3 -----------------------------------------------------------------------------------

    inline Vector3 operator*(const Matrix3& m, const Vector3& v)
    {
        return m.col[0] * v.x + m.col[1] * v.y + m.col[2] * v.z;
    }
    inline Matrix3 operator*(const Matrix3& a, const Matrix3& b)
    {
        return Matrix3(a * b.col[0], a * b.col[1], a * b.col[2]);
    }
    inline Matrix3 Mul(const Matrix3& a, const Matrix3& b) { return a * b; }
    inline Vector3 Mul(const Matrix3& m, const Vector3& v) { return m * v; }
    Matrix3 Transpose(const Matrix3& m);
    float Determinant(const Matrix3& m);
    // Cofactors over the determinant; no test for a singular matrix.
    Matrix3 Inverse(const Matrix3& m);

    // Matrix4 -----------------------------------------------------------------------------------

    inline Vector4 operator*(const Matrix4& m, const Vector4& v)
    {
        return m.col[0] * v.x + m.col[1] * v.y + m.col[2] * v.z + m.col[3] * v.w;
    }
    // A point carries w = 1, a direction w = 0.
    inline Vector4 operator*(const Matrix4& m, const Point3& p)
    {
        return m.col[0] * p.x + m.col[1] * p.y + m.col[2] * p.z + m.col[3];
    }
    inline Vector4 operator*(const Matrix4& m, const Vector3& v)
    {
        return m.col[0] * v.x + m.col[1] * v.y + m.col[2] * v.z;
    }
    // a * b applies b first.
    inline Matrix4 operator*(const Matrix4& a, const Matrix4& b)
    {
        return Matrix4(a * b.col[0], a * b.col[1], a * b.col[2], a * b.col[3]);
    }
    inline Matrix4 operator*(const Matrix4& m, float s)
    {
        return Matrix4(m.col[0] * s, m.col[1] * s, m.col[2] * s, m.col[3] * s);
    }
    inline Matrix4 operator*(float s, const Matrix4& m) { return m * s; }
    inline Matrix4 Mul(const Matrix4& a, const Matrix4& b) { return a * b; }
    inline Vector4 Mul(const Matrix4& m, const Vector4& v) { return m * v; }

    inline Vector3 GetTranslation(const Matrix4& m) { return Vector3(m.col[3]); }
    inline void SetTranslation(Matrix4& m, const Vector3& t) { m.col[3] = Vector4(t, m.col[3].w); }
    inline Matrix3 GetUpper3x3(const Matrix4& m)
    {
        return Matrix3(Vector3(m.col[0]), Vector3(m.col[1]), Vector3(m.col[2]));
    }
    // Replaces x, y and z of columns 0 to 2; the bottom row stays.
    inline void SetUpper3x3(Matrix4& m, const Matrix3& u)
    {
        for (int c = 0; c < 3; ++c)
            m.col[c] = Vector4(u.col[c], m.col[c].w);
    }

    Matrix4 Transpose(const Matrix4& m);
    // The general inverse: every cofactor times 1 / determinant. A singular matrix gives
    // infinities or NaNs.
    Matrix4 Inverse(const Matrix4& m);
    // The inverse of a rigid transform (pure rotation and translation): the upper 3x3 transposed,
    // translation -(R^T t), bottom row (0, 0, 0, 1).
    Matrix4 OrthoInverse(const Matrix4& m);
    // The inverse of an affine transform: the upper 3x3 inverted by cofactors, translation minus
    // that inverse times the translation, bottom row (0, 0, 0, 1).
    Matrix4 AffineInverse(const Matrix4& m);
    // Divides the lengths of the three upper columns out of the matrix and returns them. When a
    // column has length 0 it returns (1, 1, 1) and leaves the matrix as it was.
    Vector3 ResetScale(Matrix4* m);

    Matrix4 Matrix4Translation(const Vector3& t);
    Matrix4 Matrix4Scale(const Vector3& s);
    Matrix4 Matrix4RotationX(float angle);
    Matrix4 Matrix4RotationY(float angle);
    Matrix4 Matrix4RotationZ(float angle);
    // Rotation by angle about axis (Rodrigues form); the axis is not normalised.
    Matrix4 Matrix4AxisAngle(const Vector3& axis, float angle);
    // The rotation matrix of a unit quaternion, no translation.
    Matrix4 Matrix4FromQuat(const Quat& q);
    // Rotation of q and translation t.
    Matrix4 Matrix4FromQuat(const Quat& q, const Vector3& t);

    // Projections in the OpenGL conventions: camera looking down -z, clip-space z in [-1, 1].
    Matrix4 Matrix4Frustum(float left, float right, float bottom, float top, float z_near, float z_far);
    Matrix4 Matrix4Orthographic(float left, float right, float bottom, float top, float z_near, float z_far);
    // fov is the vertical field of view in radians.
    Matrix4 Matrix4Perspective(float fov, float aspect, float z_near, float z_far);
    // The view matrix of a camera at eye looking at target: the rigid inverse of the camera
    // transform with z = normalise(eye - target), x = normalise(cross(normalise(up), z)),
    // y = cross(z, x) and translation eye.
    Matrix4 Matrix4LookAt(const Point3& eye, const Point3& target, const Vector3& up);

    // cos(2 pi i / 128) for i = 0..127, the table behind the engine's table-driven rotations
    // (65536 angle units per turn: the top 7 bits of a 16-bit angle pick the entry, the low 9 bits
    // blend towards the next one).
    extern const float CosTable[128];

    // The cosine of x (radians) from CosTable, blended linearly between entries: absolute error
    // below 0.0004. Angles wrap at 65536 units per turn, so negative and large angles need no
    // reduction; an angle too large for a 32-bit unit count (or NaN) reads entry 0.
    inline float TableCos(float x)
    {
        // 65536 units per turn, computed in double so that the unit count of a float angle is
        // exact. Truncation to 32 bits is undefined past its range; such angles (and NaN) take
        // unit 0, which is what the processor's own conversion leaves in the low 16 bits.
        double units = (double)x * 10430.378350470453;
        uint32_t i = 0;
        if (units > -2147483648.0 && units < 2147483648.0)
            i = (uint32_t)(int32_t)units & 0xffff;
        uint32_t j = i >> 9;
        float w = (float)(i & 511) * (1.0f / 512.0f);
        return (1.0f - w) * CosTable[j] + w * CosTable[(j + 1) & 127];
    }

    // The rotation by angle (radians) about axis 0 = X, 1 = Y or 2 = Z, from the cosine table
    // instead of sinf and cosf: the axis component is TableCos(angle / 2 - pi / 2), w is
    // TableCos(angle / 2), not renormalised. Particles turn every particle with it each frame and
    // skeletal animation uses it for single-axis rotations, so both see identical values. Inline:
    // it runs for every particle of every frame.
    inline Quat QuatFromAngle(int axis, float angle)
    {
        float half = angle * 0.5f;
        Quat q(0.0f, 0.0f, 0.0f, 0.0f);
        q[axis] = TableCos(half - 1.5707964f);
        q.w = TableCos(half);
        return q;
    }
}

#endif
