"""Every way out of a bridge's translation of a press ends the press: carried
out, told "not sent", or held for an outcome that comes later. A bare `return;`
in a translateKalderToDAW body leaves a press with only a log line."""
import re

NAME = "press-ends-in-translation"
SUMMARY = ("every way out of a bridge's translateKalderToDAW ends the press "
           "(return carriedOut() / notSent(...) / pressNotSent(...), or hold it with holdPress())")
HOMES = ()
UNDER = ("src/bridge",)

FUNCTION = re.compile(r":: translateKalderToDAW\w* \(")
BARE_RETURN = re.compile(r"\breturn ;")

BYPASS_EXAMPLES = [
    ("src/bridge/osc/Own.cpp",
     "void B::translateKalderToDAW(C c, const QString& n, const QVariantList& p)\n"
     "{\n    if (!ready) {\n        qCWarning(lc) << \"not ready - ignoring\" << n;\n        return;\n    }\n"
     "    carriedOut();\n}\n"),
    ("src/bridge/osc/Wrapped.inc",
     "void B::translateKalderToDAW(C c, const QString& n, const QVariantList& p)\n"
     "{\n    const char quote = '\"';\n    log(\"}\");\n    if (!ready)\n        return\n            ;\n    carriedOut();\n}\n"),
]


def find(code):
    text, out = code.skeleton, []
    for match in FUNCTION.finditer(text):
        start = text.find("{", match.end())
        semicolon = text.find(";", match.end())
        if start < 0 or (0 <= semicolon < start):
            continue  # a declaration or a call, not a definition
        depth, i = 0, start
        while i < len(text):
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
                if depth == 0:
                    break
            i += 1
        for r in BARE_RETURN.finditer(text, start, i + 1):
            out.append((code.line(r.start()), r.group(0)))
    return out
