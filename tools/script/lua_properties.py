#!/usr/bin/python3
"""The properties a Lua script declares with go.property(name, default), read from its source
without running it: every declaration becomes an entry of a properties.property_declarations
message (the form the script resource carries them in), and defaults that name resources add
those resources to the script's property_resources.

A declaration's name must be a string literal and its default one of the literal forms
    42, -0.5, 0x10, true, false, hash("text"), msg.url(), msg.url("socket:/path#fragment"),
    msg.url(socket, path, fragment) (each a string or nil), vmath.vector3(), vmath.vector3(n),
    vmath.vector3(x, y, z), vmath.vector4() / (n) / (x, y, z, w), vmath.quat() / (x, y, z, w),
    resource.<kind>("/path")    (atlas, buffer, font, material, texture, tile_source)
A declaration the compiler cannot evaluate this way is refused with the file and line.

Only the standard library is used.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "game"))
from hash_notation import hash_string64  # noqa: E402

# The compiled file a resource default names: the source kinds' compiled extensions, else the
# extension with "c" appended (a path already naming a compiled file, or without an extension, is
# kept). The player's resource.material and its siblings hash the same path.
COMPILED_EXTENSIONS = {"png": "texturec", "textureset": "texturesetc", "ttf": "fontc"}
RESOURCE_KINDS = ("atlas", "buffer", "font", "material", "texture", "tile_source")


class DeclarationError(Exception):
    def __init__(self, message, line=None):
        Exception.__init__(self, message)
        self.line = line


# --- Lua tokens -------------------------------------------------------------------------------

NUMBER = re.compile(r"0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?\d+)?"
                    r"|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?")
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
LONG_BRACKET = re.compile(r"\[(=*)\[")
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
           "\\": "\\", '"': '"', "'": "'", "\n": "\n"}


def lua_number(text):
    if text[:2].lower() == "0x":
        if "." in text or "p" in text.lower():
            return float.fromhex(text)
        return float(int(text, 16))
    return float(text)


def read_quoted(code, at, line, filename):
    """The decoded string literal that starts at code[at] (a quote) and the index after it."""
    quote = code[at]
    out = []
    i = at + 1
    while True:
        if i >= len(code) or code[i] == "\n":
            raise DeclarationError("%s:%d: unfinished string" % (filename, line), line)
        c = code[i]
        if c == quote:
            return "".join(out), i + 1
        if c == "\\":
            n = code[i + 1] if i + 1 < len(code) else ""
            if n in ESCAPES:
                out.append(ESCAPES[n])
                i += 2
            elif n == "\r":
                out.append("\n")
                i += 3 if code.startswith("\n", i + 2) else 2
            elif n == "z":
                # Skips the white space that follows, line ends too.
                i += 2
                while i < len(code) and code[i].isspace():
                    i += 1
            elif n == "u":
                digits = re.match(r"\{([0-9a-fA-F]+)\}", code[i + 2:])
                if not digits or int(digits.group(1), 16) > 0x10FFFF:
                    raise DeclarationError("%s:%d: invalid escape sequence" % (filename, line), line)
                out.append(chr(int(digits.group(1), 16)))
                i += 2 + len(digits.group(0))
            elif n == "x":
                if not re.match(r"[0-9a-fA-F]{2}", code[i + 2:i + 4]):
                    raise DeclarationError("%s:%d: invalid escape sequence" % (filename, line), line)
                out.append(chr(int(code[i + 2:i + 4], 16)))
                i += 4
            elif n.isdigit():
                digits = re.match(r"\d{1,3}", code[i + 1:]).group(0)
                out.append(chr(int(digits)))
                i += 1 + len(digits)
            else:
                out.append(n)
                i += 2
            continue
        out.append(c)
        i += 1


def long_bracket_end(code, long, line, what, filename):
    """The index of the "]=*]" that closes the long bracket matched at long; an unclosed one fails
    with the line it opens on (LuaJIT names the end of the file)."""
    end = code.find("]" + long.group(1) + "]", long.end())
    if end < 0:
        raise DeclarationError("%s:%d: unfinished long %s" % (filename, line, what), line)
    return end


def tokens(code, filename):
    """(kind, value, line) of every token: "name", "number", "string" or "op"; comments dropped."""
    out = []
    i, line = 0, 1
    while i < len(code):
        c = code[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif code.startswith("--", i):
            long = LONG_BRACKET.match(code, i + 2)
            if long:
                end = long_bracket_end(code, long, line, "comment", filename) + len(long.group(0))
            else:
                end = code.find("\n", i)
                end = len(code) if end < 0 else end
            line += code.count("\n", i, end)
            i = end
        elif c in "\"'":
            value, end = read_quoted(code, i, line, filename)
            out.append(("string", value, line))
            line += code.count("\n", i, end)
            i = end
        elif c == "[" and LONG_BRACKET.match(code, i):
            long = LONG_BRACKET.match(code, i)
            end = long_bracket_end(code, long, line, "string", filename)
            value = code[long.end():end]
            out.append(("string", value[1:] if value.startswith("\n") else value, line))
            line += code.count("\n", i, end)
            i = end + len(long.group(0))
        elif c.isdigit() or (c == "." and i + 1 < len(code) and code[i + 1].isdigit()):
            m = NUMBER.match(code, i)
            out.append(("number", m.group(0), line))
            i = m.end()
        elif NAME.match(code, i):
            m = NAME.match(code, i)
            out.append(("name", m.group(0), line))
            i = m.end()
        else:
            op = code[i:i + 3] if code.startswith("...", i) else code[i:i + 2] if code[i:i + 2] in (
                "==", "~=", "<=", ">=", "..", "::") else c
            out.append(("op", op, line))
            i += len(op)
    return out


# --- Declarations -----------------------------------------------------------------------------

class Reader:
    def __init__(self, toks, at, line):
        self.toks, self.at, self.line = toks, at, line

    def peek(self, offset=0):
        i = self.at + offset
        return self.toks[i] if i < len(self.toks) else ("eof", "", self.line)

    def take(self):
        tok = self.peek()
        self.at += 1
        return tok

    def is_op(self, op, offset=0):
        tok = self.peek(offset)
        return tok[0] == "op" and tok[1] == op

    def expect_op(self, op, what):
        if not self.is_op(op):
            raise DeclarationError("%s" % what)
        self.take()

    def number(self):
        sign = 1.0
        if self.is_op("-"):
            self.take()
            sign = -1.0
        tok = self.take()
        if tok[0] != "number":
            raise DeclarationError("expected a number literal")
        return sign * lua_number(tok[1])

    def numbers(self):
        """The literal numbers of an argument list up to its ")"."""
        values = []
        self.expect_op("(", "expected an argument list")
        while not self.is_op(")"):
            values.append(self.number())
            if not self.is_op(","):
                break
            self.take()
        self.expect_op(")", "expected ')'")
        return values

    def string_or_nil(self):
        tok = self.take()
        if tok[0] == "string":
            return tok[1]
        if tok == ("name", "nil", tok[2]):
            return None
        raise DeclarationError("expected a string literal or nil")

    def dotted(self, head):
        """True (and the call's name taken) when the tokens read head.NAME; the NAME then."""
        if self.peek()[:2] == ("name", head) and self.is_op(".", 1) and self.peek(2)[0] == "name":
            name = self.peek(2)[1]
            self.at += 3
            return name
        return None


def compiled_path(path):
    stem, ext = os.path.splitext(path)
    ext = ext[1:]
    if not ext or ext.endswith("c"):
        return path
    return stem + "." + COMPILED_EXTENSIONS.get(ext, ext + "c")


def read_default(r):
    """(property type name, value) of the literal default at the reader."""
    tok = r.peek()
    if tok[0] == "number" or r.is_op("-"):
        return "number", r.number()
    if tok[0] == "name" and tok[1] in ("true", "false"):
        r.take()
        return "bool", tok[1] == "true"
    if tok[:2] == ("name", "hash") and r.is_op("(", 1):
        r.at += 2
        text = r.take()
        if text[0] != "string":
            raise DeclarationError("hash() takes a string literal here")
        r.expect_op(")", "expected ')'")
        return "hash", hash_string64(text[1])
    name = r.dotted("msg")
    if name == "url":
        r.expect_op("(", "expected an argument list")
        parts = []
        while not r.is_op(")"):
            parts.append(r.string_or_nil())
            if not r.is_op(","):
                break
            r.take()
        r.expect_op(")", "expected ')'")
        if len(parts) == 0:
            return "url", ""
        if len(parts) == 1 and parts[0] is not None:
            return "url", parts[0]
        if len(parts) == 3:
            socket, path, fragment = parts
            return "url", (socket + ":" if socket else "") + (path or "") + ("#" + fragment if fragment else "")
        raise DeclarationError("msg.url() takes no argument, one text or three")
    if name is not None:
        raise DeclarationError("msg.%s is not a literal" % name)
    name = r.dotted("vmath")
    if name in ("vector3", "vector4", "quat"):
        values = r.numbers()
        size = 3 if name == "vector3" else 4
        if not values:
            values = [0.0, 0.0, 0.0, 1.0] if name == "quat" else [0.0] * size
        elif len(values) == 1 and name != "quat":
            values = values * size
        if len(values) != size:
            raise DeclarationError("vmath.%s takes %s numbers here" % (name, "4" if name == "quat" else "0, 1 or %d" % size))
        return name, values
    if name is not None:
        raise DeclarationError("vmath.%s is not a literal" % name)
    name = r.dotted("resource")
    if name in RESOURCE_KINDS:
        r.expect_op("(", "expected an argument list")
        path = r.take()
        if path[0] != "string":
            raise DeclarationError("resource.%s takes a string literal here" % name)
        r.expect_op(")", "expected ')'")
        return "resource", compiled_path(path[1])
    raise DeclarationError("the default is not a literal")


def declarations(code, filename):
    """[(name, type, value, line)] of every go.property call in the source text."""
    toks = tokens(code, filename)
    out = []
    seen = {}
    for i, tok in enumerate(toks):
        if tok[:2] != ("name", "go") or i + 3 >= len(toks):
            continue
        if toks[i + 1][:2] != ("op", ".") or toks[i + 2][:2] != ("name", "property") or toks[i + 3][:2] != ("op", "("):
            continue
        if i > 0 and toks[i - 1][0] == "op" and toks[i - 1][1] in (".", ":"):
            continue
        line = tok[2]
        r = Reader(toks, i + 4, line)
        try:
            key = r.take()
            if key[0] != "string":
                raise DeclarationError("the name is not a string literal")
            r.expect_op(",", "expected a name and a default")
            kind, value = read_default(r)
            r.expect_op(")", "the default is not a literal")
        except DeclarationError as error:
            raise DeclarationError("%s:%d: go.property: %s" % (filename, line, error))
        if key[1] in seen:
            raise DeclarationError("%s:%d: go.property: '%s' is already declared on line %d"
                                   % (filename, line, key[1], seen[key[1]]))
        seen[key[1]] = line
        out.append((key[1], kind, value, line))
    return out


def text_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def declaration_lines(decls):
    """The protobuf text of the property_declarations fields and the property resources."""
    groups = {"number": [], "hash": [], "url": [], "vector3": [], "vector4": [], "quat": [], "bool": []}
    floats, hashes, strings, resources = [], [], [], []
    for name, kind, value, _ in decls:
        elements = []
        if kind in ("number", "bool"):
            index = len(floats)
            floats.append(float(value))
        elif kind in ("vector3", "vector4", "quat"):
            index = len(floats)
            floats.extend(value)
            elements = [hash_string64(name + "." + c) for c in "xyzw"[:len(value)]]
        elif kind == "hash":
            index = len(hashes)
            hashes.append(value)
        elif kind == "resource":
            kind = "hash"
            index = len(hashes)
            hashes.append(hash_string64(value))
            if value not in resources:
                resources.append(value)
        else:
            index = len(strings)
            strings.append(value)
        entry = "key: %s id: %d index: %d" % (text_string(name), hash_string64(name), index)
        entry += "".join(" element_ids: %d" % e for e in elements)
        groups[kind].append(entry)
    lines = []
    for kind, entries in groups.items():
        lines += ["  %s_entries { %s }" % (kind, e) for e in entries]
    lines += ["  float_values: %r" % f for f in floats]
    lines += ["  hash_values: %d" % h for h in hashes]
    lines += ["  string_values: %s" % text_string(s) for s in strings]
    return lines, resources
