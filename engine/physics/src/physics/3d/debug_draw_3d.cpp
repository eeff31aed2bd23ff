/*
 * Turns Bullet's debug output into point lists for the lines callback, and its warnings and text
 * into log entries. Lines and contact points both take the callback, the inverse scale, the alpha
 * and the user data from the record behind m_Callbacks, so that record must stay alive as long as
 * the drawer is in use.
 */
#include "debug_draw_3d.h"

#include <qvsdk/qvlib/log.h>

namespace qvPhysics
{
    namespace
    {
        qvVMath::Point3 ToPoint(const btVector3& p, float inv_scale)
        {
            return qvVMath::Point3(p.getX() * inv_scale, p.getY() * inv_scale, p.getZ() * inv_scale);
        }

        qvVMath::Vector4 ToColor(const btVector3& color, float alpha)
        {
            return qvVMath::Vector4(color.getX(), color.getY(), color.getZ(), alpha);
        }
    }

    void DebugDraw3D::drawLine(const btVector3& from, const btVector3& to, const btVector3& color)
    {
        const DebugCallbacks* callbacks = m_Callbacks;
        if (!callbacks->m_DrawLines)
            return;
        qvVMath::Point3 points[2] = {ToPoint(from, callbacks->m_InvScale), ToPoint(to, callbacks->m_InvScale)};
        callbacks->m_DrawLines(points, 2, ToColor(color, callbacks->m_Alpha), callbacks->m_UserData);
    }

    void DebugDraw3D::drawContactPoint(const btVector3& PointOnB, const btVector3& normalOnB, btScalar distance,
                                       int lifeTime, const btVector3& color)
    {
        const DebugCallbacks* callbacks = m_Callbacks;
        if (!callbacks->m_DrawLines)
            return;
        const btVector3& n = normalOnB;
        QV_ASSERT(n.length2() > 0.0f);
        // Two directions across the normal: from whichever axis lies further from it.
        btVector3 a = btFabs(n.getY()) > btFabs(n.getX()) ? btVector3(1, 0, 0) : btVector3(0, 1, 0);
        // For n = (0, 1, 0) the chosen axis is (1, 0, 0), t2 becomes (0, 0, -1) and t3 becomes (1,
        // 0, 0).
        btVector3 t2 = n.cross(a);
        QV_ASSERT(t2.length2() > 0.0f);
        t2.normalize();
        // t2 has unit length and is perpendicular to n, so t3 is as long as n and needs no
        // normalizing.
        btVector3 t3 = t2.cross(n);

        // The point is scaled; the normal and the cross are drawn at their own length.
        float m = callbacks->m_InvScale;
        qvVMath::Point3 p = ToPoint(PointOnB, m);
        qvVMath::Vector3 normal(n.getX(), n.getY(), n.getZ());
        qvVMath::Vector3 v2(t2.getX(), t2.getY(), t2.getZ());
        qvVMath::Vector3 v3(t3.getX(), t3.getY(), t3.getZ());
        // Each pair of points is one line. A negative distance puts the last line on the other
        // side of the point.
        qvVMath::Point3 points[10] = {p, p + normal - v3, p, p + normal + v3, p, p + normal - v2,
                                      p, p + normal + v2, p, p + normal * distance};
        // A lifetime of 0 keeps the full alpha and 51 leaves 0.8 of it.
        float alpha = (1.0f - (float)lifeTime / 255.0f) * callbacks->m_Alpha;
        callbacks->m_DrawLines(points, 10, ToColor(color, alpha), callbacks->m_UserData);
    }

    void DebugDraw3D::reportErrorWarning(const char* warningString)
    {
        qvLogWarning("%s", warningString);
    }

    void DebugDraw3D::draw3dText(const btVector3& location, const char* textString)
    {
        float m = m_Callbacks->m_InvScale;
        qvLogInfo("[%.2f, %.2f, %.2f]: %s\n", location.getX() * m, location.getY() * m, location.getZ() * m, textString);
    }
}
