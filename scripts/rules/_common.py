"""Shared scanning for the rule modules of scripts/check-rules."""
import dataclasses
import pathlib
import re

HOME = "home"        # the rule's own code
ALLOWED = "allowed"  # an exception listed with its reason
BYPASS = "bypass"    # anything else: a fault

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".mm")


@dataclasses.dataclass
class Finding:
    kind: str
    where: str
    text: str


def strip_comments(text, blank_strings=True):
    """Blanks out // and /* */ comments and, unless told otherwise, string
    contents, keeping line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('""' if blank_strings else text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def sources(root, under="src"):
    base = root / under
    for path in sorted(base.rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            yield path


def scan(root, pattern, homes, allowed, under="src", keep_strings=False):
    """Every line under `under` matching `pattern` (a regex, searched in code with
    comments and, unless `keep_strings`, strings blanked) is a finding: HOME when
    its path starts with one of `homes`, ALLOWED when its path is a key of
    `allowed` (a dict of path -> reason), else BYPASS."""
    regex = re.compile(pattern)
    findings = []
    for path in sources(root, under):
        rel = path.relative_to(root).as_posix()
        code = strip_comments(path.read_text(encoding="utf-8", errors="replace"), blank_strings=not keep_strings)
        for number, line in enumerate(code.splitlines(), 1):
            if not regex.search(line):
                continue
            where = f"{rel}:{number}"
            if any(rel.startswith(h) for h in homes):
                findings.append(Finding(HOME, where, line.strip()))
            elif rel in allowed:
                findings.append(Finding(ALLOWED, where, f"{line.strip()}  -- {allowed[rel]}"))
            else:
                findings.append(Finding(BYPASS, where, line.strip()))
    return findings


ROUTED = "routed"  # a call of the rule's home, listed by --sites


def scan_with_routes(root, pattern, homes, allowed, routed_pattern):
    """The findings of `pattern`, and each call of the home (`routed_pattern`)
    outside it as a ROUTED finding: the sites the rule now covers."""
    findings = scan(root, pattern, homes, allowed)
    for finding in scan(root, routed_pattern, homes, {}):
        if finding.kind == BYPASS:
            findings.append(Finding(ROUTED, finding.where, finding.text))
    return findings
