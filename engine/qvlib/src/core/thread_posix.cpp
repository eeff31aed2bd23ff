#include <qvlib/thread.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

namespace qvThread
{
    // Linux keeps 15 bytes of a thread name and refuses longer ones: cut, never fail.
    static const size_t MAX_NAME_SIZE = 16;

    static void CopyName(char* short_name, const char* name)
    {
        strncpy(short_name, name ? name : "", MAX_NAME_SIZE - 1);
        short_name[MAX_NAME_SIZE - 1] = 0;
    }

    // pthread entry points take and return a pointer; ours return nothing.
    struct StartRecord
    {
        ThreadStart m_Start;
        void*       m_Arg;
        char        m_Name[MAX_NAME_SIZE];
    };

    static void* ThreadEntry(void* arg)
    {
        StartRecord record = *(StartRecord*)arg;
        free(arg);
        // The thread names itself before any of its own code runs, so nothing sees it unnamed.
        if (record.m_Name[0])
            pthread_setname_np(pthread_self(), record.m_Name);
        record.m_Start(record.m_Arg);
        return 0;
    }

    Thread New(ThreadStart thread_start, uint32_t stack_size, void* arg, const char* name)
    {
        pthread_attr_t attr;
        int ret = pthread_attr_init(&attr);
        QV_ASSERT(ret == 0);
        // The system refuses stacks below its minimum; a small request gets the minimum instead.
        size_t size = stack_size < (uint32_t)PTHREAD_STACK_MIN ? (size_t)PTHREAD_STACK_MIN : (size_t)stack_size;
        ret = pthread_attr_setstacksize(&attr, size);
        QV_ASSERT(ret == 0);

        StartRecord* record = (StartRecord*)malloc(sizeof(StartRecord));
        QV_ASSERT(record);
        record->m_Start = thread_start;
        record->m_Arg = arg;
        CopyName(record->m_Name, name);

        Thread thread;
        ret = pthread_create(&thread, &attr, ThreadEntry, record);
        bool created = ret == 0;
        QV_ASSERT(created && "thread");
        pthread_attr_destroy(&attr);
        return thread;
    }

    void Join(Thread thread)
    {
        int ret = pthread_join(thread, 0);
        QV_ASSERT(ret == 0);
    }

    void Detach(Thread thread)
    {
        int ret = pthread_detach(thread);
        QV_ASSERT(ret == 0);
    }

    Thread GetCurrentThread()
    {
        return pthread_self();
    }

    void SetThreadName(Thread thread, const char* name)
    {
        if (!name)
            return;
        char short_name[MAX_NAME_SIZE];
        CopyName(short_name, name);
        pthread_setname_np(thread, short_name);
    }

    TlsKey AllocTls()
    {
        pthread_key_t key;
        int ret = pthread_key_create(&key, 0);
        QV_ASSERT(ret == 0);
        return key;
    }

    void FreeTls(TlsKey key)
    {
        int ret = pthread_key_delete(key);
        QV_ASSERT(ret == 0);
    }

    void SetTlsValue(TlsKey key, void* value)
    {
        int ret = pthread_setspecific(key, value);
        QV_ASSERT(ret == 0);
    }

    void* GetTlsValue(TlsKey key)
    {
        return pthread_getspecific(key);
    }

    void* GetFunctionAddress(const char* module_name, const char* function_name)
    {
        // Only modules that are already loaded are searched; nothing new is loaded here.
        if (!module_name)
            return dlsym(RTLD_DEFAULT, function_name);
        void* module = dlopen(module_name, RTLD_LAZY | RTLD_NOLOAD);
        if (!module)
            return 0;
        void* address = dlsym(module, function_name);
        dlclose(module);
        return address;
    }
}
