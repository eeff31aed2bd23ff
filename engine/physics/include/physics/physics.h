#ifndef PHYSICS_PHYSICS_H
#define PHYSICS_PHYSICS_H

#include <stdint.h>

#include <qvlib/vmath.h>

// The physics API: 2D and 3D worlds of collision objects behind one set of records and callback
// signatures. Every position and length in these records is in game units; the module converts
// with its context's scale on the way in and back on the way out.

namespace qvPhysics
{
    // Line lists: points taken in pairs. The colour carries the drawing alpha.
    typedef void (*DrawLinesCallback)(const qvVMath::Point3* points, uint32_t point_count,
                                      const qvVMath::Vector4& color, void* user_data);
    // Triangle lists: points taken in threes.
    typedef void (*DrawTrianglesCallback)(const qvVMath::Point3* points, uint32_t point_count,
                                          const qvVMath::Vector4& color, void* user_data);

    // Where a context's debug drawers send their geometry; one per context. While the callbacks are
    // null nothing is drawn.
    struct DebugCallbacks
    {
        DebugCallbacks()
            : m_DrawLines(0), m_DrawTriangles(0), m_UserData(0), m_Alpha(1.0f), m_Scale(1.0f), m_InvScale(1.0f),
              m_ArrowLength(1.0f)
        {
        }

        DrawLinesCallback m_DrawLines;
        DrawTrianglesCallback m_DrawTriangles;
        void* m_UserData;
        // Opacity given to every drawn colour.
        float m_Alpha;
        // A factor of the drawn arrows' length.
        float m_Scale;
        // Drawn positions are multiplied by it (physics units to game units).
        float m_InvScale;
        // The length of drawn transform axes and, times m_Scale, of drawn arrows.
        float m_ArrowLength;
    };
}

#endif
