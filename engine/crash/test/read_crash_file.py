#!/usr/bin/python3
"""Reads a crash file by the documented offsets, independently of the engine's reader, and prints
one "key=value" line per field the tests look at."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
print("file_size=%d" % len(data))
version, size = struct.unpack_from("<II", data, 0)
print("version=%d" % version)
print("record_size=%d" % size)
body = data[8:]


def text(offset, length):
    raw = body[offset:offset + length]
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


print("engine_version=%s" % text(0, 32))
print("engine_hash=%s" % text(32, 128))
print("system_name=%s" % text(224, 32))
for i in range(32):
    value = text(448 + i * 256, 256)
    if value:
        print("user%d=%s" % (i, value))
modules = 0
for i in range(128):
    name = text(8640 + i * 64, 64)
    (address,) = struct.unpack_from("<Q", body, 16832 + i * 8)
    if not name:
        break
    modules += 1
    if i == 0:
        print("module0=%s" % name)
        print("module0_addr=%x" % address)
print("modules=%d" % modules)
signum, count = struct.unpack_from("<ii", body, 17856)
print("signum=%d" % signum)
print("ptr_count=%d" % count)
if count > 0:
    (first,) = struct.unpack_from("<Q", body, 17864)
    print("ptr0=%x" % first)
extra = text(18376, 32768)
print("extra_has_lua=%d" % ("Lua Callstack:" in extra))
print("extra_has_child=%d" % ("extra info from the child" in extra))
print("extra_lines=%d" % extra.count("\n"))
