#include "script_test_util.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <qvsdk/qvlib/hash.h>

using namespace scripttest;

namespace
{
    class HashTest : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            qvHashEnableReverseHash(false);
        }
        void TearDown() override
        {
            qvHashEnableReverseHash(false);
            ScriptTest::TearDown();
        }
    };

    // md5sum's digest of the bytes, from a file the test writes.
    std::string Md5sum(const std::string& bytes)
    {
        char path[] = "/tmp/script_hashmd5_XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
        close(fd);
        std::string command = std::string("md5sum ") + path;
        FILE* pipe = popen(command.c_str(), "r");
        char digest[33] = {0};
        EXPECT_EQ(1, fscanf(pipe, "%32s", digest));
        pclose(pipe);
        unlink(path);
        return digest;
    }

    std::string Unknown(const char* text)
    {
        char number[32];
        snprintf(number, sizeof(number), "%" PRIu64, qvHashString64(text));
        return number;
    }
}

TEST_F(HashTest, one_object_per_value_so_equality_and_keys_work)
{
    EXPECT_EQ("true true true false", Eval("local a, b = hash('a'), hash('a')\n"
                                           "local t = {[a] = 'found'}\n"
                                           "return tostring(a == b) .. ' ' .. tostring(rawequal(a, b)) .. ' ' ..\n"
                                           "  tostring(t[hash('a')] == 'found') .. ' ' .. tostring(a == hash('b'))"));
    EXPECT_EQ("true", Eval("local h = hash('x') return tostring(rawequal(hash(h), h))"));
    qvScript::PushHash(L, qvHashString64("a"));
    lua_getglobal(L, "hash");
    lua_pushstring(L, "a");
    lua_call(L, 1, 1);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    EXPECT_TRUE(qvScript::IsHash(L, -1));
    EXPECT_EQ(qvHashString64("a"), qvScript::CheckHash(L, -1));
    lua_pop(L, 2);
}

TEST_F(HashTest, texts_with_and_without_the_reverse_table)
{
    std::string unknown_a = Unknown("a");
    EXPECT_EQ("hash: [" + unknown_a + " (unknown)]", Eval("return tostring(hash('a'))"));
    EXPECT_EQ("go:[" + unknown_a + " (unknown)]", Eval("return 'go:' .. hash('a')"));

    qvHashEnableReverseHash(true);
    EXPECT_EQ("hash: [named]", Eval("return tostring(hash('named'))"));
    EXPECT_EQ("/path[named][named]7", Eval("return '/path' .. hash('named') .. hash('named') .. 7"));
    EXPECT_EQ("1.5[named]", Eval("return 1.5 .. hash('named')"));

    // tostring cuts to 63 characters; concatenation keeps a known name whole.
    std::string long_name(70, 'n');
    std::string code = "local h = hash('" + long_name + "') return tostring(h) .. '|' .. ('' .. h)";
    EXPECT_EQ(("hash: [" + long_name).substr(0, 63) + "|[" + long_name + "]", Eval(code.c_str()));
    EXPECT_NE(std::string::npos,
              Eval("local ok, e = pcall(function() return hash('a') .. {} end) return e").find("string expected, got table"));
}

TEST_F(HashTest, hex_and_md5_texts)
{
    EXPECT_EQ("0000000000000000", Eval("return hash_to_hex(hash(''))"));
    char hex[17];
    snprintf(hex, sizeof(hex), "%016" PRIx64, qvHashString64("abc"));
    EXPECT_EQ("a6a0c9c608477507", std::string(hex));
    EXPECT_EQ(hex, Eval("return hash_to_hex(hash('abc'))"));

    std::string binary("bin\0ary\xff", 8);
    lua_pushlstring(L, binary.data(), binary.size());
    lua_setglobal(L, "binary");
    EXPECT_EQ(Md5sum(""), Eval("return hashmd5('')"));
    EXPECT_EQ(Md5sum("The quick brown fox"), Eval("return hashmd5('The quick brown fox')"));
    EXPECT_EQ(Md5sum(binary), Eval("return hashmd5(binary)"));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5sum(""));
}

TEST_F(HashTest, strings_with_a_nul_hash_differently_through_hash_and_check)
{
    lua_pushlstring(L, "a\0b", 3);
    EXPECT_EQ(qvHashBuffer64("a\0b", 3), qvScript::CheckHashOrString(L, -1));
    lua_setglobal(L, "with_nul");
    qvScript::PushHash(L, qvHashString64("a"));
    EXPECT_EQ(qvHashString64("a"), qvScript::CheckHashOrString(L, -1));
    lua_setglobal(L, "just_a");
    EXPECT_EQ("true", Eval("return tostring(hash(with_nul) == just_a)"));

    lua_register(L, "check", [](lua_State* L) -> int {
        qvScript::CheckHashOrString(L, 1);
        return 0;
    });
    EXPECT_EQ("bad argument #1 to '?' (hash or string expected expected, got number)",
              Eval("local ok, e = pcall(check, 5) return e"));
    EXPECT_NE(std::string::npos, Eval("local ok, e = pcall(hash_to_hex, 'text') return e").find("got string"));
}

TEST_F(HashTest, released_value_gets_a_new_object)
{
    ASSERT_TRUE(Run("kept = hash('released')"));
    qvScript::ReleaseHash(L, qvHashString64("released"));
    qvScript::ReleaseHash(L, qvHashString64("never pushed"));
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ("false true", Eval("local again = hash('released')\n"
                                 "return tostring(again == kept) .. ' ' .. tostring(again == hash('released'))"));
    // The old object is still a valid hash of the same value.
    lua_getglobal(L, "kept");
    EXPECT_EQ(qvHashString64("released"), qvScript::CheckHash(L, -1));
    lua_pop(L, 1);
}

TEST_F(HashTest, cache_grows_and_keeps_identity)
{
    ASSERT_TRUE(Run("first = {} for i = 1, 1000 do first[i] = hash('h' .. i) end"));
    EXPECT_EQ("true", Eval("for i = 1, 1000 do if hash('h' .. i) ~= first[i] then return 'false ' .. i end end\n"
                           "return 'true'"));
}

TEST_F(HashTest, string_from_hash_or_string)
{
    char buffer[8];
    lua_pushstring(L, "longer than eight");
    EXPECT_STREQ("longer ", qvScript::GetStringFromHashOrString(L, -1, buffer, sizeof(buffer)));
    lua_pushnumber(L, 3);
    EXPECT_STREQ("<unkno", qvScript::GetStringFromHashOrString(L, -1, buffer, 7));
    qvScript::PushHash(L, 12345);
    EXPECT_STREQ("12345", qvScript::GetStringFromHashOrString(L, -1, buffer, sizeof(buffer)));
    qvHashEnableReverseHash(true);
    qvScript::PushHash(L, qvHashString64("go"));
    EXPECT_STREQ("go", qvScript::GetStringFromHashOrString(L, -1, buffer, sizeof(buffer)));
    lua_pop(L, 4);
}

TEST_F(HashTest, hashing_a_seen_string_allocates_nothing)
{
    ASSERT_TRUE(Run("function repeat_hash(n) for i = 1, n do hash('same') end end"));
    // The first calls make the value and let the JIT settle.
    ASSERT_TRUE(Run("repeat_hash(1000)"));
    // Heap bytes a run of n calls costs, with the collector stopped so that nothing is hidden.
    auto cost = [this](int n) {
        std::string code = "repeat_hash(" + std::to_string(n) + ")";
        lua_gc(L, LUA_GCSTOP, 0);
        int before = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
        EXPECT_TRUE(Run(code.c_str()));
        int after = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
        lua_gc(L, LUA_GCRESTART, 0);
        return after - before;
    };
    // Only the chunk that makes the calls costs anything, whatever their number (the two chunks
    // differ in one digit).
    EXPECT_EQ(cost(100000), cost(900000));
}

// A hash object a context keeps is known by its address alone; once the context lets it go
// (ReleaseHash, or finalisation) the address stands for nothing, as the collector may give it to a
// value of another kind.
TEST_F(HashTest, released_objects_are_no_longer_known_by_their_address)
{
    uint64_t value = 0;
    qvScript::PushHash(L, 1234);
    EXPECT_TRUE(qvScript::ToInternedHash(L, -1, &value));
    EXPECT_EQ(1234u, value);
    qvScript::ReleaseHash(L, 1234);
    EXPECT_FALSE(qvScript::ToInternedHash(L, -1, &value));
    // Still a hash, found the long way.
    EXPECT_TRUE(qvScript::ToHash(L, -1, &value));
    const void* released = lua_touserdata(L, -1);
    lua_pop(L, 1);

    // Plain userdata of the same size, made once the old object is collected, are not hashes,
    // whichever of them takes its address (the allocator usually gives it to one of them; under
    // a sanitiser's quarantine none may get it, and the check holds all the same).
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    bool reused = false;
    lua_newtable(L);
    for (int i = 1; i <= 2000 && !reused; ++i)
    {
        void* address = lua_newuserdata(L, sizeof(uint64_t));
        memset(address, 0, sizeof(uint64_t));
        reused = address == released;
        EXPECT_FALSE(qvScript::IsHash(L, -1)) << i;
        EXPECT_FALSE(qvScript::ToInternedHash(L, -1, &value)) << i;
        lua_rawseti(L, -2, i);
    }
    lua_pop(L, 1);
}

TEST_F(HashTest, a_finalised_context_lets_go_of_its_objects_addresses)
{
    qvScript::HContext other = qvScript::NewContext(0, 0, false);
    qvScript::Initialize(other);
    lua_State* other_L = qvScript::GetLuaState(other);
    qvScript::PushHash(other_L, 77);
    qvScript::PushHash(L, 78);
    uint64_t value = 0;
    EXPECT_TRUE(qvScript::ToInternedHash(other_L, -1, &value));
    qvScript::Finalize(other);
    EXPECT_FALSE(qvScript::ToInternedHash(other_L, -1, &value));
    // Another context's objects stay known.
    EXPECT_TRUE(qvScript::ToInternedHash(L, -1, &value));
    EXPECT_EQ(78u, value);
    lua_pop(L, 1);
    qvScript::DeleteContext(other);
}
