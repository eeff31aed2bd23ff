#ifndef QVLIB_VMATH_H
#define QVLIB_VMATH_H

// The engine's vector math is part of the SDK (native extensions see transforms made of it); the
// engine includes it from here together with the float runs of script vectors.
#include <qvsdk/qvlib/vmath.h>
#include <qvlib/float_vector.h>

#endif
