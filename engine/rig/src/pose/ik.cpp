// Inverse kinematics on the evaluated pose.

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    void SolveIK(HRigInstance instance)
    {
        (void)instance;
    }
}
