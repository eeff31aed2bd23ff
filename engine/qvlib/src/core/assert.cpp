#include <qvsdk/qvlib/assert.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void qvAssertFail(const char* condition, const char* file, int line)
{
    // One write call, so the report cannot interleave with another thread's output.
    char report[1024];
    int length = snprintf(report, sizeof(report), "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    if (length < 0)
        length = 0;
    if ((size_t)length >= sizeof(report))
        length = sizeof(report) - 1;
    ssize_t written = write(STDERR_FILENO, report, (size_t)length);
    (void)written;
    abort();
}
