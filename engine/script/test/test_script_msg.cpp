/*
 * Runs Lua snippets that build, resolve, print and post message addresses, and checks the outcome
 * from C++ on a real socket. The MsgTest fixture makes a fake script instance current before each
 * test body, so a relative address has something to resolve against, and clears it afterwards. A
 * test that posts runs its Lua first and then calls Dispatch, which drains the socket through
 * Collect into copies that the assertions read. Expected address parts are written as plain text
 * and go through H, because a URL stores its parts as 64-bit hashes.
 */
#include <string.h>

#include <string>
#include <vector>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/hash.h>

#include <script/script_msg.h>
#include <script/script_table.h>
#include <script/script_vmath.h>

#include "script/test/proto/script_values_qdf.h"
#include "script_values_test.h"

using scripttest::ValuesTest;

namespace
{
    // The payload has a vector of its own since its length differs per message, which lets a test
    // compare m_Data.size() with the size of a record.
    struct Posted
    {
        qvMessage::Message m_Header;
        std::vector<uint8_t> m_Data;
    };

    // Callback for qvMessage::Dispatch; context is the vector that MsgTest::Dispatch passes in. It
    // copies what it is handed, so the assertions can run after dispatching has ended.
    void Collect(qvMessage::Message* message, void* context)
    {
        Posted posted;
        posted.m_Header = *message;
        // Takes exactly m_DataSize bytes; a message posted without a table gives an empty vector
        // here.
        posted.m_Data.assign(message->m_Data, message->m_Data + message->m_DataSize);
        ((std::vector<Posted>*)context)->push_back(posted);
    }

    // An absent URL part is stored as 0, so empty text maps to 0 and is not hashed. For 'hero' the
    // expected fragment "" therefore compares as 0.
    uint64_t H(const char* text)
    {
        return text[0] ? qvHashString64(text) : 0;
    }

    // A current instance at test_socket:/instance#script whose __resolve_path prefixes
    // "/resolved/"; the reverse table is on so that texts show names.
    class MsgTest : public ValuesTest
    {
    protected:
        void SetUp() override
        {
            // Comes before the names below are hashed, so that error texts can later show
            // test_socket:/instance#script and not bare numbers.
            qvHashEnableReverseHash(true);
            ValuesTest::SetUp();
            qvQDF::RegisterAllTypes();
            // A fatal failure here ends SetUp, and the test framework then skips the test body, so
            // no test runs without its socket.
            ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::NewSocket("test_socket", &m_Socket));
            scripttest::TestInstance* instance = scripttest::PushTestInstance(L);
            instance->m_URL.m_Socket = m_Socket;
            instance->m_URL.m_Path = qvHashString64("/instance");
            instance->m_URL.m_Fragment = qvHashString64("script");
            // Kept as a copy to compare with the sender of posted messages and to pass as the base
            // for ResolveURLString.
            m_Base = instance->m_URL;
            // Takes the instance from the top of the Lua stack, where PushTestInstance left it.
            qvScript::SetInstance(L);
        }

        // Undoes SetUp in reverse. The nil has to be pushed while L is still usable, so the base
        // class is torn down after the current instance and the socket, and reverse hashing goes
        // off last.
        void TearDown() override
        {
            lua_pushnil(L);
            qvScript::SetInstance(L);
            qvMessage::DeleteSocket(m_Socket);
            ValuesTest::TearDown();
            qvHashEnableReverseHash(false);
        }

        // msg.post leaves its messages queued on the socket, so nothing reaches Collect until this
        // is called. The result keeps posting order: posted[0] belongs to the first msg.post of
        // the test.
        std::vector<Posted> Dispatch()
        {
            std::vector<Posted> posted;
            qvMessage::Dispatch(m_Socket, Collect, &posted);
            return posted;
        }

        qvMessage::HSocket m_Socket;
        qvMessage::URL m_Base;
    };

    // One snippet that returns a URL, with its three expected parts as text; "" stands for a part
    // that must be 0.
    struct UrlCase
    {
        const char* m_Code;
        const char* m_Socket;
        const char* m_Path;
        const char* m_Fragment;
    };
}

TEST_F(MsgTest, urls_resolve_against_the_current_instance)
{
    // The rows separate what is inherited from what is dropped. '#' keeps the instance's path and
    // fragment, while '.' keeps the path and clears the fragment. A relative path goes through
    // __resolve_path while the socket is the instance's own by default, so 'hero' becomes
    // /resolved/hero; once a socket is given, 'go' stays 'go'. In the three-argument form a nil
    // path without a socket means the instance's path, and a nil fragment is inherited when the
    // path is nil too.
    static const UrlCase cases[] = {
        {"return msg.url()", "test_socket", "/instance", "script"},
        {"return msg.url(nil)", "test_socket", "/instance", "script"},
        {"return msg.url('#')", "test_socket", "/instance", "script"},
        {"return msg.url('')", "test_socket", "/instance", "script"},
        {"return msg.url('.')", "test_socket", "/instance", ""},
        {"return msg.url('#other')", "test_socket", "/instance", "other"},
        {"return msg.url('hero')", "test_socket", "/resolved/hero", ""},
        {"return msg.url('hero#sprite')", "test_socket", "/resolved/hero", "sprite"},
        // Complete texts: the socket need not exist yet.
        {"return msg.url('main:/level/hero#sprite')", "main", "/level/hero", "sprite"},
        {"return msg.url('main:/level/hero')", "main", "/level/hero", ""},
        // A socket part with a relative path keeps the path as written.
        {"return msg.url('test_socket:rel')", "test_socket", "rel", ""},
        {"return msg.url('main:')", "main", "", ""},
        {"return msg.url(hash('/h'))", "test_socket", "/h", ""},
        {"return msg.url(msg.url('main:/x#y'))", "main", "/x", "y"},
        {"return msg.url(nil, nil, nil)", "test_socket", "/instance", "script"},
        {"return msg.url(nil, '', nil)", "test_socket", "/instance", ""},
        {"return msg.url(nil, 'go', nil)", "test_socket", "/resolved/go", ""},
        {"return msg.url(nil, nil, 'frag')", "test_socket", "/instance", "frag"},
        {"return msg.url('main', '/go', 'comp')", "main", "/go", "comp"},
        {"return msg.url('main', 'go', nil)", "main", "go", ""},
        {"return msg.url('main', nil, nil)", "main", "", ""},
        {"return msg.url(hash('main'), hash('/go'), hash('c'))", "main", "/go", "c"},
        {"local u = msg.url() u.socket = 'main' u.path = '/p' u.fragment = hash('f') return u", "main", "/p", "f"},
        {"local u = msg.url() u.socket = hash('other') u.path = hash('/q') u.fragment = 'g' return u", "other", "/q", "g"},
        {"local u = msg.url() u.socket = nil u.path = nil u.fragment = nil return u", "", "", ""},
    };
    for (const UrlCase& c : cases)
    {
        ASSERT_TRUE(Push(c.m_Code));
        // The pointer refers to the value on the Lua stack, so the pop waits until the last
        // comparison is done.
        qvMessage::URL* url = qvScript::CheckURL(L, -1);
        EXPECT_EQ(H(c.m_Socket), url->m_Socket) << c.m_Code;
        // Must be zero because URLs are also compared as raw bytes, as the sender is in the post
        // test, and a leftover value here would make equal addresses differ.
        EXPECT_EQ(0u, url->m_Reserved) << c.m_Code;
        EXPECT_EQ(H(c.m_Path), url->m_Path) << c.m_Code;
        EXPECT_EQ(H(c.m_Fragment), url->m_Fragment) << c.m_Code;
        lua_pop(L, 1);
    }
}

TEST_F(MsgTest, bad_urls_raise_the_documented_texts)
{
    // Whole texts are compared, so a change of wording fails too. ':/x' and ':x' both lack a
    // socket name but give different texts. The oversized case fails with an empty table, since
    // the fixed record alone takes 2112 bytes, 64 over the limit.
    static const struct
    {
        const char* m_Code;
        const char* m_Error;
    } cases[] = {
        {"msg.url('a:b:c')", "Could not parse 'a:b:c' because the URL is invalid (should be [socket:][path][#fragment])."},
        {"msg.url('a#b#c')", "Could not parse 'a#b#c' because the URL is invalid (should be [socket:][path][#fragment])."},
        {"msg.url(':/x')", "The socket '' name is invalid."},
        {"msg.url(':x')", "The socket name in ':x' is invalid."},
        {"msg.url('main', nil, 'frag')", "Can't resolve id with specified socket and fragment."},
        {"msg.url(1, 2)",
         "Only msg.url(), msg.url(\"[socket:][path][#fragment]\") or msg.url(socket, path, fragment) is supported."},
        {"msg.url(1, 2, 3, 4)",
         "Only msg.url(), msg.url(\"[socket:][path][#fragment]\") or msg.url(socket, path, fragment) is supported."},
        {"msg.url({})", "bad argument #1 to 'url' (url expected, got table)"},
        {"local u = msg.url() u.socket = 1", "Invalid type for socket, must be number, string or nil."},
        {"local u = msg.url() u.path = {}", "Invalid type for path, must be hash, string or nil."},
        {"local u = msg.url() u.fragment = true", "Invalid type for fragment, must be hash, string or nil."},
        {"local u = msg.url() u.other = 1", "msg.url only has fields socket, path, fragment."},
        {"return msg.url().host", "msg.url only has fields socket, path, fragment."},
        {"msg.post(nil, 'x')", "The receiver shouldn't be `nil`"},
        {"msg.post('nosocket:/a', 'hello')", "Could not send message 'hello' from 'test_socket:/instance#script' to 'nosocket:/a'."},
        {"msg.post('.', 'oversized', {})", "The message is too large to be sent (2112 bytes, max is 2048)."},
        {"msg.post('.', 'exit', {})", "Field code not specified in table"},
        {"msg.post('.', 'exit', 5)", "bad argument #3 to 'post' (table expected, got number)"},
        // Their payloads carry addresses the HTTP workers free.
        {"msg.post('.', 'http_request', {})", "msg.post can not send 'http_request': only the HTTP service posts it."},
        {"msg.post('.', hash('http_response'))", "msg.post can not send 'http_response': only the HTTP service posts it."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Error, Error(c.m_Code)) << c.m_Code;
    // The failing posts aimed at '.' would land on this socket, so an empty queue shows that an
    // error is raised before anything is sent.
    EXPECT_FALSE(qvMessage::HasMessages(m_Socket));
    // Concatenation depends on the side: a string on the left works, as the next test shows, but a
    // URL on the left raises an error. Position 0 means the text starts with this prefix.
    EXPECT_EQ(0u, Error("return msg.url() .. 'x'").find("bad argument #1"));
}

// In the truncation case the leading slash counts: the path keeps "/", 26 letters and "0123", the
// socket 26 letters and "01234", 31 characters each.
TEST_F(MsgTest, urls_print_compare_and_expose_their_parts)
{
    EXPECT_EQ("url: [main:/a#b]", Eval("return tostring(msg.url('main:/a#b'))"));
    EXPECT_EQ("url: [test_socket:/instance#script]", Eval("return tostring(msg.url())"));
    EXPECT_EQ("url: [main:]", Eval("return tostring(msg.url('main:'))"));
    // Concatenation adds the bracketed address without the "url: " that tostring puts in front.
    EXPECT_EQ("x[main:/a#b]", Eval("return 'x' .. msg.url('main:/a#b')"));
    // Every name is cut to 31 characters.
    EXPECT_EQ("url: [abcdefghijklmnopqrstuvwxyz01234:/abcdefghijklmnopqrstuvwxyz0123]",
              Eval("return tostring(msg.url('abcdefghijklmnopqrstuvwxyz0123456789:/abcdefghijklmnopqrstuvwxyz0123456789'))"));
    // The operands are two separate userdata, so this holds only if equality compares contents and
    // not identity.
    EXPECT_EQ("true", Eval("return tostring(msg.url('main:/a') == msg.url('main:/a'))"));
    EXPECT_EQ("false", Eval("return tostring(msg.url('main:/a') == msg.url('main:/b'))"));
    // Lua does not call __eq for operands of different types, so a URL never equals its own text.
    EXPECT_EQ("false", Eval("return tostring(msg.url('main:/a') == 'main:/a')"));
    // A part stored as 0 reads back in Lua as nil, not as a hash.
    EXPECT_EQ("true", Eval("local u = msg.url('main:/a') return tostring(u.path == hash('/a') and u.socket == hash('main') and u.fragment == nil)"));
}

// The C++ entry point follows the same rules as msg.url but returns a code where Lua would get an
// error. The base is passed explicitly as m_Base.
TEST_F(MsgTest, resolve_url_string_reports_by_result_code)
{
    static const struct
    {
        const char* m_Text;
        qvMessage::Result m_Result;
        const char* m_Socket;
        const char* m_Path;
        const char* m_Fragment;
    } cases[] = {
        {"main:/a#b", qvMessage::RESULT_OK, "main", "/a", "b"},
        {"#f", qvMessage::RESULT_OK, "test_socket", "/instance", "f"},
        {".", qvMessage::RESULT_OK, "test_socket", "/instance", ""},
        {"#", qvMessage::RESULT_OK, "test_socket", "/instance", "script"},
        {"hero", qvMessage::RESULT_OK, "test_socket", "/resolved/hero", ""},
        {"a:b:c", qvMessage::RESULT_MALFORMED_URL, "", "", ""},
        {":x", qvMessage::RESULT_INVALID_SOCKET_NAME, "", "", ""},
        {"a234567890123456789012345678901234567890123456789012345678901234:/x", qvMessage::RESULT_INVALID_SOCKET_NAME,
         "", "", ""},
    };
    for (const auto& c : cases)
    {
        qvMessage::URL url;
        // Gives the output a defined state before the call, as the failing rows hand it over as
        // well.
        qvMessage::ResetURL(&url);
        EXPECT_EQ(c.m_Result, qvScript::ResolveURLString(L, c.m_Text, &url, &m_Base)) << c.m_Text;
        // For a failing row the code alone is checked; the empty parts in those rows are
        // placeholders.
        if (c.m_Result != qvMessage::RESULT_OK)
            continue;
        EXPECT_EQ(H(c.m_Socket), url.m_Socket) << c.m_Text;
        EXPECT_EQ(H(c.m_Path), url.m_Path) << c.m_Text;
        EXPECT_EQ(H(c.m_Fragment), url.m_Fragment) << c.m_Text;
    }
}

// Covers the receiver as full text and as '.', and the message name as string and as hash. The key
// 'ignored' matches no field of the record and is passed over without an error.
TEST_F(MsgTest, post_with_a_descriptor_delivers_the_record)
{
    ASSERT_TRUE(Run("msg.post('test_socket:/obj#comp', 'exit', {code = 3})"));
    ASSERT_TRUE(Run("msg.post('.', hash('exit'), {code = -7, ignored = 'x'})"));
    std::vector<Posted> posted = Dispatch();
    ASSERT_EQ(2u, posted.size());

    const qvMessage::Message& m = posted[0].m_Header;
    EXPECT_EQ(qvHashString64("exit"), m.m_Id);
    // The message carries the descriptor's address as an integer, which tells a receiver that the
    // payload is a record of that type.
    EXPECT_EQ((uint64_t)(uintptr_t)qvScriptTestQDF::Exit::m_QDFDescriptor, m.m_Descriptor);
    // Asserted before the cast below, which would read past the vector if the payload were
    // shorter.
    ASSERT_EQ(sizeof(qvScriptTestQDF::Exit), posted[0].m_Data.size());
    EXPECT_EQ(3, ((const qvScriptTestQDF::Exit*)posted[0].m_Data.data())->m_Code);
    EXPECT_EQ(m_Socket, m.m_Receiver.m_Socket);
    EXPECT_EQ(qvHashString64("/obj"), m.m_Receiver.m_Path);
    EXPECT_EQ(qvHashString64("comp"), m.m_Receiver.m_Fragment);
    // The sender is the instance's full URL, fragment included, whatever the receiver is. All
    // bytes are compared, m_Reserved too.
    EXPECT_EQ(0, memcmp(&m_Base, &m.m_Sender, sizeof(m_Base)));
    EXPECT_EQ(0u, m.m_UserData1);
    EXPECT_EQ(0u, m.m_UserData2);

    EXPECT_EQ(-7, ((const qvScriptTestQDF::Exit*)posted[1].m_Data.data())->m_Code);
    EXPECT_EQ(qvHashString64("/instance"), posted[1].m_Header.m_Receiver.m_Path);
    // '.' addresses the whole object, so the instance's own fragment 'script' must not be carried
    // over.
    EXPECT_EQ(0u, posted[1].m_Header.m_Receiver.m_Fragment);
}

TEST_F(MsgTest, post_without_a_descriptor_delivers_a_serialised_table)
{
    ASSERT_TRUE(Run("msg.post(msg.url(), 'my_message', {a = 1, v = vmath.vector3(1, 2, 3), nested = {s = 'text'}})"));
    ASSERT_TRUE(Run("msg.post(msg.url(), 'my_message')"));
    std::vector<Posted> posted = Dispatch();
    ASSERT_EQ(2u, posted.size());
    // A descriptor of 0 marks the payload as a serialised Lua table and not a record.
    EXPECT_EQ(0u, posted[0].m_Header.m_Descriptor);
    EXPECT_EQ(qvHashString64("my_message"), posted[0].m_Header.m_Id);
    // Rebuilds the table on the stack and stores it in the global t, so that Lua's own equality
    // can compare the vector and the nested table.
    qvScript::PushTable(L, posted[0].m_Data.data(), (uint32_t)posted[0].m_Data.size());
    lua_setglobal(L, "t");
    EXPECT_EQ("true", Eval("return tostring(t.a == 1 and t.v == vmath.vector3(1, 2, 3) and t.nested.s == 'text')"));
    // Leaving the table out sends no payload at all, not a serialised empty table.
    EXPECT_EQ(0u, posted[1].m_Data.size());
}

TEST_F(MsgTest, post_leaves_no_stale_bytes_in_the_record)
{
    // The first message fills msg.post's buffer; the second leaves the padding after its bool
    // and every field out.
    ASSERT_TRUE(Run("msg.post('.', 'scalars', {f_float = 1.5, f_int32 = -1, f_uint32 = -1, f_string = 'xxxxxxxxxxxxxxxx'})"));
    ASSERT_TRUE(Run("msg.post('.', 'padded', {})"));
    std::vector<Posted> posted = Dispatch();
    ASSERT_EQ(2u, posted.size());
    // Without this check an empty payload would pass, since the loop below would have nothing to
    // compare.
    ASSERT_EQ(sizeof(qvScriptTestQDF::Padded), posted[1].m_Data.size());
    // Goes byte by byte because padding cannot be reached through the fields. The first message
    // left non-zero bytes such as the 0xff of -1, so a buffer that was not cleared would show up
    // here.
    for (size_t i = 0; i < posted[1].m_Data.size(); ++i)
        EXPECT_EQ(0, posted[1].m_Data[i]) << "byte " << i;
}
