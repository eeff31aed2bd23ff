#include <sound/sound_device.h>

#include "../type_list.h"

// The device-type list. Its head is constant-initialised, so a registration made by any static
// initialiser finds a valid (possibly empty) list.

namespace qvSound
{
    static DeviceType* g_FirstDeviceType = 0;

    void RegisterDeviceType(DeviceType* type)
    {
        PushType(&g_FirstDeviceType, type);
    }

    const DeviceType* FindDeviceType(const char* name)
    {
        return FindTypeByName(g_FirstDeviceType, name);
    }

    // The OpenAL device lives in this file's initialiser because the sound system always links it.
    static struct RegisterBuiltinDevices
    {
        RegisterBuiltinDevices() { RegisterOpenALDevice(); }
    } g_RegisterBuiltinDevices;
}
