/*
 * Runs protoc and Python as child processes, holds the table of value conversions, and runs Lua
 * code as a script in a collection. The two process helpers each work in a test directory that
 * they remove before returning. PutDriver has to come before Run, because it sets the collection
 * that Run hands to RunScript.
 */
#include "model_test_util.h"

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

namespace qvModelTest
{
    std::vector<uint8_t> ProtocEncode(const std::string& text, const char* type, const char* proto)
    {
        std::string dir = qvTest::MakeTestDir("protoc_encode");
        qvTest::WriteFile(dir + "/in.txt", text);
        std::string engine_dir = std::string(GAMESYS_TEST_DIR) + "/../..";
        // Protoc's errors go to their own file, which keeps them out of the encoded bytes and out
        // of the captured status.
        std::string command = std::string(PROTOC) + " --proto_path=" + engine_dir + " --encode=" + type + " " +
                              engine_dir + "/" + proto + " < " + dir + "/in.txt > " + dir + "/out.bin 2> " + dir +
                              "/err.txt && echo ok";
        std::string status = qvTest::CommandOutput(command);
        std::vector<uint8_t> bytes;
        // Only echo writes to the captured output, so it starts with "ok" when protoc succeeded.
        // Either file has to be read before the directory is removed.
        if (status.find("ok") == 0)
            bytes = qvTest::ReadFile(dir + "/out.bin");
        else
            ADD_FAILURE() << "protoc refused:\n" << text << "\n" << qvTest::ReadText(dir + "/err.txt");
        qvTest::RemoveTree(dir);
        return bytes;
    }

    std::string Python(const std::string& program)
    {
        std::string dir = qvTest::MakeTestDir("python_program");
        qvTest::WriteFile(dir + "/program.py", program);
        // Standard error is merged in, so a traceback appears in the returned text; no test
        // failure is raised here.
        std::string output = qvTest::CommandOutput(std::string(QV_PYTHON) + " " + dir + "/program.py 2>&1");
        qvTest::RemoveTree(dir);
        return output;
    }

    // Integer rows drop the fraction towards zero, then wrap to the stream's width: 2.9 gives 2,
    // -1.5 gives -1, 300 - 256 = 44, 200 - 256 = -56, 70000 - 65536 = 4464, -40000 + 65536 =
    // 25536. The float row keeps the nearest float to 0.1, widened back to double.
    const std::vector<ConversionCase>& ConversionCases()
    {
        // Values are kept as doubles, so the 64-bit rows use numbers a double holds exactly, such
        // as 2 to the power 63.
        static const std::vector<ConversionCase> cases = {
            {qvBuffer::VALUE_TYPE_UINT8, "ui", "300", 300.0, 44.0},
            {qvBuffer::VALUE_TYPE_UINT8, "", "", -1.0, 255.0},
            {qvBuffer::VALUE_TYPE_UINT8, "", "", 2.9, 2.0},
            {qvBuffer::VALUE_TYPE_UINT16, "ui", "70000", 70000.0, 4464.0},
            {qvBuffer::VALUE_TYPE_UINT32, "ui", "4294967295", 4294967295.0, 4294967295.0},
            {qvBuffer::VALUE_TYPE_UINT32, "", "", 4294967296.0 + 5.0, 5.0},
            {qvBuffer::VALUE_TYPE_UINT64, "ui64", "9223372036854775808", 9223372036854775808.0, 9223372036854775808.0},
            {qvBuffer::VALUE_TYPE_INT8, "i", "200", 200.0, -56.0},
            {qvBuffer::VALUE_TYPE_INT8, "", "", -1.5, -1.0},
            {qvBuffer::VALUE_TYPE_INT16, "i", "-40000", -40000.0, 25536.0},
            {qvBuffer::VALUE_TYPE_INT32, "i", "-7", -7.0, -7.0},
            {qvBuffer::VALUE_TYPE_INT32, "", "", 1.9, 1.0},
            {qvBuffer::VALUE_TYPE_INT64, "i64", "-9000000000", -9000000000.0, -9000000000.0},
            {qvBuffer::VALUE_TYPE_FLOAT32, "f", "0.1", 0.1, (double)0.1f},
        };
        return cases;
    }

    void ModelTest::PutDriver(const std::vector<std::string>& more)
    {
        PutShaders();
        Put({"test.materialc", "rgba4.texturec", "model_arm.skeletonc", "model_skin.meshsetc", "model_wave.animationsetc",
             "model_skinned.rigscenec", "model_skinned.modelc", "model_driver.goc", "model_driver.scriptc"});
        // Extra files are written before the driver is spawned, so that they are in place when it
        // loads.
        Put(more);
        m_Collection = NewCollection("scripts", 64);
        ASSERT_NE(SpawnInto(m_Collection, "/model_driver.goc", "/driver"), nullptr);
    }

    std::string ModelTest::RunScript(qvGameObject::HCollection collection, const char* id, const std::string& code)
    {
        // Old log lines and pending events are dropped first, so the result describes this code
        // alone.
        m_Log.Clear();
        Events();
        if (!RunAs(collection, id, code))
        {
            // Events recorded before the failure are not returned. Two logged errors x and y give
            // "error: x: y"; none gives plain "error".
            std::string joined = "error";
            for (const std::string& error : Logged(qvLog::LOG_SEVERITY_ERROR))
                joined += ": " + error;
            return joined;
        }
        return JoinedEvents();
    }

    std::string ModelTest::JoinedEvents()
    {
        // Events a and b give "a|b"; no events give an empty string.
        std::string joined;
        for (const std::string& event : Events())
            joined += (joined.empty() ? "" : "|") + event;
        return joined;
    }
}
