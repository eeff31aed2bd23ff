#ifndef QVTEST_WIRE_H
#define QVTEST_WIRE_H

// Hand-made protobuf wire bytes, for the inputs an encoder would never produce (enum values
// outside their enumeration, truncated or oversized fields) that loaders must refuse.

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace qvTest
{
    struct Wire
    {
        std::vector<uint8_t> m_Bytes;
        Wire& Varint(uint64_t v)
        {
            while (v >= 0x80)
            {
                m_Bytes.push_back((uint8_t)(v | 0x80));
                v >>= 7;
            }
            m_Bytes.push_back((uint8_t)v);
            return *this;
        }
        Wire& Tag(uint32_t number, uint32_t wire_type) { return Varint((uint64_t)number << 3 | wire_type); }
        // A varint field.
        Wire& Field(uint32_t number, uint64_t value) { return Tag(number, 0).Varint(value); }
        Wire& Raw(std::initializer_list<uint8_t> bytes)
        {
            m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
            return *this;
        }
        Wire& Bytes(const std::vector<uint8_t>& bytes)
        {
            m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
            return *this;
        }
        // A length-delimited field of bytes.
        Wire& Bytes(uint32_t number, const std::vector<uint8_t>& bytes)
        {
            Tag(number, 2).Varint(bytes.size());
            return Bytes(bytes);
        }
        Wire& String(uint32_t number, const std::string& text)
        {
            Tag(number, 2).Varint(text.size());
            m_Bytes.insert(m_Bytes.end(), text.begin(), text.end());
            return *this;
        }
        Wire& Message(uint32_t number, const Wire& sub)
        {
            Tag(number, 2).Varint(sub.m_Bytes.size());
            return Bytes(sub.m_Bytes);
        }
    };
}

#endif
