#ifndef QVLIB_PROFILE_H
#define QVLIB_PROFILE_H

// Profiler call sites. QV_PROFILE_SCOPE(scope, sample) times the rest of the enclosing block as a
// sample of the named scope; QV_PROFILE_COUNTER(name, amount) adds to a named per-frame counter.
// Both names are string literals. Until the frame profiler is part of the library these are inert.

#define QV_PROFILE_SCOPE(scope_name, sample_name) ((void)0)
#define QV_PROFILE_COUNTER(counter_name, amount) ((void)(amount))

#endif
