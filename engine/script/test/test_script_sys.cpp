// The sys module on a real LuaJIT context: save files, settings, URLs, resources, system
// information and the requests posted to "@system" (decoded by protoc).

#include "script_test_util.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qdf/qdf.h>
#include <qvlib/configfile.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/array.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <qvtest/process.h>
#include <resource/resource.h>

#include "script/proto/system_qdf.h"

// POSIX leaves this declaration to the program. The kill test hands it to posix_spawn, so the
// child starts with this process's environment.
extern char** environ;

using namespace scripttest;

namespace
{
    // Makes a Lua string literal without escaping anything, so the text must hold no single quote,
    // backslash or line break. The tests pass it paths.
    std::string Quote(const std::string& text)
    {
        return "'" + text + "'";
    }

    class SysTest : public ScriptTest
    {
    protected:
        std::string Dir(const char* name)
        {
            return qvTest::MakeTempDir(std::string("script_sys_") + name);
        }
    };
}

// Saves twice to one path, so the second save has to replace an existing file; a == 5 after
// loading shows that the newer table won. A file that does not exist loads as an empty table, for
// which next() returns nil.
TEST_F(SysTest, save_then_load_gives_the_table_back_and_leaves_no_temporary_file)
{
    std::string dir = Dir("save");
    std::string path = dir + "/slot";
    std::string code = "local t = {a = 1, b = 'two', c = {vmath.vector3(1, 2, 3), true}}\n"
                       "assert(sys.save(" + Quote(path) + ", t))\n"
                       "t.a = 5 assert(sys.save(" + Quote(path) + ", t))\n"
                       "local u = sys.load(" + Quote(path) + ")\n"
                       "assert(u.a == 5 and u.b == 'two' and u.c[1].z == 3 and u.c[2] == true)\n"
                       "assert(next(sys.load(" + Quote(dir + "/missing") + ")) == nil)\n";
    ASSERT_TRUE(Run(code.c_str()));
    std::string listing;
    std::vector<uint8_t> data;
    // Looks on the disk itself, apart from sys.load, that the save stands under its final name.
    EXPECT_TRUE(qvTest::TryReadFile(path, &data));
    // The status comes from test -z, not from grep: 0 when grep printed nothing, 1 when a name
    // matched.
    EXPECT_EQ(0, system(("test -z \"$(ls " + dir + " | grep orvanetmp)\"").c_str())) << "temporary files were left";
}

TEST_F(SysTest, save_and_load_refuse_what_they_cannot_do_with_their_texts)
{
    std::string dir = Dir("errors");
    // One name of 1000 characters is beyond the 255 bytes that Linux file systems commonly allow,
    // so the folder exists but the file cannot be made.
    std::string long_name = dir + "/" + std::string(1000, 'n');
    struct Case
    {
        std::string m_Code;
        // An empty text matches at position 0 of whatever was raised. Such a case asks just for
        // some error, and the check against "" below makes sure there was one.
        std::string m_Error;
    };
    // 600000 bytes are over the limit of 524288, so the load has to stop at the size. The garbage
    // file is small and gets as far as being read as a table.
    qvTest::WriteFile(dir + "/big", std::vector<uint8_t>(600000, 1));
    qvTest::WriteFile(dir + "/garbage", std::string("not a table at all"));
    const Case cases[] =
    {
        // The message is cut to its buffer, so only its start is checked.
        {"sys.save(" + Quote(long_name) + ", {})", "Could not write to the file " + long_name.substr(0, 200)},
        {"sys.save(" + Quote(dir + "/no/such/folder") + ", {})", "Could not open the file " + dir + "/no/such/folder.orvanetmp_"},
        {"sys.load(" + Quote(dir + "/big") + ")", "File size exceeding size limit of 512kb: " + dir + "/big."},
        {"sys.load(" + Quote(dir + "/garbage") + ")", ""},
        {"sys.save('x', 5)", "table expected"},
        {"sys.deserialize('HDTB')", ""},
        {"sys.serialize(nil)", "table expected"},
    };
    for (const Case& c : cases)
    {
        // pcall turns the raised error into a value the test can look at. If the call succeeds by
        // mistake, assert(not ok) fails the chunk instead.
        std::string code = "local ok, e = pcall(function() " + c.m_Code + " end) assert(not ok) return e";
        std::string error = Eval(code.c_str());
        EXPECT_NE("", error) << c.m_Code;
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << " -> " << error;
    }
}

TEST_F(SysTest, a_file_of_exactly_512_kib_loads)
{
    std::string path = Dir("exact") + "/exact";
    // The empty string measures the fixed part of the image, and each added character then costs
    // one byte. With 21 fixed bytes, n is 524267 and the image comes to 524288. The file is
    // written through io.open, so just the limit of the load is under test.
    std::string code =
        "local base = #sys.serialize({s = ''})\n"
        "local n = 524288 - base\n"
        "local bytes = sys.serialize({s = string.rep('x', n)})\n"
        "assert(#bytes == 524288, #bytes)\n"
        "local f = io.open(" + Quote(path) + ", 'wb') f:write(bytes) f:close()\n"
        "assert(#sys.load(" + Quote(path) + ").s == n)\n";
    EXPECT_TRUE(Run(code.c_str()));
}

TEST_F(SysTest, get_save_file_joins_with_a_slash_honours_qv_save_home_and_refuses_to_cut)
{
    std::string home = Dir("home");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_EQ(home + "/MyGame/save.dat", Eval("return sys.get_save_file('MyGame', 'save.dat')"));
    // Nothing has been saved yet, so finding the folder shows that get_save_file makes it.
    struct stat st;
    EXPECT_EQ(0, stat((home + "/MyGame").c_str(), &st));

    // XDG_DATA_HOME is still set here, so the result also shows that QV_SAVE_HOME goes first. The
    // application name 'Other' does not become part of the path.
    std::string override_dir = Dir("override");
    setenv("QV_SAVE_HOME", override_dir.c_str(), 1);
    EXPECT_EQ(override_dir + "/sub/f", Eval("return sys.get_save_file('Other', 'sub/f')"));
    // 1100 characters pass the limit of 1023 whatever the length of the folder. An error is wanted
    // because a shortened path would name a different file.
    std::string error = Eval("local ok, e = pcall(sys.get_save_file, 'Other', string.rep('z', 1100)) return e");
    EXPECT_NE(std::string::npos, error.find("is longer than 1023 characters")) << error;
    // The environment belongs to the whole process: left set, the override would redirect save
    // paths in later tests.
    unsetenv("QV_SAVE_HOME");
}

TEST(SysModule, get_config_reads_the_contexts_settings)
{
    const char text[] = "[project]\ntitle = Hello\n[display]\nwidth = 960\n";
    qvConfigFile::HConfig config = 0;
    // The first entry stands for the program name. The second overrides the file's setting, so
    // width reads as 1280 and not 960.
    const char* argv[] = {"qvengine", "--config=display.width=1280"};
    // sizeof counts the terminating NUL of the literal, which is not part of the settings text.
    ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::LoadFromBuffer(text, sizeof(text) - 1, 2, argv, &config));
    qvScript::HContext context = qvScript::NewContext(config, 0, true);
    qvScript::Initialize(context);
    lua_State* L = qvScript::GetLuaState(context);
    // Settings come back as text, and so does a default: the number 7 returns as '7'. Without a
    // default a missing key gives nil.
    ASSERT_EQ(0, luaL_dostring(L,
        "assert(sys.get_config('project.title') == 'Hello')\n"
        "assert(sys.get_config('display.width') == '1280')\n"
        "assert(sys.get_config('project.missing', 'fallback') == 'fallback')\n"
        "assert(sys.get_config('project.missing', 7) == '7')\n"
        "assert(sys.get_config('project.missing') == nil)\n"))
        << lua_tostring(L, -1);
    // The context was created with the config, so it is taken down first and the config is deleted
    // last.
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
    qvConfigFile::Delete(config);
}

TEST_F(SysTest, load_resource_reads_raw_bytes_or_answers_nil_and_the_reason)
{
    // A missing resource is not raised as an error: the call returns nil and a message, which the
    // chunk passes on.
    std::string code = "local data, e = sys.load_resource('/missing.txt') assert(data == nil) return e";
    std::string error = Eval(code.c_str());
    // Position 0 means the message starts with this text. The reason after the bracket is left
    // open.
    EXPECT_EQ(0u, error.find("Failed to load resource: /missing.txt (")) << error;

    std::string dir = Dir("resources");
    // The length is given because a plain literal would end at the NUL: 5 + 1 + 5 = 11 bytes.
    qvTest::WriteFile(dir + "/hello.txt", std::string("hello\0bytes", 11));
    qvResource::NewFactoryParams params;
    // The folder becomes the root of the resource paths, so '/hello.txt' is the file just written.
    qvResource::HFactory factory = qvResource::NewFactory(&params, ("file:" + dir).c_str());
    ASSERT_NE((qvResource::HFactory)0, factory);
    qvScript::HContext context = qvScript::NewContext(0, factory, true);
    qvScript::Initialize(context);
    lua_State* L2 = qvScript::GetLuaState(context);
    // The doubled backslash leaves \0 for Lua to read, so the comparison covers the bytes after
    // the NUL too.
    ASSERT_EQ(0, luaL_dostring(L2, "local d = sys.load_resource('/hello.txt') assert(d == 'hello\\0bytes', d)\n"
                                   "local n, e = sys.load_resource('/nope.txt') assert(n == nil and e:find('/nope.txt'))"))
        << lua_tostring(L2, -1);
    // The context holds the factory it was given, so it goes before the factory does.
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
    qvResource::DeleteFactory(factory);
}

TEST_F(SysTest, system_and_engine_information)
{
    // Most values depend on the machine, so their types are checked; the system name and the
    // network constants have fixed values.
    ASSERT_TRUE(Run(
        "local s = sys.get_sys_info()\n"
        "assert(s.system_name == 'Linux', s.system_name)\n"
        "for _, k in ipairs({'device_model', 'manufacturer', 'system_version', 'api_version', 'language',\n"
        "                   'device_language', 'territory', 'device_ident', 'user_agent'}) do\n"
        "  assert(type(s[k]) == 'string', k) end\n"
        "assert(type(s.gmt_offset) == 'number')\n"
        "local e = sys.get_engine_info()\n"
        "assert(type(e.version) == 'string' and type(e.version_sha1) == 'string' and type(e.is_debug) == 'boolean')\n"
        "assert(type(sys.get_application_info('x').installed) == 'boolean')\n"
        "assert(sys.NETWORK_DISCONNECTED == 0 and sys.NETWORK_CONNECTED == 1 and sys.NETWORK_CONNECTED_CELLULAR == 2)\n"
        "assert(type(sys.get_connectivity()) == 'number')\n"));
    char exe[4096];
    // readlink writes no terminator, so one byte is kept free for the NUL set below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string folder(exe);
    // Cuts from the last slash on: "/a/b/test" becomes "/a/b", without a slash at the end.
    folder = folder.substr(0, folder.rfind('/'));
    EXPECT_EQ(folder, Eval("return sys.get_application_path()"));
}

TEST_F(SysTest, set_error_handler_installs_the_handler_protected_calls_use)
{
    // The handler stores the message in the global seen, which the later Eval reads. The failing
    // chunk still returns false, so the handler observes the error without hiding it.
    ASSERT_TRUE(Run("sys.set_error_handler(function(source, message, traceback) seen = message end)"));
    EXPECT_FALSE(Run("error('boom')"));
    EXPECT_NE(std::string::npos, Eval("return seen").find("boom"));
    EXPECT_FALSE(Run("sys.set_error_handler(1)"));
}

TEST_F(SysTest, open_url_spawns_xdg_open_with_the_url_as_one_argument)
{
    std::string dir = Dir("open_url");
    std::string record = dir + "/argv";
    // Written aside and moved into place, so the test never reads half a record.
    qvTest::WriteFile(dir + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " + record + ".part && mv " + record +
                                         ".part " + record + "\n");
    // The search through PATH passes over a file that is not executable.
    chmod((dir + "/xdg-open").c_str(), 0755);
    std::string old_path = getenv("PATH");
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);
    // The space, the question mark and the semicolon would be split or interpreted by a shell. The
    // record must show an argument count of 1 and the URL unchanged.
    EXPECT_EQ("true", Eval("return tostring(sys.open_url('https://example.com/a b?c=1;d'))"));
    // A leading dash would make the text an option to xdg-open. This answers false, while the
    // wrong argument types below raise errors.
    EXPECT_EQ("false", Eval("return tostring(sys.open_url('-x'))"));
    EXPECT_FALSE(Run("sys.open_url('https://e.x', 5)"));
    EXPECT_FALSE(Run("sys.open_url('https://e.x', {target = 5})"));
    std::vector<uint8_t> seen;
    // The script runs on its own after open_url returns, so the test polls for its record: 1000
    // waits of 10 ms, about 10 seconds at most.
    for (int i = 0; i < 1000 && !qvTest::TryReadFile(record, &seen); ++i)
        usleep(10000);
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ("1\nhttps://example.com/a b?c=1;d\n", std::string(seen.begin(), seen.end()));
}

namespace
{
    // What is kept of a message, so that the checks can run after the dispatch is over and the
    // socket is gone.
    struct Posted
    {
        uint64_t m_Id;
        const qvQDF::Descriptor* m_Descriptor;
        std::vector<uint8_t> m_Wire;
    };

    void CollectPosted(qvMessage::Message* message, void* user_ptr)
    {
        std::vector<Posted>* posted = (std::vector<Posted>*)user_ptr;
        Posted p;
        p.m_Id = message->m_Id;
        p.m_Descriptor = (const qvQDF::Descriptor*)message->m_Descriptor;
        if (p.m_Descriptor != 0)
        {
            // Works on the message data in place and has to come before the encoding, which
            // follows the pointers of the record.
            qvQDF::ResolvePointers(p.m_Descriptor, message->m_Data);
            qvArray<uint8_t> wire;
            wire.SetCapacity(4096);
            qvQDF::SaveMessageToArray(message->m_Data, p.m_Descriptor, wire);
            p.m_Wire.assign(wire.Begin(), wire.End());
        }
        posted->push_back(p);
    }

    // Has protoc decode the bytes against the .proto source, so the encoder is not checked by its
    // own counterpart. The name "exit" becomes --decode=system.exit, and the result is protoc's
    // text form with one field per line.
    std::string ProtocDecode(const char* message, const std::vector<uint8_t>& wire)
    {
        std::string in = qvTest::MakeTempDir("script_sys_protoc") + "/in.bin";
        qvTest::WriteFile(in, wire);
        std::string command = "protoc --proto_path=" QV_SOURCE_DIR "/engine --decode=system." + std::string(message) +
                              " script/proto/system.proto < " + in;
        return qvTest::CommandOutput(command);
    }
}

TEST_F(SysTest, engine_requests_are_system_messages_on_the_system_socket)
{
    qvMessage::HSocket socket = 0;
    // The socket has to exist before the script runs, or the requests would have nowhere to go.
    ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::NewSocket("@system", &socket));
    ASSERT_TRUE(Run("sys.exit(3) sys.reboot('a', 'b', nil, 'd') sys.set_vsync_swap_interval(2) "
                    "sys.set_update_frequency(0) sys.exit(-1)"));
    std::vector<Posted> posted;
    qvMessage::Dispatch(socket, CollectPosted, &posted);
    qvMessage::DeleteSocket(socket);
    // Stops the test on a wrong count, because the loop below uses the same index for names and
    // decoded, which hold five entries.
    ASSERT_EQ(5u, posted.size());
    const char* names[] = {"exit", "reboot", "set_vsync", "set_update_frequency", "exit"};
    // Record strings are never absent: a missing argument is the empty text, which the engine
    // takes as the end of the argument list.
    const char* decoded[] = {"code: 3\n", "arg1: \"a\"\narg2: \"b\"\narg3: \"\"\narg4: \"d\"\narg5: \"\"\narg6: \"\"\n",
                             "swap_interval: 2\n",
                             "frequency: 0\n", "code: -1\n"};
    for (size_t i = 0; i < posted.size(); ++i)
    {
        ASSERT_NE((const qvQDF::Descriptor*)0, posted[i].m_Descriptor) << i;
        EXPECT_STREQ(names[i], posted[i].m_Descriptor->m_Name);
        EXPECT_EQ(posted[i].m_Descriptor->m_NameHash, posted[i].m_Id);
        EXPECT_EQ(decoded[i], ProtocDecode(names[i], posted[i].m_Wire)) << names[i];
    }
}

// A child saves to one path over and over and is killed after a different delay in each round.
// Whatever moment the kill hits, the path must hold one complete save.
TEST(SysModule, a_save_loop_killed_at_any_moment_leaves_a_whole_save)
{
    std::string dir = qvTest::MakeTempDir("script_sys_kill");
    std::string path = dir + "/slot";
    for (int round = 0; round < 8; ++round)
    {
        const char* argv[] = {QV_SYS_SAVE_CHILD, path.c_str(), 0};
        pid_t pid = 0;
        // posix_spawn returns the error number itself, not -1 with errno.
        ASSERT_EQ(0, posix_spawn(&pid, QV_SYS_SAVE_CHILD, 0, 0, (char* const*)argv, environ));
        // Let it save at least once, then a while longer, then kill it without warning.
        struct stat st;
        // Waits up to 5 seconds for the first save. From the second round on the file of the round
        // before is already there, so the loop ends at once.
        for (int wait = 0; wait < 1000 && stat(path.c_str(), &st) != 0; ++wait)
            usleep(5000);
        // The delay grows from 3 ms in round 0 to 52 ms in round 7, which moves the kill to
        // different points of the save loop.
        usleep(3000 + round * 7000);
        // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up.
        kill(pid, SIGKILL);
        int status = 0;
        // Reaps the child and makes sure it has ended, so nothing writes while the save is loaded.
        waitpid(pid, &status, 0);

        qvScript::HContext context = qvScript::NewContext(0, 0, true);
        qvScript::Initialize(context);
        lua_State* L = qvScript::GetLuaState(context);
        // A missing file would load as an empty table, which the check of t.n reports. The last
        // item is tied to n, for example 15000 for n = 3, so a file mixed from two saves fails.
        std::string code = "local t = sys.load('" + path + "')\n"
                           "assert(t.n ~= nil, 'no save yet')\n"
                           "assert(#t.items == 5000 and t.items[5000] == t.n * 5000, 'a torn save')\n";
        EXPECT_EQ(0, luaL_dostring(L, code.c_str())) << round << ": " << lua_tostring(L, -1);
        qvScript::Finalize(context);
        qvScript::DeleteContext(context);
    }
}

// The address list leaves loopback interfaces out.
TEST_F(SysTest, get_ifaddrs_lists_at_most_16_addresses_with_their_fields)
{
    // The chunk returns either 'ok' or the text of the failed assert, so a mismatch prints the
    // reason. family and mac may be nil; an address is checked for its form according to the
    // family.
    EXPECT_EQ("ok", Eval(
        "local ok, e = pcall(function()\n"
        "local list = sys.get_ifaddrs()\n"
        "assert(#list <= 16, #list)\n"
        "for _, a in ipairs(list) do\n"
        "  assert(type(a.name) == 'string' and a.name ~= 'lo')\n"
        "  assert(type(a.up) == 'boolean' and type(a.running) == 'boolean')\n"
        "  assert(a.family == nil or a.family == 'ipv4' or a.family == 'ipv6')\n"
        "  if a.family == 'ipv4' then assert(a.address:match('^%d+%.%d+%.%d+%.%d+$'), a.address) end\n"
        "  if a.family == 'ipv6' then assert(a.address:find(':'), a.address) end\n"
        "  assert(a.mac == nil or a.mac:match('^%x%x:%x%x:%x%x:%x%x:%x%x:%x%x$'), a.mac)\n"
        "end\n"
        "end) return ok and 'ok' or e"));
}
