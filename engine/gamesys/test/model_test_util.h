#ifndef GAMESYS_MODEL_TEST_UTIL_H
#define GAMESYS_MODEL_TEST_UTIL_H

// What the model, mesh and buffer suites share beyond the game-system fixture: protoc as the
// encoder of messages a test writes out as text, numpy through Debian's python3, and the one
// table of value conversions that buffer resources and the buffer module both follow.

#include <stdint.h>

#include <string>
#include <vector>

#include <qvlib/buffer.h>

#include "gamesys_test_util.h"

namespace qvModelTest
{
    // protoc's encoding of the text as the message type ("buffer.buffer_desc") of the schema (a
    // path under engine/); empty, with a test failure, when protoc refuses it.
    std::vector<uint8_t> ProtocEncode(const std::string& text, const char* type, const char* proto);

    // What a Python program (run by /usr/bin/python3, which has numpy) prints.
    std::string Python(const std::string& program);

    // One value stored into a stream of one type: the number given, and what the stream then
    // holds (read back as a double). m_Field names the buffer_desc field the value can be written
    // in ("" where no field can hold it, as 1.9 in an integer field).
    struct ConversionCase
    {
        qvBuffer::ValueType m_Type;
        const char*         m_Field;
        const char*         m_Literal;
        double              m_Value;
        double              m_Stored;
    };
    const std::vector<ConversionCase>& ConversionCases();

    // The game-system fixture with the process's buffer context, which the engine makes at
    // start-up: up before the fixture, gone after it (Lua buffers are collected as it closes).
    class ModelTest : public qvGameSystemTest::GameSysTest
    {
    protected:
        void SetUp() override
        {
            qvBuffer::NewContext();
            GameSysTest::SetUp();
        }
        void TearDown() override
        {
            GameSysTest::TearDown();
            qvBuffer::DeleteContext();
        }

        // The shaders and what the driver object needs (a skinned model beside a script that
        // records what it hears), and a collection "scripts" with the driver as "/driver".
        void PutDriver(const std::vector<std::string>& more = {});
        qvGameObject::HCollection m_Collection = 0;

        // Runs the code as the script of the instance does: its global list `events` joined by
        // "|" (and emptied), or "error" followed by ": " and each ERROR line when it fails.
        std::string RunScript(qvGameObject::HCollection collection, const char* id, const std::string& code);
        std::string JoinedEvents();
        // RunScript as the driver.
        std::string Run(const std::string& code) { return RunScript(m_Collection, "/driver", code); }
    };
}

#endif
