#!/usr/bin/python3
"""Seeds for fuzz_resource_archive: the fixture tree archived in every storage mode, each as an
archive input (1, u32 index size, index, data) and a manifest input (0, manifest), named
archive_<mode>.bin and manifest_<mode>.bin, where scripts/fuzz collects seeds.

    make_seeds.py OUTPUT_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "test", "fixtures", "tree")
tool = os.path.join(here, "..", "..", "..", "tools", "archive", "qvarchive.py")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
key = os.environ.get("QV_ARCHIVE_CIPHER_KEY", "OrvaneResource16")
with tempfile.TemporaryDirectory() as tmp:
    for mode in ("stored", "lz4", "encrypted", "encrypted-stored", "mixed"):
        built = os.path.join(tmp, mode)
        subprocess.run([sys.executable, tool, "build", "--root", root, "--output", built, "--mode", mode,
                        "--cipher-key", key, "--depend", "/dep/parent.testc=/dep/child.testc"], check=True)
        files = {suffix: open(os.path.join(built, "game" + suffix), "rb").read()
                 for suffix in (".arci", ".arcd", ".qvmanifest")}
        with open(os.path.join(out, "archive_" + mode + ".bin"), "wb") as f:
            f.write(b"\x01" + struct.pack("<I", len(files[".arci"])) + files[".arci"] + files[".arcd"])
        with open(os.path.join(out, "manifest_" + mode + ".bin"), "wb") as f:
            f.write(b"\x00" + files[".qvmanifest"])
