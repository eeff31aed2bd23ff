#ifndef QVLIB_THREAD_H
#define QVLIB_THREAD_H

#include <stdint.h>
#include <pthread.h>

namespace qvThread
{
    typedef pthread_t Thread;
    typedef pthread_key_t TlsKey;
    typedef void (*ThreadStart)(void* arg);

    // Creates and starts a thread with the given stack size and names it. Linux thread names hold
    // 15 bytes: longer names are cut, never refused.
    Thread New(ThreadStart thread_start, uint32_t stack_size, void* arg, const char* name);
    void Join(Thread thread);
    void Detach(Thread thread);
    Thread GetCurrentThread();
    void SetThreadName(Thread thread, const char* name);

    TlsKey AllocTls();
    void FreeTls(TlsKey key);
    void SetTlsValue(TlsKey key, void* value);
    void* GetTlsValue(TlsKey key);

    // Address of an exported function of an already loaded module (null module name: the program
    // itself), or null.
    void* GetFunctionAddress(const char* module_name, const char* function_name);
}

#endif
