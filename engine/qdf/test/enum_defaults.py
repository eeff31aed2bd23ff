#!/usr/bin/python3
"""Prints the fields of an empty message as python3-protobuf reads them, one "name=value" line
each: an independent reading of the schema defaults. Usage: enum_defaults.py <descriptor set>
<full message name>."""

import sys

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory


def main():
    files = descriptor_pb2.FileDescriptorSet()
    with open(sys.argv[1], "rb") as f:
        files.ParseFromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    for proto in files.file:
        pool.Add(proto)
    descriptor = pool.FindMessageTypeByName(sys.argv[2])
    message = message_factory.MessageFactory(pool).GetPrototype(descriptor)()
    message.ParseFromString(b"")
    for field in descriptor.fields:
        print("%s=%d" % (field.name, getattr(message, field.name)))


if __name__ == "__main__":
    main()
