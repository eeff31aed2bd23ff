#!/usr/bin/python3
"""Builds a resource archive from a tree of compiled resources.

    qvarchive.py build --root DIR --output DIR [--name game] [--mode MODE] [options]

writes DIR/<name>.arci (index), DIR/<name>.arcd (data) and DIR/<name>.qvmanifest (the signed
manifest). Every file below the root becomes the resource "/<relative path>".

With --runnable, DIR is a folder the player runs as it is (qvengine DIR/game.projectc): the root's
game.projectc is copied beside the archive, and the public key the player verifies the manifest
with is written as DIR/game.public.der, made from --private-key (or copied from --public-key, a
DER file).

Modes: stored (payloads as they are), lz4 (LZ4 block compression), encrypted (LZ4, then XTEA-CTR),
encrypted-stored (XTEA-CTR only), mixed (the four in turn, by path order; for tests).

The cipher key is the build setting QV_ARCHIVE_CIPHER_KEY; pass it with --cipher-key or the
environment variable of that name. It obfuscates entries, it does not protect them: the player
carries the same key.

With --liveupdate-output DIR2, every --exclude'd resource is also written to DIR2/<hex digest> as
liveupdate delivers it (resource.store_resource takes it with that digest): a 16-byte header (size
once read, big-endian; flags: 1 enciphered, 2 compressed) and the payload as the mode stores it.

    qvarchive.py embed --prefix NAME --input-dir DIR --name game --output FILE.cpp --header FILE.h

writes C++ that holds the three files as aligned byte arrays (the built-in archive).

Only the standard library, python3-lz4 and the openssl program (for signing) are used.
"""

import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

INDEX_VERSION = 4
HEADER_SIZE = 48
SLOT_SIZE = 64
ENTRY_SIZE = 16
UNCOMPRESSED = 0xFFFFFFFF
ENTRY_FLAG_ENCRYPTED = 1
LIVEUPDATE_FLAG_COMPRESSED = 2

MANIFEST_MAGIC = 0x43CB6D06
MANIFEST_VERSION = 4
FLAG_BUNDLED = 1
FLAG_EXCLUDED = 2
SIGN_RSA = 1

HASH_ALGORITHMS = {
    # name: (enum value, hashlib name)
    "md5": (1, "md5"),
    "sha1": (2, "sha1"),
    "sha256": (3, "sha256"),
    "sha512": (4, "sha512"),
}

MODES = ("stored", "lz4", "encrypted", "encrypted-stored")


# --- 64-bit name hash -------------------------------------------------------------------------

M64 = 0xC6A4A7935BD1E995
MASK64 = 0xFFFFFFFFFFFFFFFF


def _mix64(h, k):
    k = (k * M64) & MASK64
    k ^= k >> 47
    k = (k * M64) & MASK64
    h = (h * M64) & MASK64
    return h ^ k


def hash_string64(data):
    """The engine's 64-bit name hash (MurmurHash2A construction on 64-bit words, seed 0)."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    h = 0
    whole = len(data) // 8 * 8
    for i in range(0, whole, 8):
        h = _mix64(h, int.from_bytes(data[i:i + 8], "little"))
    h = _mix64(h, int.from_bytes(data[whole:], "little") if whole < len(data) else 0)
    h = _mix64(h, len(data) & 0xFFFFFFFF)
    h ^= h >> 47
    h = (h * M64) & MASK64
    h ^= h >> 47
    return h


# --- XTEA in counter mode ---------------------------------------------------------------------

def _xtea_encipher(v0, v1, key):
    total = 0
    delta = 0x9E3779B9
    for _ in range(32):
        v0 = (v0 + ((((v1 << 4) ^ (v1 >> 5)) + v1) ^ (total + key[total & 3]))) & 0xFFFFFFFF
        total = (total + delta) & 0xFFFFFFFF
        v1 = (v1 + ((((v0 << 4) ^ (v0 >> 5)) + v0) ^ (total + key[(total >> 11) & 3]))) & 0xFFFFFFFF
    return v0, v1


def xtea_ctr(data, key_bytes):
    """Counter mode from counter 0, big-endian counter and key words; its own inverse."""
    if len(key_bytes) > 16:
        raise ValueError("the cipher key holds at most 16 bytes")
    key = struct.unpack(">4I", key_bytes.ljust(16, b"\0"))
    out = bytearray(data)
    for block in range((len(out) + 7) // 8):
        v0, v1 = _xtea_encipher(block >> 32, block & 0xFFFFFFFF, key)
        stream = struct.pack(">2I", v0, v1)
        start = block * 8
        for i in range(min(8, len(out) - start)):
            out[start + i] ^= stream[i]
    return bytes(out)


# --- Protocol-buffer wire encoding (only what the manifest needs) -----------------------------

def _varint(value):
    if value < 0:
        value += 1 << 64
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _field_varint(number, value):
    return _varint(number << 3) + _varint(value)


def _field_bytes(number, payload):
    return _varint((number << 3) | 2) + _varint(len(payload)) + payload


def _hash_digest(data):
    return _field_bytes(1, data)


def encode_manifest_data(resource_algorithm, signature_algorithm, project_id, engine_versions, resources):
    header = (_field_varint(1, MANIFEST_MAGIC)
              + _field_varint(2, MANIFEST_VERSION)
              + _field_varint(3, resource_algorithm)
              + _field_varint(4, signature_algorithm)
              + _field_varint(5, SIGN_RSA)
              + _field_bytes(6, _hash_digest(project_id)))
    out = _field_bytes(1, header)
    for version in engine_versions:
        out += _field_bytes(2, _hash_digest(version))
    for res in resources:
        entry = (_field_bytes(1, res["url"].encode("utf-8"))
                 + _field_varint(2, res["url_hash"])
                 + _field_bytes(3, _hash_digest(res["digest"])))
        for dependant in res["dependants"]:
            entry += _field_varint(4, dependant)
        entry += _field_varint(5, res["flags"])
        out += _field_bytes(3, entry)
    return out


def encode_manifest_file(data, signature, archive_identifier):
    return _field_bytes(1, data) + _field_bytes(2, signature) + _field_bytes(3, archive_identifier)


# --- Building ---------------------------------------------------------------------------------

def lz4_compress(data):
    import lz4.block
    return lz4.block.compress(data, mode="high_compression", compression=9, store_size=False)


def sign_digest(digest, private_key):
    """PKCS#1 v1.5 signature block over the raw digest (no DigestInfo), as openssl makes it."""
    with tempfile.TemporaryDirectory() as tmp:
        digest_path = os.path.join(tmp, "digest")
        signature_path = os.path.join(tmp, "signature")
        with open(digest_path, "wb") as f:
            f.write(digest)
        subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", private_key,
                        "-pkeyopt", "rsa_padding_mode:pkcs1",
                        "-in", digest_path, "-out", signature_path], check=True)
        with open(signature_path, "rb") as f:
            return f.read()


def collect(root):
    files = []
    for directory, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(directory, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            files.append(("/" + rel, full))
    files.sort()
    return files


def payload_for(mode, data, key):
    """(stored bytes, compressed size field, flags) of one resource."""
    compressed = mode in ("lz4", "encrypted") and len(data) > 0
    stored = lz4_compress(data) if compressed else data
    flags = 0
    if mode in ("encrypted", "encrypted-stored"):
        if key is None:
            raise SystemExit("qvarchive: enciphered entries need --cipher-key or QV_ARCHIVE_CIPHER_KEY")
        stored = xtea_ctr(stored, key)
        flags |= ENTRY_FLAG_ENCRYPTED
    return stored, (len(stored) if compressed else UNCOMPRESSED), flags


def build(args):
    key = args.cipher_key if args.cipher_key is not None else os.environ.get("QV_ARCHIVE_CIPHER_KEY")
    key = key.encode("ascii") if key else None
    resource_algorithm, resource_hash = HASH_ALGORITHMS[args.resource_hash]
    signature_algorithm, signature_hash = HASH_ALGORITHMS[args.signature_hash]
    excluded = set(args.exclude or [])
    dependencies = {}
    for pair in args.depend or []:
        path, _, deps = pair.partition("=")
        dependencies[path] = [d for d in deps.split(",") if d]

    entries = {}   # digest -> (stored bytes, size, compressed size, flags)
    resources = []
    for number, (path, full) in enumerate(collect(args.root)):
        with open(full, "rb") as f:
            data = f.read()
        mode = MODES[number % len(MODES)] if args.mode == "mixed" else args.mode
        stored, compressed_size, flags = payload_for(mode, data, key)
        digest = hashlib.new(resource_hash, stored).digest()
        if path not in excluded:
            # Equal payloads share one entry: the hash table holds each digest once.
            entries.setdefault(digest, (stored, len(data), compressed_size, flags))
        elif args.liveupdate_output:
            compressed = LIVEUPDATE_FLAG_COMPRESSED if compressed_size != UNCOMPRESSED else 0
            header = struct.pack(">IB11x", len(data), flags | compressed)
            os.makedirs(args.liveupdate_output, exist_ok=True)
            with open(os.path.join(args.liveupdate_output, digest.hex()), "wb") as f:
                f.write(header + stored)
        resources.append({"url": path, "url_hash": hash_string64(path), "digest": digest,
                          "flags": FLAG_EXCLUDED if path in excluded else FLAG_BUNDLED})

    resources.sort(key=lambda r: r["url_hash"])
    position = {r["url"]: i for i, r in enumerate(resources)}
    for r in resources:
        r["dependants"] = [position[d] for d in dependencies.get(r["url"], [])]

    # Index and data: slots ascending by digest bytes, payloads at multiples of 4.
    digests = sorted(entries)
    data_file = bytearray()
    hash_table = bytearray()
    entry_table = bytearray()
    for digest in digests:
        stored, size, compressed_size, flags = entries[digest]
        offset = len(data_file)
        data_file += stored
        data_file += b"\0" * (-len(data_file) % 4)
        hash_table += digest.ljust(SLOT_SIZE, b"\0")
        entry_table += struct.pack(">4I", offset, size, compressed_size, flags)
    tables = bytes(hash_table + entry_table)
    tables_md5 = hashlib.md5(tables).digest()
    count = len(digests)
    header = struct.pack(">IIQIIII", INDEX_VERSION, 0, 0, count, HEADER_SIZE + SLOT_SIZE * count, HEADER_SIZE,
                         len(hashlib.new(resource_hash).digest())) + tables_md5

    engine_versions = [hashlib.sha1(v.encode("utf-8")).digest() for v in args.engine_version or []]
    project_id = hashlib.sha1(args.project.encode("utf-8")).digest()
    manifest_data = encode_manifest_data(resource_algorithm, signature_algorithm, project_id, engine_versions,
                                         resources)
    signature = b""
    if args.private_key:
        signature = sign_digest(hashlib.new(signature_hash, manifest_data).digest(), args.private_key)
    manifest = encode_manifest_file(manifest_data, signature, tables_md5)

    os.makedirs(args.output, exist_ok=True)
    base = os.path.join(args.output, args.name)
    for suffix, content in ((".arci", header + tables), (".arcd", bytes(data_file)), (".qvmanifest", manifest)):
        # Written beside the target and moved over it, so a reader never sees half a file.
        tmp = base + suffix + ".tmp"
        with open(tmp, "wb") as f:
            f.write(content)
        os.replace(tmp, base + suffix)
    if args.runnable:
        lay_out_runnable(args)


def lay_out_runnable(args):
    """The project file and the public key beside the archive, where the player looks for them."""
    project = os.path.join(args.root, "game.projectc")
    if not os.path.isfile(project):
        sys.exit("error: --runnable: %s has no game.projectc" % args.root)
    with open(project, "rb") as f:
        write_file(os.path.join(args.output, "game.projectc"), f.read())
    public_key = os.path.join(args.output, "game.public.der")
    if args.public_key:
        with open(args.public_key, "rb") as f:
            write_file(public_key, f.read())
    elif args.private_key:
        der = subprocess.run(["openssl", "rsa", "-in", args.private_key, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        write_file(public_key, der)


def write_file(path, content):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(content)
    os.replace(tmp, path)


# --- Embedding --------------------------------------------------------------------------------

def embed(args):
    parts = []
    decls = []
    for suffix in ("arci", "arcd", "qvmanifest"):
        with open(os.path.join(args.input_dir, args.name + "." + suffix), "rb") as f:
            data = f.read()
        symbol = "%s_%s" % (args.prefix, suffix.upper())
        # At least one byte, so an empty data file is still a valid array.
        body = ",".join(str(b) for b in (data or b"\0"))
        # The header's extern declarations give these const definitions external linkage.
        parts.append("alignas(16) const uint8_t %s[] = {%s};\nconst uint32_t %s_SIZE = %d;\n"
                     % (symbol, body, symbol, len(data)))
        decls.append("extern const uint8_t %s[];\nextern const uint32_t %s_SIZE;\n" % (symbol, symbol))
    guard = "%s_EMBEDDED_ARCHIVE_H" % args.prefix.upper()
    header = ("// Generated by tools/archive/qvarchive.py. Do not edit.\n#ifndef %s\n#define %s\n\n#include <stdint.h>\n\n"
              "%s\n#endif\n" % (guard, guard, "".join(decls)))
    source = ("// Generated by tools/archive/qvarchive.py. Do not edit.\n#include \"%s\"\n\n%s"
              % (os.path.basename(args.header), "".join(parts)))
    for path, content in ((args.header, header), (args.output, source)):
        with open(path + ".tmp", "w") as f:
            f.write(content)
        os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    b = sub.add_parser("build")
    b.add_argument("--root", required=True)
    b.add_argument("--output", required=True)
    b.add_argument("--name", default="game")
    b.add_argument("--mode", choices=MODES + ("mixed",), default="lz4")
    b.add_argument("--cipher-key")
    b.add_argument("--resource-hash", choices=sorted(HASH_ALGORITHMS), default="sha1")
    b.add_argument("--signature-hash", choices=sorted(HASH_ALGORITHMS), default="sha256")
    b.add_argument("--private-key", help="PEM RSA key; without it the signature is empty")
    b.add_argument("--public-key", help="DER public key written beside a --runnable archive")
    b.add_argument("--runnable", action="store_true",
                   help="copy the root's game.projectc and the public key beside the archive")
    b.add_argument("--project", default="orvane", help="text whose SHA-1 is the project identifier")
    b.add_argument("--engine-version", action="append", help="engine version text (repeatable)")
    b.add_argument("--exclude", action="append", help="resource path listed as EXCLUDED and not stored")
    b.add_argument("--depend", action="append", help="PATH=DEP[,DEP...]: the dependants of a resource")
    b.add_argument("--liveupdate-output", help="folder for the excluded resources as liveupdate delivers them")
    b.set_defaults(run=build)

    e = sub.add_parser("embed")
    e.add_argument("--prefix", required=True)
    e.add_argument("--input-dir", required=True)
    e.add_argument("--name", default="game")
    e.add_argument("--output", required=True)
    e.add_argument("--header", required=True)
    e.set_defaults(run=embed)

    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
