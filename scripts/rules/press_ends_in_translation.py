"""Every way out of a bridge's translation of a press ends the press: carried
out, told "not sent", or held for an outcome that comes later. A bare `return;`
in a translateKalderToDAW body leaves a press with only a log line."""
import re

import _common

NAME = "press-ends-in-translation"
SUMMARY = ("every way out of a bridge's translateKalderToDAW ends the press "
           "(return carriedOut() / notSent(...) / pressNotSent(...), or hold it with holdPress())")

HOMES = ()
# "path:function" -> reason
ALLOWED = {
    "src/bridge/qlab/KalderQlabBridgeCommands.cpp:translateKalderToDAW":
        "hands the press (held across a thread hop) to translateKalderToDAWImpl, which ends it",
}

FUNCTION = re.compile(r"::(translateKalderToDAW\w*)\s*\(")
BARE_RETURN = re.compile(r"\breturn\s*;")

BYPASS_EXAMPLES = [
    ("src/bridge/osc/Own.cpp",
     "void B::translateKalderToDAW(C c, const QString& n, const QVariantList& p)\n"
     "{\n    if (!ready) {\n        qCWarning(lc) << \"not ready - ignoring\" << n;\n        return;\n    }\n"
     "    carriedOut();\n}\n"),
]


def _bodies(code):
    """(name, line number, body text) of each translation function defined in `code`."""
    for match in FUNCTION.finditer(code):
        start = code.find("{", match.end())
        semicolon = code.find(";", match.end())
        if start < 0 or (0 <= semicolon < start):
            continue  # a declaration or a call, not a definition
        depth, i = 0, start
        while i < len(code):
            if code[i] == "{":
                depth += 1
            elif code[i] == "}":
                depth -= 1
                if depth == 0:
                    break
            i += 1
        yield match.group(1), code.count("\n", 0, start) + 1, code[start:i + 1]


def check(root):
    findings = []
    for path in _common.sources(root, "src/bridge"):
        rel = path.relative_to(root).as_posix()
        code = _common.strip_comments(path.read_text(encoding="utf-8", errors="replace"))
        for name, first, body in _bodies(code):
            key = f"{rel}:{name}"
            for offset, line in enumerate(body.splitlines()):
                if not BARE_RETURN.search(line):
                    continue
                where = f"{rel}:{first + offset}"
                if key in ALLOWED:
                    findings.append(_common.Finding(_common.ALLOWED, where, f"{line.strip()}  -- {ALLOWED[key]}"))
                else:
                    findings.append(_common.Finding(_common.BYPASS, where, line.strip()))
            findings.append(_common.Finding(_common.HOME, f"{rel}:{first}", f"{name} checked"))
    return findings
