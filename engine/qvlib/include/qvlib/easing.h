#ifndef QVLIB_EASING_H
#define QVLIB_EASING_H

#include <stdint.h>

#include <qvlib/float_vector.h>

// Easing curves shape the progress of property animations: a function from normalised time in
// [0, 1] to a progress value that runs from 0 to 1, possibly overshooting in between. The built-in
// curves are tables of 64 precomputed samples, interpolated linearly; no transcendental function
// runs at animation time.
namespace qvEasing
{
    enum Type
    {
        TYPE_LINEAR       = 0,
        TYPE_INQUAD       = 1,
        TYPE_OUTQUAD      = 2,
        TYPE_INOUTQUAD    = 3,
        TYPE_OUTINQUAD    = 4,
        TYPE_INCUBIC      = 5,
        TYPE_OUTCUBIC     = 6,
        TYPE_INOUTCUBIC   = 7,
        TYPE_OUTINCUBIC   = 8,
        TYPE_INQUART      = 9,
        TYPE_OUTQUART     = 10,
        TYPE_INOUTQUART   = 11,
        TYPE_OUTINQUART   = 12,
        TYPE_INQUINT      = 13,
        TYPE_OUTQUINT     = 14,
        TYPE_INOUTQUINT   = 15,
        TYPE_OUTINQUINT   = 16,
        TYPE_INSINE       = 17,
        TYPE_OUTSINE      = 18,
        TYPE_INOUTSINE    = 19,
        TYPE_OUTINSINE    = 20,
        TYPE_INEXPO       = 21,
        TYPE_OUTEXPO      = 22,
        TYPE_INOUTEXPO    = 23,
        TYPE_OUTINEXPO    = 24,
        TYPE_INCIRC       = 25,
        TYPE_OUTCIRC      = 26,
        TYPE_INOUTCIRC    = 27,
        TYPE_OUTINCIRC    = 28,
        TYPE_INELASTIC    = 29,
        TYPE_OUTELASTIC   = 30,
        TYPE_INOUTELASTIC = 31,
        TYPE_OUTINELASTIC = 32,
        TYPE_INBACK       = 33,
        TYPE_OUTBACK      = 34,
        TYPE_INOUTBACK    = 35,
        TYPE_OUTINBACK    = 36,
        TYPE_INBOUNCE     = 37,
        TYPE_OUTBOUNCE    = 38,
        TYPE_INOUTBOUNCE  = 39,
        TYPE_OUTINBOUNCE  = 40,
        // The samples come from a FloatVector, spread evenly over [0, 1].
        TYPE_FLOAT_VECTOR = 41,
        TYPE_COUNT        = 42,
    };

    struct Curve
    {
        Curve()
        : m_Type(TYPE_LINEAR), m_Vector(0), m_UserData1(0), m_UserData2(0), m_UserData3(0)
        {
        }

        Curve(Type type)
        : m_Type(type), m_Vector(0), m_UserData1(0), m_UserData2(0), m_UserData3(0)
        {
        }

        Type m_Type;
        // The samples of a TYPE_FLOAT_VECTOR curve, owned elsewhere; unused by the built-in types.
        qvVMath::FloatVector* m_Vector;
        // Bookkeeping of the owner of a custom curve (who holds the samples and how to let go).
        void* m_UserData1;
        void* m_UserData2;
        void* m_UserData3;
    };

    // The curve's value at t, with t clamped to [0, 1] (NaN counts as 0). A custom curve with no
    // samples gives 0, with one sample that sample. Types outside the enumeration evaluate as
    // linear rather than read outside the table.
    float GetValue(Curve curve, float t);
    // The same for a type alone; TYPE_FLOAT_VECTOR has no samples this way and gives 0.
    float GetValue(Type type, float t);
}

#endif
