#ifndef QVLIB_LOG_SERVICE_H
#define QVLIB_LOG_SERVICE_H

#include <stdint.h>

// The TCP log service: in debug mode, every log line is streamed to the development tools
// connected to a port on 127.0.0.1 (QV_LOG_PORT, else one the system picks). It runs on the "log"
// thread, fed through the "@log" message socket, so threads that log never touch the network.
namespace qvLog
{
    // Hands the service's entry points to the log, so that LogInitialize starts it and
    // LogFinalize stops it. The engine calls this once at start-up, before LogInitialize.
    void InstallLogService();

    // The port the service listens on, or 0 when it is not running.
    uint16_t GetPort();
    // One accept step of the service, run on the caller's thread.
    void ServerUpdate();
}

#endif
