// The liveupdate functions of the resource Lua module, with scripts on LuaJIT and liveupdate run
// over the resource suites' signed game archive (three resources left out of it for liveupdate to
// deliver, keys made by tools/archive/qvkeys.sh) and their zip archives made by Python's zipfile:
// stored resources with right and wrong digests, headers that are missing, manifests signed by the
// game's key and by another (re-signed here with openssl), and zip archives.

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qdf/qdf.h>
#include <qvlib/sys.h>
#include <qvtest/files.h>
#include <qvtest/process.h>
#include <qvtest/wire.h>
#include <resource/liveupdate.h>
#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>

#include <gamesys/gamesys.h>
#include <qvlib/buffer.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/log_capture.h>
#include <script/script.h>

namespace
{
    // Held as a std::string, not a literal, so that the fixture paths below can be put together
    // with +.
    const std::string LIVEUPDATE_DIR = std::string(RESOURCE_FIXTURE_DIR);

    // The registry reference travels as the closure's upvalue, so the function answers for one
    // instance without looking at the userdata it is called on.
    int InstanceContextTableRef(lua_State* L)
    {
        lua_pushinteger(L, (lua_Integer)lua_tointeger(L, lua_upvalueindex(1)));
        return 1;
    }

    // Always true: the test's instance is never deleted while its Lua state lives, so a callback
    // bound to it counts as callable.
    int InstanceIsValid(lua_State* L)
    {
        lua_pushboolean(L, 1);
        return 1;
    }

    // The game of a player started with liveupdate on (its archive in a bundle folder with its
    // public key, a fresh home, the liveupdate loader mounted before the game archive) and a Lua
    // context with the game systems' modules, whose code runs as a script instance does: the
    // current instance is a userdata speaking the runtime's instance protocol, with a context
    // table for the callbacks it binds.
    class LiveUpdateScriptTest : public ::testing::Test
    {
    protected:
        // The order matters: the home must be in the environment and the loaders registered before
        // the factory is made, liveupdate and the script context both take the factory, and the
        // modules need the context's Lua state. TearDown undoes these steps in the reverse order.
        void SetUp() override
        {
            qvHashEnableReverseHash(true);
            qvQDF::RegisterAllTypes();
            qvSys::EngineInfoParam info = {"x86_64-linux", LIVEUPDATE_ENGINE_VERSION,
                                           "0123456789abcdef0123456789abcdef01234567", false};
            qvSys::SetEngineInfo(info);
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            // Both folders carry the test's name and are made afresh, so what one test stores in
            // its home is not found by the next.
            m_Home = qvTest::MakeTempDir("gamesys_liveupdate_home_" + name);
            setenv("XDG_DATA_HOME", m_Home.c_str(), 1);
            m_Bundle = qvTest::MakeTempDir("gamesys_liveupdate_bundle_" + name);
            // The three files must lie side by side, because only the manifest is named when the
            // factory is made. They are copies, so the fixtures themselves stay as they are.
            for (const char* file : {"game.arci", "game.arcd", "game.qvmanifest"})
                qvTest::WriteFile(m_Bundle + "/" + file, qvTest::ReadFile(LIVEUPDATE_DIR + "/archives/liveupdate/" + file));
            qvTest::WriteFile(m_Bundle + "/game.public.der", qvTest::ReadFile(LIVEUPDATE_DIR + "/keys/game.public.der"));

            // The loader list belongs to no factory and so lasts from one test to the next; it is
            // emptied first, or each SetUp would add the same loaders again.
            qvResource::ClearArchiveLoaders();
            qvResourceArchive::RegisterDefaultArchiveLoader();
            qvLiveUpdate::RegisterArchiveLoaders();
            qvResource::NewFactoryParams params;
            // Flags() is virtual and asked here, not in a constructor, so that a derived fixture's
            // override is the one that answers.
            params.m_Flags = Flags();
            m_Factory = qvResource::NewFactory(&params, ("qvmanif:" + m_Bundle + "/game.qvmanifest").c_str());
            // A failed assertion only leaves SetUp; TearDown still runs, which is why it tests
            // both handles before using them.
            ASSERT_NE(m_Factory, nullptr);
            qvLiveUpdate::Initialize(m_Factory);

            // Made right before the script context and deleted right after it, within the same
            // branch of TearDown.
            qvBuffer::NewContext();
            m_Context = qvScript::NewContext(0, m_Factory, false);
            qvScript::Initialize(m_Context);
            L = qvScript::GetLuaState(m_Context);
            qvGameSystem::ScriptLibContext libs;
            libs.m_LuaState = L;
            libs.m_Factory = m_Factory;
            ASSERT_TRUE(qvGameSystem::InitializeScriptLibs(&libs));

            // The table that holds the instance's callbacks. luaL_ref pops it and gives the
            // integer that the closure below hands out.
            lua_newtable(L);
            int context_table = luaL_ref(L, LUA_REGISTRYINDEX);
            // One byte is enough: nothing reads the userdata's contents, only its metatable
            // counts.
            lua_newuserdata(L, 1);
            lua_newtable(L);
            lua_pushinteger(L, context_table);
            lua_pushcclosure(L, InstanceContextTableRef, 1);
            lua_setfield(L, -2, "__get_instance_context_table_ref");
            lua_pushcfunction(L, InstanceIsValid);
            lua_setfield(L, -2, "__is_valid");
            lua_setmetatable(L, -2);
            // The reference keeps the userdata from being collected between runs and lets Run push
            // it again. Taking it also pops the userdata, so SetUp leaves the Lua stack level.
            m_Instance = luaL_ref(L, LUA_REGISTRYINDEX);
        }

        void TearDown() override
        {
            if (m_Context)
            {
                // SetUp's own struct was a local, so the same two handles are filled in again for
                // the modules to be finalized with.
                qvGameSystem::ScriptLibContext libs;
                libs.m_LuaState = L;
                libs.m_Factory = m_Factory;
                qvGameSystem::FinalizeScriptLibs(&libs);
                qvScript::Finalize(m_Context);
                qvScript::DeleteContext(m_Context);
                qvBuffer::DeleteContext();
            }
            if (m_Factory)
            {
                // Liveupdate was initialized with this factory, so it is finalized while the
                // factory still exists.
                qvLiveUpdate::Finalize();
                qvResource::DeleteFactory(m_Factory);
            }
            qvHashEnableReverseHash(false);
        }

        // A player started with liveupdate on.
        virtual uint32_t Flags() const { return qvResource::FACTORY_FLAG_LIVEUPDATE; }

        // Runs the code (chunk "=test") as the instance's code runs; its `events`, or "error"
        // followed by the error lines.
        std::string Run(const std::string& code)
        {
            // Cleared first, so that the error lines returned below, and those a test looks for
            // after Run, come from this code alone.
            m_Log.Clear();
            // Called for its side effect: it throws away events left by an earlier run, which
            // would otherwise be returned as this one's.
            Joined();
            // SetInstance takes the instance from the top of the stack, so the userdata is pushed
            // just before it, and nil below in the same way.
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_Instance);
            qvScript::SetInstance(L);
            // A chunk that does not compile is never called: the && stops at the load, whose
            // message is then on the stack.
            bool ran = luaL_loadbuffer(L, code.data(), code.size(), "=test") == 0 && qvScript::PCall(L, 0, 0) == 0;
            if (!ran && lua_isstring(L, -1))
            {
                // Logged so that a message still on the stack, such as a syntax error's, reaches
                // the caller through the same error lines as the rest.
                qvLogError("%s", lua_tostring(L, -1));
                lua_pop(L, 1);
            }
            // With nil set, nothing after Run has an instance by accident: a callback that arrives
            // in WaitForEvents has to bring back the one it was bound with.
            lua_pushnil(L);
            qvScript::SetInstance(L);
            if (!ran)
            {
                // One error line gives "error: <message>", and further ones follow after ": ".
                // Tests search this text rather than compare it whole.
                std::string joined = "error";
                for (const qvTest::LogLine& line : m_Log.Lines())
                {
                    if (line.m_Severity == qvLog::LOG_SEVERITY_ERROR)
                        joined += ": " + line.m_Message;
                }
                return joined;
            }
            // Holds only what was called back before the code returned. A store that was merely
            // queued gives "" here, and its answer comes through WaitForEvents.
            return Joined();
        }

        // The global list `events`, joined, and emptied.
        std::string Joined()
        {
            std::string joined;
            lua_getglobal(L, "events");
            if (lua_istable(L, -1))
            {
                // Lua lists start at 1, so the last index is the length itself. Two events "a" and
                // "b" become "a|b".
                for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
                {
                    lua_rawgeti(L, -1, i);
                    // Numbers convert to text, so -6 gives "-6", but booleans, tables and nil give
                    // a null pointer and show as "?". Scripts therefore wrap booleans in tostring.
                    const char* text = lua_tostring(L, -1);
                    joined += (joined.empty() ? "" : "|") + std::string(text ? text : "?");
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
            // Setting the global to nil empties the list, which is why each callback starts with
            // "events or {}".
            lua_pushnil(L);
            lua_setglobal(L, "events");
            return joined;
        }

        // Runs liveupdate frames until the scripts' `events` hold something; what they hold.
        std::string WaitForEvents()
        {
            // A limit, so that a callback that never comes ends in "" and a failed comparison
            // instead of a hang. The steady clock does not jump when the system time is set.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline)
            {
                // Callbacks are delivered from this call, on the test's own thread; the short
                // sleep below leaves the liveupdate thread time to finish its job.
                qvLiveUpdate::Update();
                std::string events = Joined();
                if (!events.empty())
                    return events;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return "";
        }

        // The digest the game manifest lists for a path, in lower-case hex.
        std::string DigestOf(const std::string& path)
        {
            std::vector<uint8_t> bytes = qvTest::ReadFile(m_Bundle + "/game.qvmanifest");
            // Zeroed so that the loop's null test holds when parsing fails, since EXPECT_EQ
            // reports the failure but goes on.
            qvResource::Manifest manifest = {};
            EXPECT_EQ(qvResource::ParseManifest(bytes.data(), (uint32_t)bytes.size(), &manifest), qvResource::RESULT_OK);
            std::string digest;
            // A path the manifest does not list leaves the digest empty, which a caller can test
            // for before relying on it.
            for (uint32_t i = 0; manifest.m_ManifestData && i < manifest.m_ManifestData->m_Resources.m_Count; ++i)
            {
                const auto& entry = manifest.m_ManifestData->m_Resources.m_Data[i];
                if (path == entry.m_Url)
                    digest = qvTest::ToHex(entry.m_Hash.m_Data.m_Data, entry.m_Hash.m_Data.m_Count);
            }
            // Parsing allocates two messages, and both are freed here. The digest is already a hex
            // copy of its own by then.
            qvQDF::FreeMessage(manifest.m_ManifestData);
            qvQDF::FreeMessage(manifest.m_ManifestFile);
            return digest;
        }

        // A tree file as a download: the 16-byte header (size, big-endian; flags 0) and the bytes.
        std::string Download(const std::string& path)
        {
            std::vector<uint8_t> content = qvTest::ReadFile(LIVEUPDATE_DIR + "/tree" + path);
            std::string bytes(16, '\0');
            // The shifts are 24, 16, 8 and 0, so the highest byte comes first: a file of 300 bytes
            // (0x012C) starts with 0, 0, 1, 44. The other twelve bytes stay zero.
            for (int i = 0; i < 4; ++i)
                bytes[i] = (char)(uint8_t)(content.size() >> (24 - 8 * i));
            bytes.append(content.begin(), content.end());
            return bytes;
        }

        // A Lua string literal of any bytes.
        static std::string Literal(const std::string& bytes)
        {
            std::string literal = "\"";
            for (unsigned char c : bytes)
            {
                char escaped[8];
                // Each byte becomes a decimal escape, so "a" and a newline give \97\10. Lua reads
                // up to three digits, but a short escape cannot swallow what follows, because that
                // is always a backslash or the closing quote. The longest, \255, fits the array
                // with its terminator.
                snprintf(escaped, sizeof(escaped), "\\%u", (unsigned)c);
                literal += escaped;
            }
            return literal + "\"";
        }

        // The game manifest with its data signed again, by openssl, with the other key.
        std::string ResignedManifest()
        {
            std::vector<uint8_t> bytes = qvTest::ReadFile(m_Bundle + "/game.qvmanifest");
            qvResource::Manifest manifest = {};
            EXPECT_EQ(qvResource::ParseManifest(bytes.data(), (uint32_t)bytes.size(), &manifest), qvResource::RESULT_OK);
            const qvResourceQDF::ManifestFile* file = manifest.m_ManifestFile;
            // The exact bytes of the data field: the signature must cover what the new manifest
            // carries, and they are copied because the message is freed below.
            std::vector<uint8_t> data(file->m_Data.m_Data, file->m_Data.m_Data + file->m_Data.m_Count);
            std::string dir = qvTest::MakeTestDir("resign");
            qvTest::WriteFile(dir + "/data", data);
            // The file is hashed first and the 32-byte digest is what gets signed, with PKCS #1
            // padding. The commands are chained with &&, so "signed" is printed only when both
            // succeeded.
            std::string status = qvTest::CommandOutput(
                "openssl dgst -sha256 -binary " + dir + "/data > " + dir + "/digest && openssl pkeyutl -sign -inkey " +
                LIVEUPDATE_DIR + "/keys/other.pem -pkeyopt rsa_padding_mode:pkcs1 -in " + dir + "/digest -out " + dir +
                "/signature && echo signed");
            EXPECT_EQ(status, "signed\n");
            std::vector<uint8_t> signature = qvTest::ReadFile(dir + "/signature");
            std::vector<uint8_t> id(file->m_ArchiveIdentifier.m_Data,
                                    file->m_ArchiveIdentifier.m_Data + file->m_ArchiveIdentifier.m_Count);
            qvQDF::FreeMessage(manifest.m_ManifestData);
            qvQDF::FreeMessage(manifest.m_ManifestFile);
            // Data, signature and archive identifier go into fields 1, 2 and 3. Data and
            // identifier are the game's own, so the signature is the only thing that can make this
            // manifest fail.
            std::vector<uint8_t> resigned = qvTest::Wire().Bytes(1, data).Bytes(2, signature).Bytes(3, id).m_Bytes;
            return std::string(resigned.begin(), resigned.end());
        }

        // The full path of a file in the folder where liveupdate keeps this game's data. The
        // folder is worked out from the manifest, so the manifest is parsed for each call.
        std::string LiveUpdateFile(const char* name)
        {
            qvResource::Manifest manifest = {};
            std::vector<uint8_t> bytes = qvTest::ReadFile(m_Bundle + "/game.qvmanifest");
            qvResource::ParseManifest(bytes.data(), (uint32_t)bytes.size(), &manifest);
            char folder[1024] = "";
            qvResource::GetApplicationSupportPath(&manifest, folder, sizeof(folder));
            qvQDF::FreeMessage(manifest.m_ManifestData);
            qvQDF::FreeMessage(manifest.m_ManifestFile);
            return std::string(folder) + "/" + name;
        }

        // These stay zero until SetUp has made them, and TearDown goes by that.
        qvResource::HFactory m_Factory = 0;
        qvScript::HContext   m_Context = 0;
        lua_State*           L = 0;
        int                  m_Instance = LUA_NOREF;
        std::string          m_Home;
        std::string          m_Bundle;
        qvTest::LogCapture   m_Log;
    };

    // The status is a boolean here, which Lua cannot join with "..", hence tostring; the result
    // reads "true <digest>".
    const char* const RESOURCE_CALLBACK =
        "function(self, digest, status) events = events or {} table.insert(events, tostring(status) .. ' ' .. digest) end";
    // The status is a number here, so ".." takes it as it is: "status 0" or "status -6".
    const char* const STATUS_CALLBACK =
        "function(self, status) events = events or {} table.insert(events, 'status ' .. status) end";
    const char* const ARCHIVE_CALLBACK =
        "function(self, path, status) events = events or {} table.insert(events, tostring(status) .. ' ' .. path) end";
}

TEST_F(LiveUpdateScriptTest, the_manifest_identifier_and_the_archive_in_use)
{
    // No callback is involved: the code fills `events` itself, so Run returns the values at once.
    // The home is fresh, so no liveupdate data is in use yet.
    EXPECT_EQ(Run("events = { resource.get_current_manifest(), tostring(resource.is_using_liveupdate_data()), "
                  "resource.LIVEUPDATE_SIGNATURE_MISMATCH, resource.LIVEUPDATE_FORMAT_ERROR }"),
              "180895692|false|-6|-9");
}

TEST_F(LiveUpdateScriptTest, store_resource_stores_what_matches_its_digest)
{
    std::string digest = DigestOf("/a/c.testc");
    ASSERT_FALSE(digest.empty());
    std::string data = Literal(Download("/a/c.testc"));
    // The call only queues the job, so Run has no event to return; the answer arrives in a later
    // Update.
    EXPECT_EQ(Run("resource.store_resource(resource.get_current_manifest(), " + data + ", '" + digest + "', " +
                  RESOURCE_CALLBACK + ")"),
              "");
    EXPECT_EQ(WaitForEvents(), "true " + digest);
    void* bytes = 0;
    uint32_t size = 0;
    // Reading the resource through the factory shows that the store can be used at once, without a
    // restart. The buffer is the caller's to free.
    ASSERT_EQ(qvResource::GetRaw(m_Factory, "/a/c.testc", &bytes, &size), qvResource::RESULT_OK);
    std::vector<uint8_t> stored((uint8_t*)bytes, (uint8_t*)bytes + size);
    free(bytes);
    // Compared with the file itself: the 16-byte header of the download is not part of what is
    // stored.
    EXPECT_EQ(stored, qvTest::ReadFile(LIVEUPDATE_DIR + "/tree/a/c.testc"));

    // The same bytes named by another digest fail verification: the callback hears false.
    std::string wrong(digest.size(), '0');
    EXPECT_EQ(Run("resource.store_resource(0, " + data + ", '" + wrong + "', " + RESOURCE_CALLBACK + ")"), "");
    EXPECT_EQ(WaitForEvents(), "false " + wrong);
}

TEST_F(LiveUpdateScriptTest, store_resource_without_a_header_logs_and_never_calls_back)
{
    // 'short' has 5 bytes, fewer than the 16 of a header. That raises no Lua error, so Run gives
    // "" and not "error".
    EXPECT_EQ(Run(std::string("resource.store_resource(0, 'short', 'abc', ") + RESOURCE_CALLBACK + ")"), "");
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "The liveupdate resource could not be verified, header information is missing for resource: "
                              "abc"))
        << m_Log.All();
    // An absence cannot be waited for, so a fixed number of frames is run before looking.
    for (int i = 0; i < 20; ++i)
        qvLiveUpdate::Update();
    EXPECT_EQ(Joined(), "");
    // Leaving out the callback is a Lua error, unlike the short data: the fourth argument is
    // required.
    EXPECT_NE(Run("resource.store_resource(0, 'short', 'abc')").find("bad argument #4"), std::string::npos);
}

namespace
{
    // The same game with liveupdate off: its thread takes no job.
    class LiveUpdateOffTest : public LiveUpdateScriptTest
    {
    protected:
        uint32_t Flags() const override { return 0; }
    };
}

TEST_F(LiveUpdateOffTest, store_resource_that_cannot_be_queued_calls_back_false_and_keeps_nothing)
{
    std::string digest = DigestOf("/a/c.testc");
    std::string data = Literal(Download("/a/c.testc"));
    // Counted before the call, so that the comparison at the end shows that each reference taken
    // for the callback was given back.
    int refs = qvScript::GetLuaRefCount();
    // The answer is in Run's own result: with no job queued, the callback is called before
    // store_resource returns, and no Update is needed.
    EXPECT_EQ(Run("resource.store_resource(0, " + data + ", '" + digest + "', " + RESOURCE_CALLBACK + ")"),
              "false " + digest);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "Verification of liveupdate resource failed for expected hash for resource: " + digest))
        << m_Log.All();
    EXPECT_EQ(qvScript::GetLuaRefCount(), refs);
}

TEST_F(LiveUpdateScriptTest, a_resource_of_only_a_header_fails_its_store)
{
    // Sixteen bytes pass the header check that 'short' fails, but nothing follows them. So this
    // one is queued, and the callback does hear false.
    std::string header(16, '\0');
    EXPECT_EQ(Run("resource.store_resource(0, " + Literal(header) + ", 'abc', " + RESOURCE_CALLBACK + ")"), "");
    EXPECT_EQ(WaitForEvents(), "false abc");
}

TEST_F(LiveUpdateScriptTest, store_manifest_stores_only_a_manifest_signed_by_the_game_s_key)
{
    std::string game = qvTest::ReadText(m_Bundle + "/game.qvmanifest");
    // Unlike a resource, a manifest is checked and written within the call, so the status is in
    // Run's result.
    EXPECT_EQ(Run("resource.store_manifest(" + Literal(game) + ", " + STATUS_CALLBACK + ")"), "status 0");
    EXPECT_TRUE(qvSys::Exists(LiveUpdateFile("liveupdate.qvmanifest").c_str()));
    // Removed so that the check after the refused manifest cannot find the file of this accepted
    // one.
    qvTest::RemoveTree(LiveUpdateFile("liveupdate.qvmanifest"));

    // -6 is resource.LIVEUPDATE_SIGNATURE_MISMATCH, as the first test prints it.
    EXPECT_EQ(Run("resource.store_manifest(" + Literal(ResignedManifest()) + ", " + STATUS_CALLBACK + ")"), "status -6");
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Manifest verification failed. Manifest was not stored."))
        << m_Log.All();
    EXPECT_FALSE(qvSys::Exists(LiveUpdateFile("liveupdate.qvmanifest").c_str()));

    // Bytes that are no manifest stop at the parse, with its result.
    std::string answer = Run(std::string("resource.store_manifest('not a manifest', ") + STATUS_CALLBACK + ")");
    // Only the start is compared, since the number is whatever the parser returned; the next check
    // just rules out success.
    EXPECT_EQ(answer.compare(0, 7, "status "), 0) << answer;
    EXPECT_NE(answer, "status 0");
    EXPECT_TRUE(m_Log.Contains("Failed to parse manifest, result: ")) << m_Log.All();
    EXPECT_FALSE(m_Log.Contains("Manifest verification failed")) << m_Log.All();
}

TEST_F(LiveUpdateScriptTest, store_archive_adopts_a_zip_archive_and_refuses_a_missing_one)
{
    std::string zip = LIVEUPDATE_DIR + "/zips/good.zip";
    EXPECT_EQ(Run("resource.store_archive('" + zip + "', " + ARCHIVE_CALLBACK + ")"), "");
    EXPECT_EQ(WaitForEvents(), "true " + zip);
    // Either name will do: the test asks that the reference to the archive was written, not which
    // of the two files holds it at this moment.
    EXPECT_TRUE(qvSys::Exists(LiveUpdateFile("liveupdate.ref.tmp").c_str()) ||
                qvSys::Exists(LiveUpdateFile("liveupdate.ref").c_str()));

    std::string missing = m_Home + "/missing.zip";
    // A missing file is refused within the call, so its false comes from Run, while the good
    // archive's true had to be waited for.
    EXPECT_EQ(Run("resource.store_archive('" + missing + "', " + ARCHIVE_CALLBACK + ")"), "false " + missing);
    EXPECT_TRUE(m_Log.Contains("Failed to store archive: -3")) << m_Log.All();
}
