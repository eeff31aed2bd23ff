#ifndef QDF_QDF_H
#define QDF_QDF_H

#include <stdint.h>

#include <qvsdk/qvlib/array.h>

// qdf messages: plain records described at run time by descriptors that the schema generator
// compiles into the program, and the protocol-buffer wire encoding that the loader reads into
// them and the saver writes out of them.
//
// Record layout (what the generator emits and what every descriptor describes):
//   double, int64, uint64       8 bytes        float, int32, uint32, enum   4 bytes
//   bool                        1 byte (0/1)   string                       const char*
//   message                     the sub-record inline
//   bytes and repeated fields   { T* m_Data; uint32_t m_Count; }
//   a message without fields    a record of size 1
//
// Offset form: a record whose pointer members hold byte distances from the start of the
// outermost record instead of addresses (posted message payloads). One base holds for every
// writer and reader, including the members of embedded records and of repeated sub-messages.

namespace qvQDF
{
    // Protocol-buffer field type numbering.
    enum Type
    {
        TYPE_DOUBLE   = 1,
        TYPE_FLOAT    = 2,
        TYPE_INT64    = 3,
        TYPE_UINT64   = 4,
        TYPE_INT32    = 5,
        TYPE_FIXED64  = 6,
        TYPE_FIXED32  = 7,
        TYPE_BOOL     = 8,
        TYPE_STRING   = 9,
        TYPE_GROUP    = 10,
        TYPE_MESSAGE  = 11,
        TYPE_BYTES    = 12,
        TYPE_UINT32   = 13,
        TYPE_ENUM     = 14,
        TYPE_SFIXED32 = 15,
        TYPE_SFIXED64 = 16,
        TYPE_SINT32   = 17,
        TYPE_SINT64   = 18,
    };

    enum Label
    {
        LABEL_OPTIONAL = 1,
        LABEL_REQUIRED = 2,
        LABEL_REPEATED = 3,
    };

    enum Result
    {
        RESULT_OK                = 0,
        RESULT_WIRE_FORMAT_ERROR = 2,
        RESULT_IO_ERROR          = 3,
        RESULT_VERSION_MISMATCH  = 4,
        RESULT_MISSING_REQUIRED  = 5,
        // The block of a loaded message (or a file's read buffer) could not be allocated.
        RESULT_OUT_OF_MEMORY     = 6,
        RESULT_INTERNAL_ERROR    = 1000,
    };

    enum Options
    {
        // Store pointer members as distances from the block start (the offset form).
        OPTION_OFFSET_POINTERS = 1 << 0,
    };

    // Most fields a loadable message may have; the generator refuses larger messages.
    static const uint32_t QDF_MAX_FIELDS = 128;
    // Largest field number the packed field word can hold.
    static const uint32_t QDF_MAX_FIELD_NUMBER = (1u << 22) - 1;

    struct Descriptor;

    struct FieldDescriptor
    {
        const char* m_Name;
        uint32_t m_Number : 22;
        uint32_t m_Type : 6;
        uint32_t m_Label : 4;
        // The sub-message type of a TYPE_MESSAGE field, else null.
        Descriptor* m_MessageDescriptor;
        // Byte offset of the member inside the record.
        uint32_t m_Offset;
        // The schema default in the member's width (a text for strings); null when there is none.
        const void* m_DefaultValue;
    };

    struct Descriptor
    {
        // 1 in every generated descriptor; the loader refuses any other value.
        uint16_t m_MajorVersion;
        uint16_t m_MinorVersion;
        // The message name exactly as in the schema ("material_desc").
        const char* m_Name;
        // qvHashString64(m_Name), computed by the generator; also the id of posted messages.
        uint64_t m_NameHash;
        uint32_t m_Size;
        const FieldDescriptor* m_Fields;
        uint8_t m_FieldCount;
        // Link of the global descriptor list; written once during static initialisation.
        Descriptor* m_Next;
        // The generated record's C++ name ("qvRenderQDF::MaterialDesc"), unique in the program.
        // Settles which of two same-named messages a name lookup finds (see RegisterAllTypes).
        const char* m_QualifiedName;

        // Converts a record in offset form to pointer form in place; see ResolvePointers below.
        static Result ResolvePointers(const Descriptor* descriptor, void* message);
    };

    struct EnumValueDescriptor
    {
        const char* m_Name;
        int32_t m_Value;
    };

    struct EnumDescriptor
    {
        uint16_t m_MajorVersion;
        uint16_t m_MinorVersion;
        const char* m_Name;
        // In schema order; values need not ascend and may repeat.
        const EnumValueDescriptor* m_EnumValues;
        uint8_t m_EnumValueCount;
    };

    // What one generated schema file defines, for tools and tests that walk every descriptor.
    struct SchemaFile
    {
        // The schema's path as the generator saw it ("qdf/proto/vmath.proto").
        const char* m_Path;
        Descriptor* const* m_Descriptors;
        uint32_t m_DescriptorCount;
        const EnumDescriptor* const* m_Enums;
        uint32_t m_EnumCount;
    };

    // Registry ---------------------------------------------------------------------------------

    // Links the descriptor at the head of the global list. Called by the generated registrars
    // during static initialisation.
    void RegisterDescriptor(Descriptor* descriptor);

    // Constructed once per generated message, at namespace scope, to register it before main.
    struct Registrar
    {
        explicit Registrar(Descriptor* descriptor) { RegisterDescriptor(descriptor); }
    };

    // Builds the name-hash registry from the global list; calling it again rebuilds the same
    // table. Of several descriptors with the same name the one whose m_QualifiedName sorts first
    // (strcmp; a null name sorts as the empty text) is found, whatever the link order; the others
    // stay reachable through their m_QDFDescriptor.
    void RegisterAllTypes();

    // Null for an unknown name or hash, and for everything before RegisterAllTypes.
    Descriptor* GetDescriptor(const char* name);
    Descriptor* GetDescriptorFromHash(uint64_t name_hash);

    // The value of the first enumerator named exactly name. Null arguments and an unknown name
    // are assertions.
    int32_t GetEnumValue(const EnumDescriptor* descriptor, const char* name);
    // The name of the first enumerator with the value, or null.
    const char* GetEnumName(const EnumDescriptor* descriptor, int32_t value);

    // Linear search by field number; writes the field's index to out_index when given.
    const FieldDescriptor* FindField(const Descriptor* descriptor, uint32_t number, uint32_t* out_index);

    // Loading ----------------------------------------------------------------------------------

    // Decodes the wire bytes into one 16-byte-aligned block holding the record and everything it
    // points to, freed with FreeMessage. out_size (optional) is set to 0 first and to the block
    // size on success. On failure no block exists: *out_message is left alone when the version is
    // refused or the input's structure is broken (tags, lengths, wire types, nesting) and set to
    // null when a value does not fit its field or a required field is missing; callers start it
    // at null. A block that cannot be allocated gives RESULT_OUT_OF_MEMORY, *out_message left
    // alone. Nothing is logged but the warnings about required fields and bytes defaults, and the
    // errors about a message too large to load or a block that could not be allocated.
    Result LoadMessage(const void* buffer, uint32_t buffer_size, const Descriptor* descriptor, void** out_message);
    Result LoadMessage(const void* buffer, uint32_t buffer_size, const Descriptor* descriptor, void** out_message,
                       uint32_t options, uint32_t* out_size);
    // The whole file through LoadMessage: RESULT_IO_ERROR when it cannot be sized or read whole,
    // RESULT_OUT_OF_MEMORY (logged) when its read buffer cannot be allocated.
    Result LoadMessageFromFile(const char* path, const Descriptor* descriptor, void** out_message);
    void FreeMessage(void* message);

    // Offset form to pointer form, in place, with the record's start as the base of every
    // distance (embedded records and repeated sub-message elements included). A string or bytes
    // distance below the record size stands for null; array distances are always taken as given.
    Result ResolvePointers(const Descriptor* descriptor, void* message);

    // Saving -----------------------------------------------------------------------------------

    // Receives every byte the saver writes; false stops the save with RESULT_IO_ERROR.
    // byte_count may be 0.
    typedef bool (*SaveFunction)(void* context, const void* data, uint32_t byte_count);

    // Writes every field in descriptor order: non-repeated fields always (there is no presence
    // information), repeated fields one tagged value per element (never packed).
    Result SaveMessage(const void* message, const Descriptor* descriptor, void* context, SaveFunction save_function);
    // The encoded length; 0 on failure.
    Result SaveMessageSize(const void* message, const Descriptor* descriptor, uint32_t* out_size);
    // Replaces the array's contents with the encoding, growing it as needed (not over caller
    // storage).
    Result SaveMessageToArray(const void* message, const Descriptor* descriptor, qvArray<uint8_t>& array);
    // A failed save leaves a partial file.
    Result SaveMessageToFile(const void* message, const Descriptor* descriptor, const char* path);
    // A deep copy as a loaded block (free it with FreeMessage); null for a null message or when
    // the save or the load fails.
    void* CopyMessage(const void* message, const Descriptor* descriptor);

    const char* ResultToString(Result result);
}

#endif
