/*
 * Reads settings in an ini-like text format from a file, an HTTP server or a buffer, and serves
 * them by key as strings, ints and floats. Load picks the source by URI scheme; the sources meet
 * in LoadText, which prepares the text, runs a Parser over it and packs the outcome into one
 * malloc block. Command line options of the form --config=section.key=value override the text's
 * values and add keys that it lacks. Lookups compare 64-bit key hashes, and loaded settings are
 * not changed afterwards. The caller releases them with Delete.
 */
#include <qvlib/configfile.h>

#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qvlib/http_client.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

namespace qvConfigFile
{
    // The value is held as an offset because the string array may move while it grows and is
    // copied into the Config block at the end; a pointer would not survive either.
    struct Entry
    {
        // qvHashString64 of "section.key"; the names themselves are not kept.
        uint64_t m_Key;
        // Where the value's NUL-terminated text starts in m_Strings.
        uint32_t m_ValueOffset;
    };

    // One block: this header, then m_EntryCount entries in the order they were added, then the
    // values back to back.
    struct Config
    {
        uint32_t m_EntryCount;
        Entry*   m_Entries;
        char*    m_Strings;
    };

    static const char CONFIG_OPTION[] = "--config=";
    static const uint32_t CONFIG_OPTION_LENGTH = sizeof(CONFIG_OPTION) - 1;
    static const uint32_t INITIAL_ENTRY_CAPACITY = 128;
    static const uint32_t ENTRY_CAPACITY_STEP = 32;
    static const uint32_t STRING_CAPACITY_STEP = 1024;
    // A settings body fetched over HTTP grows by at least this much at a time.
    static const uint32_t HTTP_BODY_GROWTH = 4096;
    static const char HTTP_TIMEOUT_SETTING[] = "network.http_timeout";
    static const char HTTP_TIMEOUT_OPTION[] = "--config=network.http_timeout=";

    // A "--config=section.key=value" option split into its key and value; invalid when the
    // second '=' is missing.
    struct Option
    {
        const char* m_Text;
        const char* m_Key;
        uint32_t    m_KeyLength;
        const char* m_Value;
        bool        m_Valid;
    };

    // State of one parse: the prepared text with its read position, the command line, and the
    // entries and strings collected so far. m_Text must end in a line feed, because the loops that
    // scan names, blanks and values stop there without a check against m_Size.
    struct Parser
    {
        const char*    m_Text;
        uint32_t       m_Size;
        uint32_t       m_Position;
        // Advanced only by SkipWhiteSpace, as the other steps stop before a line feed, so after an
        // error it is the line at fault.
        int            m_Line;
        int            m_Argc;
        const char**   m_Argv;
        qvArray<Entry> m_Entries;
        qvArray<char>  m_Strings;
        char           m_Section[MAX_SECTION_LENGTH + 1];
        uint32_t       m_SectionLength;
        char           m_Key[MAX_KEY_LENGTH + 1];
    };

    static bool IsNameCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    // Returns true for any argument with the --config= prefix, even without a second '=', so
    // callers test m_Valid too. The pointers lead into arg; nothing is copied. In --config=a.b=x=y
    // the first '=' after the prefix is the split, giving key a.b with length 3 and value x=y.
    static bool GetOption(const char* arg, Option* option)
    {
        if (arg == 0 || strncmp(arg, CONFIG_OPTION, CONFIG_OPTION_LENGTH) != 0)
            return false;
        option->m_Text = arg;
        option->m_Key = arg + CONFIG_OPTION_LENGTH;
        const char* equals = strchr(option->m_Key, '=');
        option->m_Valid = equals != 0;
        option->m_KeyLength = equals ? (uint32_t)(equals - option->m_Key) : 0;
        option->m_Value = equals ? equals + 1 : 0;
        if (!option->m_Valid)
            qvLogWarning("Invalid config option: %s", arg);
        return true;
    }

    // Names are not kept, so equal hashes count as equal keys, here and in FindValue.
    static bool HasKey(const Parser* parser, uint64_t key)
    {
        const Entry* entries = parser->m_Entries.Begin();
        for (uint32_t i = 0; i < parser->m_Entries.Size(); ++i)
        {
            if (entries[i].m_Key == key)
                return true;
        }
        return false;
    }

    // value has to lie outside m_Strings, whose storage may move before the copy; it comes from
    // the parsed text or from argv.
    static void AppendEntry(Parser* parser, uint64_t key, const char* value, uint32_t value_length)
    {
        if (parser->m_Entries.Full())
        {
            uint32_t step = parser->m_Entries.Capacity() == 0 ? INITIAL_ENTRY_CAPACITY : ENTRY_CAPACITY_STEP;
            parser->m_Entries.OffsetCapacity((int32_t)step);
        }
        if (parser->m_Strings.Remaining() < value_length + 1)
        {
            // A long value gets a step of its own size: 20 characters add 1,024 bytes, 2,000
            // characters add 2,001.
            uint32_t step = value_length + 1 > STRING_CAPACITY_STEP ? value_length + 1 : STRING_CAPACITY_STEP;
            parser->m_Strings.OffsetCapacity((int32_t)step);
        }

        Entry entry;
        entry.m_Key = key;
        // Taken before the push, so it is where this value will start: if "ab" and its NUL are the
        // only content so far, the offset is 3.
        entry.m_ValueOffset = parser->m_Strings.Size();
        parser->m_Entries.Push(entry);
        parser->m_Strings.PushArray(value, value_length);
        parser->m_Strings.Push(0);
    }

    // Applies the first matching override, then adds the entry unless its key is known already.
    static void AddFileEntry(Parser* parser, uint32_t key_length, const char* value, uint32_t value_length)
    {
        for (int i = 0; i < parser->m_Argc; ++i)
        {
            Option option;
            if (!GetOption(parser->m_Argv[i], &option) || !option.m_Valid)
                continue;
            // The lengths are compared first, since option.m_Key is not terminated at the end of
            // the key but runs on into '=' and the value.
            if (option.m_KeyLength == key_length && memcmp(option.m_Key, parser->m_Key, key_length) == 0)
            {
                value = option.m_Value;
                value_length = (uint32_t)strlen(value);
                break;
            }
        }

        uint64_t key = qvHashString64(parser->m_Key);
        // A repeated key is dropped whole. If an option overrides it, the first occurrence has
        // already taken the option's value.
        if (HasKey(parser, key))
        {
            qvLogWarning("Config value '%s' specified twice. First value will be used.", parser->m_Key);
            return;
        }
        AppendEntry(parser, key, value, value_length);
    }

    // Has to run after the whole text, so that only keys the text lacks are added. Of two options
    // with the same key the first wins, as in AddFileEntry.
    static void AddRemainingOptions(Parser* parser)
    {
        for (int i = 0; i < parser->m_Argc; ++i)
        {
            Option option;
            if (!GetOption(parser->m_Argv[i], &option) || !option.m_Valid)
                continue;
            // Hashes the key without the '=' behind it. The result has to equal qvHashString64 of
            // the same name, or HasKey and FindValue would miss the entry.
            uint64_t key = qvHashBuffer64(option.m_Key, option.m_KeyLength);
            if (!HasKey(parser, key))
                AppendEntry(parser, key, option.m_Value, (uint32_t)strlen(option.m_Value));
        }
    }

    static char Peek(const Parser* parser)
    {
        return parser->m_Text[parser->m_Position];
    }

    static bool AtEnd(const Parser* parser)
    {
        return parser->m_Position >= parser->m_Size;
    }

    static bool AtLineStart(const Parser* parser)
    {
        return parser->m_Position == 0 || parser->m_Text[parser->m_Position - 1] == '\n';
    }

    // Crosses line feeds, so unlike the other skips it can reach the end of the text and has to
    // test AtEnd.
    static void SkipWhiteSpace(Parser* parser)
    {
        while (!AtEnd(parser) && isspace((unsigned char)Peek(parser)))
        {
            if (Peek(parser) == '\n')
                ++parser->m_Line;
            ++parser->m_Position;
        }
    }

    static void SkipBlanks(Parser* parser)
    {
        while (Peek(parser) == ' ' || Peek(parser) == '\t')
            ++parser->m_Position;
    }

    static void SkipToLineEnd(Parser* parser)
    {
        while (Peek(parser) != '\n')
            ++parser->m_Position;
    }

    // The result for a character found where `expected` belongs; 0xFF is an old end-of-file mark.
    static Result Unexpected(char c)
    {
        return (unsigned char)c == 0xFF ? RESULT_UNEXPECTED_EOF : RESULT_SYNTAX_ERROR;
    }

    // Entered at the '['. It stops right after the ']', so an entry may follow on the same line,
    // and an empty name is accepted.
    static Result ParseSection(Parser* parser)
    {
        ++parser->m_Position;
        uint32_t start = parser->m_Position;
        while (IsNameCharacter(Peek(parser)))
            ++parser->m_Position;
        uint32_t length = parser->m_Position - start;
        if (length > MAX_SECTION_LENGTH)
            return RESULT_LITERAL_TOO_LONG;
        if (Peek(parser) != ']')
            return Unexpected(Peek(parser));
        ++parser->m_Position;

        memcpy(parser->m_Section, parser->m_Text + start, length);
        parser->m_Section[length] = 0;
        parser->m_SectionLength = length;
        return RESULT_OK;
    }

    // Reads name = value and stores it through AddFileEntry. Blanks around the '=' are dropped,
    // but the value runs to the line end, with trailing blanks and any later '#' or ';' kept as
    // part of it.
    static Result ParseEntry(Parser* parser)
    {
        uint32_t name_start = parser->m_Position;
        while (IsNameCharacter(Peek(parser)))
            ++parser->m_Position;
        uint32_t name_length = parser->m_Position - name_start;
        // Section display and name width give 7 + 1 + 5 = 13 for display.width. Before the first
        // section header the section is empty, so the key starts with the dot.
        uint32_t key_length = parser->m_SectionLength + 1 + name_length;
        if (key_length > MAX_KEY_LENGTH)
            return RESULT_LITERAL_TOO_LONG;
        memcpy(parser->m_Key, parser->m_Section, parser->m_SectionLength);
        parser->m_Key[parser->m_SectionLength] = '.';
        memcpy(parser->m_Key + parser->m_SectionLength + 1, parser->m_Text + name_start, name_length);
        parser->m_Key[key_length] = 0;

        SkipBlanks(parser);
        if (Peek(parser) != '=')
            return Unexpected(Peek(parser));
        ++parser->m_Position;
        SkipBlanks(parser);

        uint32_t value_start = parser->m_Position;
        SkipToLineEnd(parser);
        uint32_t value_length = parser->m_Position - value_start;
        if (value_length > MAX_VALUE_LENGTH)
            return RESULT_LITERAL_TOO_LONG;

        AddFileEntry(parser, key_length, parser->m_Text + value_start, value_length);
        return RESULT_OK;
    }

    static Result ParseText(Parser* parser)
    {
        for (;;)
        {
            SkipWhiteSpace(parser);
            if (AtEnd(parser))
                break;

            char c = Peek(parser);
            Result result;
            // Comments count only at the start of a line: an indented '#' goes to ParseEntry,
            // which finds it where the '=' belongs and returns RESULT_SYNTAX_ERROR.
            if ((c == '#' || c == ';') && AtLineStart(parser))
            {
                SkipToLineEnd(parser);
                result = RESULT_OK;
            }
            else if (c == '[')
            {
                result = ParseSection(parser);
            }
            else
            {
                result = ParseEntry(parser);
            }
            if (result != RESULT_OK)
                return result;
        }
        AddRemainingOptions(parser);
        return RESULT_OK;
    }

    // The exactly sized settings, or null (logged) when they cannot be allocated.
    static HConfig MakeConfig(const char* source, const Parser* parser)
    {
        uint32_t entry_count = parser->m_Entries.Size();
        uint32_t string_size = parser->m_Strings.Size();
        size_t size = sizeof(Config) + sizeof(Entry) * entry_count + string_size;
        Config* config = (Config*)malloc(size);
        if (config == 0)
        {
            qvLogError("Out of memory reading config file '%s' (%zu bytes of settings)", source, size);
            return 0;
        }
        config->m_EntryCount = entry_count;
        config->m_Entries = (Entry*)(config + 1);
        config->m_Strings = (char*)(config->m_Entries + entry_count);
        // An empty array may have no storage, and memcpy must not be given a null pointer even for
        // 0 bytes.
        if (entry_count)
            memcpy(config->m_Entries, parser->m_Entries.Begin(), sizeof(Entry) * entry_count);
        if (string_size)
            memcpy(config->m_Strings, parser->m_Strings.Begin(), string_size);
        return config;
    }

    // Common last step of the file, HTTP and buffer loads; source only names the origin in log
    // messages. *config is written only after a successful parse, so callers set it to 0
    // beforehand. The Config holds copies, which is why the text can be freed at the end.
    static Result LoadText(const char* source, const char* buffer, uint32_t buffer_size,
                           int argc, const char** argv, HConfig* config)
    {
        // A private copy without carriage returns and with a final line end, so LF and CRLF read
        // alike and the last line needs no line end of its own.
        char* text = (char*)malloc((size_t)buffer_size + 1);
        if (text == 0)
        {
            qvLogError("Out of memory reading config file '%s' (%u bytes)", source, buffer_size);
            return RESULT_OUT_OF_MEMORY;
        }
        uint32_t size = 0;
        for (uint32_t i = 0; i < buffer_size; ++i)
        {
            if (buffer[i] != '\r')
                text[size++] = buffer[i];
        }
        text[size++] = '\n';

        Parser parser;
        parser.m_Text = text;
        parser.m_Size = size;
        parser.m_Position = 0;
        parser.m_Line = 1;
        // A null argv makes the count 0, so the option loops do not touch it.
        parser.m_Argc = argv ? argc : 0;
        parser.m_Argv = argv;
        parser.m_Section[0] = 0;
        parser.m_SectionLength = 0;
        parser.m_Key[0] = 0;

        Result result = ParseText(&parser);
        if (result == RESULT_OK)
        {
            *config = MakeConfig(source, &parser);
            if (*config == 0)
                result = RESULT_OUT_OF_MEMORY;
        }
        else
        {
            qvLogWarning("Config file parse error in file '%s' at line: %d", source, parser.m_Line);
        }

        free(text);
        return result;
    }

    // Why a settings file cannot be read, for the person who named it.
    static const char* UnreadableReason(const char* path)
    {
        // Each test rules out one cause, and "too large" is what remains for a regular file that
        // can be read. That fits LoadFile, which asks only after GetFileSize failed or reported
        // UINT32_MAX.
        struct stat info;
        if (stat(path, &info) != 0)
            return strerror(errno);
        if (!S_ISREG(info.st_mode))
            return "not a regular file";
        if (access(path, R_OK) != 0)
            return strerror(errno);
        return "too large";
    }

    // Measures the file, reads it whole into a temporary buffer and hands that to LoadText, which
    // works on a copy of its own.
    static Result LoadFile(const char* path, int argc, const char** argv, HConfig* config)
    {
        // Folders and other non-regular files count as missing; the parse copy adds a byte, so the
        // largest 32-bit size is refused too.
        uint32_t length = 0;
        if (qvSys::GetFileSize(path, &length) != qvSys::RESULT_OK || length == UINT32_MAX)
        {
            qvLogError("Unable to load config file '%s': %s", path, UnreadableReason(path));
            return RESULT_FILE_NOT_FOUND;
        }

        // An empty file is valid, and malloc(0) could return null and look like a failure.
        char* buffer = (char*)malloc(length > 0 ? length : 1);
        if (buffer == 0)
        {
            qvLogError("Out of memory reading config file '%s' (%u bytes)", path, length);
            return RESULT_OUT_OF_MEMORY;
        }
        uint32_t read = 0;
        qvSys::Result sys_result = qvSys::LoadFile(path, buffer, length, &read);
        Result result;
        if (sys_result == qvSys::RESULT_OK && read == length)
            result = LoadText(path, buffer, length, argc, argv, config);
        else if (access(path, R_OK) != 0)
        {
            qvLogError("Unable to load config file '%s': %s", path, strerror(errno));
            result = RESULT_FILE_NOT_FOUND;
        }
        else
        {
            // Fewer bytes than measured, or a file that changed size on the way.
            qvLogError("Unable to load config file '%s': read %u of its %u bytes", path, read, length);
            result = RESULT_UNEXPECTED_EOF;
        }
        free(buffer);
        return result;
    }

    static bool FileExists(const char* path)
    {
        struct stat st;
        return stat(path, &st) == 0;
    }

    // The body of a settings file fetched over HTTP: only a 200 answer's bytes are kept.
    struct HttpBody
    {
        qvArray<char> m_Bytes;
        // The status of the last answer; 0 before one arrived.
        int           m_Status;
    };

    uint32_t HttpTimeoutMicroseconds(double seconds)
    {
        // Written as a negated test so that NaN, for which every comparison is false, gets the
        // default along with 0 and negative numbers.
        if (!(seconds > 0.0))
            seconds = DEFAULT_HTTP_TIMEOUT;
        double microseconds = seconds * 1000000.0;
        // 2.5 seconds become 2,500,000. 3,600 seconds would be 3,600,000,000 and are capped at
        // 2,147,483,647, about 35.8 minutes, because LoadFromHttp passes the timeout on as
        // int32_t.
        return microseconds < (double)INT32_MAX ? (uint32_t)microseconds : (uint32_t)INT32_MAX;
    }

    // A numeric setting's text as a float: the whole text (leading white space allowed) must be a
    // finite number within the float range. nan, inf and numbers that overflow (1e999) are refused
    // like text that is no number: they would reach gravity, colours or timeouts as values no
    // caller can work with. A refusal names the setting and its text; the caller's default stands.
    static bool ReadFloat(const char* key, const char* text, float default_value, double* number)
    {
        char* end = 0;
        *number = strtod(text, &end);
        // For empty text strtod leaves end at the start, where *end is already 0, so the first
        // character is tested as well. A trailing blank fails the *end test.
        if (text[0] != 0 && *end == 0 && isfinite(*number) && *number <= FLT_MAX && *number >= -FLT_MAX)
            return true;
        qvLogWarning("Unable to convert '%s' to float (setting %s), using the default %g", text, key,
                     (double)default_value);
        return false;
    }

    // The first network.http_timeout of the command line, in seconds; 0 when there is none.
    static double CommandLineHttpTimeout(int argc, const char** argv)
    {
        // Reads argv directly, because the timeout is needed before there are any settings to look
        // it up in.
        const size_t prefix = sizeof(HTTP_TIMEOUT_OPTION) - 1;
        for (int i = 0; argv && i < argc; ++i)
        {
            if (argv[i] == 0 || strncmp(argv[i], HTTP_TIMEOUT_OPTION, prefix) != 0)
                continue;
            double seconds = 0.0;
            // An unreadable number ends the search and gives 0 as well, which
            // HttpTimeoutMicroseconds turns into the default.
            return ReadFloat(HTTP_TIMEOUT_SETTING, argv[i] + prefix, 0.0f, &seconds) ? seconds : 0.0;
        }
        return 0.0;
    }

    // Content callback of the HTTP client, with user_data pointing to the HttpBody in
    // LoadFromHttp. A null content_data empties what was collected and later calls append, so a
    // retry does not leave two bodies joined.
    static void CollectBody(qvHttpClient::HResponse, void* user_data, int status_code, const void* content_data,
                            uint32_t content_data_size)
    {
        HttpBody* body = (HttpBody*)user_data;
        // Stored for other answers too, as LoadFromHttp reports the number when it is not 200.
        body->m_Status = status_code;
        if (content_data == 0)
        {
            // A body starts, or starts over on a retried attempt.
            QV_ASSERT(content_data_size == 0 && "content_data");
            body->m_Bytes.SetSize(0);
            return;
        }
        if (status_code != 200)
            return;
        if (body->m_Bytes.Remaining() < content_data_size)
        {
            uint32_t growth = content_data_size > HTTP_BODY_GROWTH ? content_data_size : HTTP_BODY_GROWTH;
            body->m_Bytes.OffsetCapacity((int32_t)growth);
        }
        body->m_Bytes.PushArray((const char*)content_data, content_data_size);
    }

    Result LoadFromHttp(const char* source_name, const qvURI::Parts* parts, int argc, const char** argv, HConfig* config)
    {
        QV_ASSERT(config);
        *config = 0;
        // Checked before the cast to uint16_t below, which would turn 65,537 into 1.
        if (parts->m_Port <= 0 || parts->m_Port > 65535)
        {
            qvLogError("Unable to load config file '%s': invalid port %d", source_name, parts->m_Port);
            return RESULT_INVALID_URI;
        }
        HttpBody body;
        body.m_Status = 0;
        uint32_t timeout = HttpTimeoutMicroseconds(CommandLineHttpTimeout(argc, argv));
        qvHttpClient::NewParams params;
        // The callback writes to this local through the pointer, so the client is deleted before
        // the function returns.
        params.m_Userdata = &body;
        params.m_HttpContent = CollectBody;
        params.m_RequestTimeout = (int32_t)timeout;
        bool secure = strcmp(parts->m_Scheme, "https") == 0;
        qvHttpClient::HClient client = qvHttpClient::New(&params, parts->m_Hostname, (uint16_t)parts->m_Port, secure, 0);
        if (client == 0)
        {
            qvLogError("Unable to load config file '%s': the host '%s' is unknown", source_name, parts->m_Hostname);
            return RESULT_FILE_NOT_FOUND;
        }
        qvHttpClient::Result r = qvHttpClient::Get(client, parts->m_Path[0] ? parts->m_Path : "/");
        // Has to be read before Delete, while the client still exists.
        qvSocket::Result socket_result = qvHttpClient::GetLastSocketResult(client);
        qvHttpClient::Delete(client);
        // Anything but a whole 200 answer is a file that could not be fetched, never settings.
        if (r != qvHttpClient::RESULT_OK)
        {
            if (r == qvHttpClient::RESULT_NOT_200_OK)
                qvLogError("Unable to load config file '%s': the server answered %d", source_name, body.m_Status);
            else if (r == qvHttpClient::RESULT_SOCKET_ERROR && socket_result == qvSocket::RESULT_WOULDBLOCK)
                qvLogError("Unable to load config file '%s': no answer within %.1f s", source_name, timeout * 0.000001);
            else if (r == qvHttpClient::RESULT_SOCKET_ERROR)
                qvLogError("Unable to load config file '%s': %s (%s)", source_name, qvHttpClient::ResultToString(r),
                           qvSocket::ResultToString(socket_result));
            else
                qvLogError("Unable to load config file '%s': %s", source_name, qvHttpClient::ResultToString(r));
            return RESULT_FILE_NOT_FOUND;
        }
        return LoadText(source_name, body.m_Bytes.Begin(), body.m_Bytes.Size(), argc, argv, config);
    }

    // For file only the path part of the URI is opened, while data and host pass on the whole URL,
    // scheme included. A scheme that is not handled ends in RESULT_INVALID_URI without a log
    // message.
    Result Load(const char* url, int argc, const char** argv, HConfig* config)
    {
        QV_ASSERT(url);
        QV_ASSERT(config);
        *config = 0;

        qvURI::Parts parts;
        if (qvURI::Parse(url, &parts) != qvURI::RESULT_OK)
        {
            qvLogError("Unable to load config file '%s': the location is too long", url);
            return RESULT_INVALID_URI;
        }
        const char* scheme = parts.m_Scheme;
        if (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0)
            return LoadFromHttp(url, &parts, argc, argv, config);
        if (strcmp(scheme, "file") == 0)
            return LoadFile(parts.m_Path, argc, argv, config);
        if (strcmp(scheme, "data") == 0 || strcmp(scheme, "host") == 0)
            return LoadFile(url, argc, argv, config);
        // A path such as c:/app.ini looks like a one-letter scheme, so the whole text is tried as
        // a path, but only if it exists.
        if (strlen(scheme) == 1 && FileExists(url))
            return LoadFile(url, argc, argv, config);
        return RESULT_INVALID_URI;
    }

    // The buffer needs no NUL at its end and may be released after the call; null is accepted only
    // with a buffer_size of 0.
    Result LoadFromBuffer(const char* buffer, uint32_t buffer_size, int argc, const char** argv, HConfig* config)
    {
        QV_ASSERT(config);
        *config = 0;
        QV_ASSERT(buffer || buffer_size == 0);
        return LoadText("<buffer>", buffer, buffer_size, argc, argv, config);
    }

    // One free releases header, entries and strings together, so strings obtained from GetString
    // end here too. Null is accepted.
    void Delete(HConfig config)
    {
        free(config);
    }

    // Linear search by hash. Returns a pointer into the settings block, or null when config is
    // null or the key is absent, which makes the getters fall back to their default.
    static const char* FindValue(HConfig config, const char* key)
    {
        if (config == 0)
            return 0;
        uint64_t hash = qvHashString64(key);
        for (uint32_t i = 0; i < config->m_EntryCount; ++i)
        {
            if (config->m_Entries[i].m_Key == hash)
                return config->m_Strings + config->m_Entries[i].m_ValueOffset;
        }
        return 0;
    }

    // The result is either text inside config, valid until Delete, or default_value itself; the
    // caller frees neither. A key with an empty value gives the empty text, not the default.
    const char* GetString(HConfig config, const char* key, const char* default_value)
    {
        const char* value = FindValue(config, key);
        return value ? value : default_value;
    }

    // Accepts a value only if its text is a decimal number in the int32_t range, up to the last
    // character: -5 works, while 12abc and 3000000000 log a warning and give the default.
    int32_t GetInt(HConfig config, const char* key, int32_t default_value)
    {
        const char* value = FindValue(config, key);
        if (value == 0)
            return default_value;

        char* end = 0;
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a
        // good number.
        errno = 0;
        long number = strtol(value, &end, 10);
        // long is 64 bits here: a number beyond 32 bits must not wrap into a different value.
        if (value[0] == 0 || *end != 0 || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        {
            qvLogWarning("Unable to convert '%s' to int (setting %s), using the default %d", value, key,
                         (int)default_value);
            return default_value;
        }
        return (int32_t)number;
    }

    float GetFloat(HConfig config, const char* key, float default_value)
    {
        const char* value = FindValue(config, key);
        if (value == 0)
            return default_value;
        double number = 0.0;
        if (!ReadFloat(key, value, default_value, &number))
            return default_value;
        // ReadFloat has checked the range, so the narrowing costs precision but cannot overflow.
        return (float)number;
    }
}
