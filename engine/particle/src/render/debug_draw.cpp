// Wire outlines of emitter shapes for inspection, coloured by state: green while awake, blue while
// sleeping, and for once-playing or retiring emitters a fade from green to blue over the cycle.
// The sizes are the first spline point of the SIZE_X, SIZE_Y and SIZE_Z curves.

#include <math.h>

#include "particle_private.h"

namespace qvParticle
{
    namespace
    {
        // Sixteen chords per circle, 22.5 degrees apart.
        const uint32_t CIRCLE_SEGMENTS = 16;
        const float TWO_PI = 6.2831855f;

        // Draws in an emitter's local axes: callers give points relative to the emitter's origin,
        // and each end goes through ToWorld before it reaches the callback. The user context and
        // callback are borrowed for the duration of one DebugRender call.
        struct Frame
        {
            qvVMath::Quat m_Rotation;
            qvVMath::Point3 m_Origin;
            void* m_UserContext;
            RenderLineCallback m_Line;
            qvVMath::Vector4 m_Color;

            qvVMath::Point3 ToWorld(const qvVMath::Vector3& local) const
            {
                // Rotation and origin only, no scale: sizes must already carry the instance scale
                // when they get here.
                return m_Origin + qvVMath::Rotate(m_Rotation, local);
            }

            void Line(const qvVMath::Vector3& a, const qvVMath::Vector3& b) const
            {
                m_Line(m_UserContext, ToWorld(a), ToWorld(b), m_Color);
            }

            // A circle about the origin spanned by the unit axes u and v.
            void Circle(const qvVMath::Vector3& centre, const qvVMath::Vector3& u, const qvVMath::Vector3& v,
                        float radius) const
            {
                // The point at angle 0, where cos is 1 and sin is 0, so the loop can start at 1.
                // Step 4 lies at a quarter turn, centre + v * radius, and step 16 comes back to
                // this point, closing the outline.
                qvVMath::Vector3 previous = centre + u * radius;
                for (uint32_t i = 1; i <= CIRCLE_SEGMENTS; ++i)
                {
                    float a = TWO_PI * (float)i / (float)CIRCLE_SEGMENTS;
                    qvVMath::Vector3 next = centre + u * (cosf(a) * radius) + v * (sinf(a) * radius);
                    Line(previous, next);
                    previous = next;
                }
            }
        };

        // The first point's value of the (last) entry with the key; false when there is none.
        bool ShapeSize(const EmitterMessage& message, qvParticleQDF::EmitterKey key, float* size)
        {
            // Overwritten by each match, so a later entry without points hides an earlier one that
            // had some. The size may then still hold the earlier value, so callers must test the
            // result before using it.
            bool found = false;
            for (uint32_t i = 0; i < message.m_Properties.m_Count; ++i)
            {
                const qvParticleQDF::Emitter::Property& p = message.m_Properties.m_Data[i];
                if (p.m_Key != key)
                    continue;
                found = p.m_Points.m_Count != 0;
                if (found)
                    *size = p.m_Points.m_Data[0].m_Y;
            }
            return found;
        }

        // Takes half extents. Eight corners with three edges each, every edge shared by two
        // corners, make 12 lines.
        void DrawBox(const Frame& frame, const qvVMath::Vector3& h)
        {
            // Corner i has x, y, z at -h or +h by its bits 0, 1, 2; an edge joins corners one bit
            // apart.
            for (uint32_t i = 0; i < 8; ++i)
            {
                // Corner 5 (binary 101) is (h.x, -h.y, h.z).
                qvVMath::Vector3 a((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z);
                for (uint32_t bit = 1; bit < 8; bit <<= 1)
                {
                    // An edge is drawn only from the end whose bit is clear, so none is drawn
                    // twice: corner 0 draws to 1, 2 and 4, corner 5 only to 7, and corner 7 draws
                    // nothing.
                    if (i & bit)
                        continue;
                    uint32_t j = i | bit;
                    qvVMath::Vector3 b((j & 1) ? h.x : -h.x, (j & 2) ? h.y : -h.y, (j & 4) ? h.z : -h.z);
                    frame.Line(a, b);
                }
            }
        }
    }

    void DebugRender(Context* context, void* user_context, RenderLineCallback line)
    {
        using namespace qvParticleQDF;
        const qvVMath::Vector3 X(1.0f, 0.0f, 0.0f), Y(0.0f, 1.0f, 0.0f), Z(0.0f, 0.0f, 1.0f), O(0.0f, 0.0f, 0.0f);
        for (uint32_t slot = 0; slot < context->m_Instances.Size(); ++slot)
        {
            Instance* instance = context->m_Instances[slot];
            if (!instance)
                continue;
            const UniformTransform& t = instance->m_Transform;
            const ParticleFxMessage* fx = instance->m_Prototype->m_Message;
            for (uint32_t e = 0; e < instance->m_Emitters.Size(); ++e)
            {
                const Emitter& emitter = instance->m_Emitters[e];
                // Instance emitters and message emitters share their order, so one index serves
                // both.
                const EmitterMessage& message = fx->m_Emitters.m_Data[e];

                Frame frame;
                frame.m_UserContext = user_context;
                frame.m_Line = line;
                frame.m_Color = qvVMath::Vector4(0.0f, 1.0f, 0.0f, 1.0f);
                if (emitter.m_State == EMITTER_STATE_SLEEPING)
                {
                    frame.m_Color = qvVMath::Vector4(0.0f, 0.0f, 1.0f, 1.0f);
                }
                else if (emitter.m_Retire || message.m_Mode != PLAY_MODE_LOOP)
                {
                    // A timer of 0.5 s in a 2 s duration gives b = 0.25 and the colour (0, 0.75,
                    // 0.25). A duration of 0 stays green instead of dividing by zero.
                    float b = message.m_Duration > 0.0f ? emitter.m_Timer / message.m_Duration : 0.0f;
                    frame.m_Color = qvVMath::Vector4(0.0f, 1.0f - b, b, 1.0f);
                }
                frame.m_Rotation = t.m_Rotation * ToQuat(message.m_Rotation);
                // The same rule as Compose, so the outline sits where the emitter's world frame
                // is. At scale 2 a position of (1, 0, 3) becomes (2, 0, 3), or (2, 0, 6) when Z
                // scales too.
                qvVMath::Vector3 p(message.m_Position.m_X * t.m_Scale, message.m_Position.m_Y * t.m_Scale,
                                   instance->m_ScaleAlongZ ? message.m_Position.m_Z * t.m_Scale : message.m_Position.m_Z);
                frame.m_Origin = t.m_Translation + qvVMath::Rotate(t.m_Rotation, p);
                // Shape sizes take the scale on all axes; m_ScaleAlongZ affects only the position
                // above.
                float s = t.m_Scale;

                float sx = 0.0f, sy = 0.0f, sz = 0.0f;
                bool has_x = ShapeSize(message, EMITTER_KEY_SIZE_X, &sx);
                bool has_y = ShapeSize(message, EMITTER_KEY_SIZE_Y, &sy);
                bool has_z = ShapeSize(message, EMITTER_KEY_SIZE_Z, &sz);
                switch (message.m_Type)
                {
                case EMITTER_TYPE_BOX:
                    // A box needs all three sizes. They are full extents, hence the half: size 4
                    // at scale 2 reaches 4 units each way from the origin.
                    if (has_x && has_y && has_z)
                        DrawBox(frame, qvVMath::Vector3(sx * 0.5f * s, sy * 0.5f * s, sz * 0.5f * s));
                    break;
                case EMITTER_TYPE_SPHERE:
                    if (has_x)
                    {
                        // SIZE_X is the diameter; three circles in the XY, YZ and XZ planes stand
                        // for the sphere.
                        float r = sx * 0.5f * s;
                        frame.Circle(O, X, Y, r);
                        frame.Circle(O, Y, Z, r);
                        frame.Circle(O, X, Z, r);
                    }
                    break;
                case EMITTER_TYPE_CONE:
                    if (has_x && has_y)
                    {
                        float r = sx * 0.5f * s;
                        // The apex is at the emitter's origin and the cone opens along local +Z.
                        // SIZE_X is the base diameter and SIZE_Y the height: sizes 2 and 3 at
                        // scale 1 give a circle of radius 1 at z = 3.
                        qvVMath::Vector3 base = Z * (sy * s);
                        frame.Line(O, base + X * r);
                        frame.Line(O, base - X * r);
                        frame.Line(O, base + Y * r);
                        frame.Line(O, base - Y * r);
                        frame.Circle(base, X, Y, r);
                    }
                    break;
                // Other emitter types draw nothing.
                default:
                    break;
                }
            }
        }
    }
}
