"""The one reader of source text for the rule checks: tokens, across lines.

C++ (every suffix, .inc too), QML and JavaScript are read as tokens: comments,
string and character literals (raw strings, JavaScript template strings and
digit separators too) are told apart from code, so a quote in a character
literal or a call wrapped over lines reads as the compiler reads it. A rule
matches a regex over the code's tokens joined by single blanks (`Code.text`),
and `Code.line(offset)` gives the line a match starts on.

The one exception form is a marked line: the code, then on the same line
    // rule-exception(<rule>): <why this site may>
or, where the line has no room, the mark on a line of its own just above it.
A mark allows that one line, for that one rule.
"""
import dataclasses
import pathlib
import re

CXX_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".c", ".cc", ".cpp", ".cxx", ".mm", ".m", ".inc", ".ipp", ".tpp")
QML_SUFFIXES = (".qml", ".js", ".mjs")
SOURCE_SUFFIXES = CXX_SUFFIXES + QML_SUFFIXES
ROOTS = ("src", "qml")

MARK = re.compile(r"^//\s*rule-exception\(([\w-]*)\)\s*:?\s*(.*?)\s*$")
# Anything that looks like a mark but is not one is refused, so a misspelt mark never hides a site.
MARK_LIKE = re.compile(r"rule[-_ ]?exception", re.I)

IDENT = re.compile(r"[A-Za-z_$][A-Za-z0-9_$]*")
NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
RAW_PREFIX = re.compile(r"(?:u8|u|U|L)?R\"([^()\\ \t\n]{0,16})\(")
PUNCT = ("::", "->", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "++", "--", "+=", "-=", "|=", "&=")


@dataclasses.dataclass
class Token:
    kind: str  # "id", "num", "str", "punct", "comment"
    text: str
    line: int


def tokens(text, qml=False):
    """The tokens of `text`; a string token keeps its quotes, a comment its slashes."""
    out = []
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c in " \t\r\f\v\\":
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(Token("comment", text[i:j], line))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(Token("comment", text[i:j], line))
            line += text.count("\n", i, j)
            i = j
        elif not qml and (m := RAW_PREFIX.match(text, i)):
            end = text.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append(Token("str", text[i:end], line))
            line += text.count("\n", i, end)
            i = end
        elif c in "\"'" or (qml and c == "`"):
            j = i + 1
            while j < n and text[j] != c and (text[j] != "\n" or c == "`"):
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(Token("str", text[i:j], line))
            line += text.count("\n", i, j)
            i = j
        elif m := NUMBER.match(text, i):
            out.append(Token("num", m.group(0), line))
            i = m.end()
        elif m := IDENT.match(text, i):
            # A string's prefix (u8"...", L'x') belongs to the string.
            if i + len(m.group(0)) < n and text[m.end()] in "\"'" and m.group(0) in ("u8", "u", "U", "L"):
                i = m.end()
                continue
            out.append(Token("id", m.group(0), line))
            i = m.end()
        else:
            two = text[i:i + 2]
            width = 2 if two in PUNCT else 1
            out.append(Token("punct", text[i:i + width], line))
            i += width
    return out


class Code:
    """A source file as code tokens joined by blanks, with the line of each."""

    def __init__(self, path, root):
        self.path = pathlib.Path(path)
        self.rel = self.path.relative_to(root).as_posix() if root else self.path.as_posix()
        raw = self.path.read_text(encoding="utf-8", errors="replace")
        self.all = tokens(raw, qml=self.path.suffix in QML_SUFFIXES)
        self.code = [t for t in self.all if t.kind != "comment"]
        parts, shapes, self._starts, offset = [], [], [], 0
        for t in self.code:
            self._starts.append(offset)
            parts.append(t.text)
            # The same text with each literal's inside blanked: braces and semicolons
            # in a string never end a statement or a body.
            shapes.append(t.text[0] + "_" * (len(t.text) - 2) + t.text[-1] if t.kind == "str" and len(t.text) > 1
                          else t.text)
            offset += len(t.text) + 1
        self.text = " ".join(parts)
        self.skeleton = " ".join(shapes)
        self.marks = _marks(self.all)

    def line(self, offset):
        """The line of the token at or before `offset` in `text`."""
        lo, hi = 0, len(self._starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self._starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return self.code[lo].line if self.code else 1

    def find(self, regex):
        """(line, matched text) of each match of `regex` in the code."""
        return [(self.line(m.start()), m.group(0)) for m in re.finditer(regex, self.text)]

    def statement(self, start, end):
        """The statement around text[start:end]: from the last ; { or } before it to the next ; or {."""
        begin = max(self.skeleton.rfind(c, 0, start) for c in ";{}")
        ends = [e for e in (self.skeleton.find(c, end) for c in ";{") if e >= 0]
        return self.text[begin + 1:min(ends) if ends else len(self.text)].strip()


@dataclasses.dataclass
class Mark:
    rule: str
    reason: str
    line: int
    words: set
    fault: str = ""  # why the mark is no mark: empty when it is one


def _marks(all_tokens):
    """Each mark and the line it allows: its own line, or, when it stands on a
    line of its own, the next line that holds code."""
    code_lines = sorted({t.line for t in all_tokens if t.kind != "comment"})
    found = []
    for t in all_tokens:
        if t.kind != "comment" or not MARK_LIKE.search(t.text):
            continue
        line = t.line
        if line not in code_lines:
            line = next((n for n in code_lines if n > t.line), t.line)
        words = {w.text for w in all_tokens if w.line == line and w.kind == "id"}
        m = MARK.match(t.text)
        fault = ""
        if not m:
            fault = "is not written as // rule-exception(<rule>): <reason>"
        elif not m.group(2):
            fault = "gives no reason"
        found.append(Mark(m.group(1) if m else "", m.group(2) if m else "", line, words, fault))
    return found


_cache = {}


def code(path, root=None):
    key = (str(path), str(root))
    if key not in _cache:
        _cache[key] = Code(path, root)
    return _cache[key]


def marks(path):
    return code(path).marks


def sources(root, under=ROOTS, suffixes=SOURCE_SUFFIXES):
    for folder in (under if isinstance(under, (tuple, list)) else (under,)):
        base = pathlib.Path(root) / folder
        if base.is_dir():
            for path in sorted(base.rglob("*")):
                if path.is_file() and path.suffix in suffixes:
                    yield path
