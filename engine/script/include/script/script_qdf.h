#ifndef SCRIPT_SCRIPT_QDF_H
#define SCRIPT_SCRIPT_QDF_H

#include <stdint.h>

#include <qdf/qdf.h>

extern "C"
{
#include <lua.h>
}

// qdf message records to and from Lua tables whose keys are the field names. Records written here
// are in offset form (every distance counts from the start of the record); PushQDF reads either
// form.
namespace qvScript
{
    // Fills the record and its data area (strings, element arrays) in buffer from the table at
    // index and returns the bytes used. Raises Lua errors; after an error the buffer holds nothing
    // valid.
    uint32_t CheckQDF(lua_State* L, const qvQDF::Descriptor* descriptor, uint8_t* buffer, uint32_t buffer_size,
                      int index);
    // Pushes one value: the message as a table, or what the decoder registered for the descriptor
    // pushes.
    void PushQDF(lua_State* L, const qvQDF::Descriptor* descriptor, const uint8_t* data, bool pointers_are_offsets);

    // Pushes exactly one value; 0 for success.
    // pointers_are_offsets as PushQDF got it: a posted record's pointers are distances from data.
    typedef int32_t (*QDFDecoder)(lua_State* L, const qvQDF::Descriptor* descriptor, const uint8_t* data,
                                  bool pointers_are_offsets);
    // Registers or replaces the decoder of the descriptor. Process-wide; main thread only.
    void RegisterQDFDecoder(const qvQDF::Descriptor* descriptor, QDFDecoder decoder);
}

#endif
