"""A press's outcome ("not sent" with its reason, carried out, the page's notice)
is told by the bridge base's press path alone, so every bridge tells it alike and
the notice follows one rule."""
import _common

NAME = "press-outcome-told-by-base"
SUMMARY = ("a bridge tells a press's outcome through KalderDAWBridge's press path "
           "(pressNotSent / pressCarriedOut), never by emitting the signals itself")

HOMES = ("src/bridge/KalderDAWBridgePresses.cpp",)
ALLOWED = {}

# The manager's and module's notSentNoticeChanged() mirror the bridge's notice
# and carry nothing: only the bridge's, which carries the notice, counts.
PATTERN = r"\b(commandNotSent|commandCarriedOut)\s*\(|\bnotSentNoticeChanged\s*\(\s*[^)\s]"

BYPASS_EXAMPLES = [
    ("src/bridge/osc/Own.cpp", 'void B::f() { emit commandNotSent(QStringLiteral("NEXT"), why); }\n'),
    ("src/bridge/qlab/Own.cpp", "void B::f() { emit self->commandCarriedOut(name); }\n"),
    ("src/bridge/manager/Own.cpp", "void M::f() { QMetaObject::invokeMethod(b, \"commandNotSent\"); }\n"),
]


def check(root):
    findings = []
    regex_strings = __import__("re").compile(r"\"(commandNotSent|commandCarriedOut|notSentNoticeChanged)\"")
    for f in _common.scan(root, PATTERN, HOMES, ALLOWED):
        findings.append(f)
    # A signal named in a string (invokeMethod) is blanked by the scan: look for it raw.
    for path in _common.sources(root):
        rel = path.relative_to(root).as_posix()
        if any(rel.startswith(h) for h in HOMES):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            if regex_strings.search(line):
                findings.append(_common.Finding(_common.BYPASS, f"{rel}:{number}", line.strip()))
    # Declarations in the header and connections that listen are no telling.
    return [f for f in findings if not _is_declaration_or_listener(f)]


def _is_declaration_or_listener(finding):
    text = finding.text
    if finding.where.startswith("src/bridge/KalderDAWBridge.h:") and text.startswith("void "):
        return True
    return text.startswith("connect(")
