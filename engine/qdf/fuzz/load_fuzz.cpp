// libFuzzer target over qvQDF::LoadMessage with a message that has every field kind (and one that
// nests without bound). Whatever loads must also save, load again to the same encoding, and
// survive the offset form and its resolution. Built with -DQV_BUILD_FUZZ=ON by scripts/fuzz.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/lib.h>
#include <qvsdk/qvlib/assert.h>

#include "qdf/test/proto/every_kind_qdf.h"

namespace
{
    // The file and line reported are those of this helper, so the text in what is what tells the
    // checks apart.
    void Check(bool condition, const char* what)
    {
        if (!condition)
        {
            qvAssertFail(what, __FILE__, __LINE__);
        }
    }

    void RoundTrip(const uint8_t* data, size_t size, const qvQDF::Descriptor* descriptor)
    {
        void* message = 0;
        uint32_t block_size = 0;
        qvQDF::Result r = qvQDF::LoadMessage(data, (uint32_t)size, descriptor, &message, 0, &block_size);
        if (r != qvQDF::RESULT_OK)
        {
            // Malformed input is an ordinary outcome here; the one demand is that a refused load
            // leaves no block for the caller to free.
            Check(message == 0, "no block after a failed load");
            return;
        }
        Check(block_size >= descriptor->m_Size, "block holds the record");

        qvArray<uint8_t> first;
        // The later encodings are compared with this one and not with the input, since the wire
        // format lets the same record be written in more than one way, for example with its fields
        // in another order.
        Check(qvQDF::SaveMessageToArray(message, descriptor, first) == qvQDF::RESULT_OK, "a loaded record saves");
        uint32_t counted = 0;
        Check(qvQDF::SaveMessageSize(message, descriptor, &counted) == qvQDF::RESULT_OK && counted == first.Size(),
              "size count matches the encoding");

        // An empty record can save to zero bytes, so the loader then gets the address of a real
        // byte with size 0.
        static const uint8_t none = 0;
        void* again = 0;
        Check(qvQDF::LoadMessage(first.Size() ? first.Begin() : &none, first.Size(), descriptor, &again) == qvQDF::RESULT_OK,
              "saved bytes load");
        qvArray<uint8_t> second;
        Check(qvQDF::SaveMessageToArray(again, descriptor, second) == qvQDF::RESULT_OK, "the reload saves");
        Check(first.Size() == second.Size() && memcmp(first.Begin(), second.Begin(), first.Size()) == 0,
              "save, load, save gives the same bytes");
        qvQDF::FreeMessage(again);

        // The offset form of the same input resolves to a record with the same encoding.
        void* offsets = 0;
        uint32_t offsets_size = 0;
        Check(qvQDF::LoadMessage(data, (uint32_t)size, descriptor, &offsets, qvQDF::OPTION_OFFSET_POINTERS, &offsets_size) ==
                  qvQDF::RESULT_OK && offsets_size == block_size,
              "offset form loads to the same size");
        // Until this call the record holds offsets where pointers belong, so it must come before
        // the save, which follows them.
        qvQDF::ResolvePointers(descriptor, offsets);
        qvArray<uint8_t> third;
        Check(qvQDF::SaveMessageToArray(offsets, descriptor, third) == qvQDF::RESULT_OK, "resolved record saves");
        Check(first.Size() == third.Size() && memcmp(first.Begin(), third.Begin(), first.Size()) == 0,
              "resolved offset form encodes like the pointer form");
        qvQDF::FreeMessage(offsets);
        qvQDF::FreeMessage(message);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The cap of 16,777,215 bytes also keeps the casts of size to uint32_t in RoundTrip lossless.
    if (size > 0xffffff)
        return 0;
    static const uint8_t none = 0;
    const uint8_t* bytes = size ? data : &none;
    // The same bytes are tried under three schemas, and a refusal by one does not stop the next.
    RoundTrip(bytes, size, qvQdfTestQDF::EveryKind::m_QDFDescriptor);
    RoundTrip(bytes, size, qvQdfTestQDF::Node::m_QDFDescriptor);
    RoundTrip(bytes, size, qvQdfTestQDF::Defaults::m_QDFDescriptor);
    return 0;
}
