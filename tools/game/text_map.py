"""Positions in the texts of a game, and the way back from a text a tool rewrote to the file the
user wrote.

Lines and columns count from 1, as protoc reports them: a column counts bytes of UTF-8, and a tab
moves it on to the next multiple of 8. The build's own messages use the same counts, so that a
place it names and one protoc names agree.

A MappedText is a text and, for every offset of it, the offset of the user's file it came from.
Each pass of game_text.py edits it as a list of (start, end, replacement) spans; a replacement
comes from the place of the user's text it replaces (an insertion from the place it is inserted
at), so an error protoc finds in what a pass wrote is put at the user's text that caused it, and
one in text the user wrote is put exactly where it was written.

Only the standard library is used.
"""

TAB = 8


def _advance(column, char):
    if char == "\t":
        return column + TAB - column % TAB
    return column + len(char.encode("utf-8"))


def position(text, offset):
    """(line, column) of an offset of the text."""
    start = text.rfind("\n", 0, offset) + 1
    column = 0
    for char in text[start:offset]:
        column = _advance(column, char)
    return text.count("\n", 0, offset) + 1, column + 1


def offset(text, line, column):
    """The offset of (line, column) in the text; a place past the end of its line is that line's end."""
    at = 0
    for _ in range(line - 1):
        newline = text.find("\n", at)
        if newline < 0:
            return len(text)
        at = newline + 1
    counted = 0
    while at < len(text) and text[at] != "\n" and counted < column - 1:
        counted = _advance(counted, text[at])
        at += 1
    return at


def apply_edits(text, edits):
    """The text with every (start, end, replacement) span replaced; the spans do not overlap."""
    return MappedText(text).edit(edits).text


class MappedText:
    def __init__(self, text):
        self.text = text
        # origin[i]: the offset in the user's file of offset i of the text (one entry more, for
        # the end).
        self.origin = list(range(len(text) + 1))

    def edit(self, edits):
        parts, origin, at = [], [], 0
        for start, end, replacement in sorted(edits):
            assert at <= start <= end, "edits overlap at offset %d" % start
            parts += [self.text[at:start], replacement]
            origin += self.origin[at:start] + [self.origin[start]] * len(replacement)
            at = end
        parts.append(self.text[at:])
        origin += self.origin[at:]
        self.text, self.origin = "".join(parts), origin
        return self

    def source_offset(self, at):
        return self.origin[min(max(at, 0), len(self.origin) - 1)]
