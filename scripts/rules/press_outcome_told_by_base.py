"""A press's outcome ("not sent" with its reason, carried out, the page's notice)
is told by the bridge base's press path alone, so every bridge tells it alike and
the notice follows one rule."""
import re

NAME = "press-outcome-told-by-base"
SUMMARY = ("a bridge tells a press's outcome through KalderDAWBridge's press path "
           "(pressNotSent / pressCarriedOut), never by emitting the signals itself")
HOMES = ("src/bridge/KalderDAWBridgePresses.cpp",)
UNDER = ("src",)

# A call of the signal, wherever it stands (in a connect's lambda too), or its
# name in a string (invokeMethod, SIGNAL()). A listener names it as &Class::signal,
# with no call. The manager's and module's notSentNoticeChanged() carry nothing.
PATTERN = (r"\b(?:commandNotSent|commandCarriedOut) \(|\bnotSentNoticeChanged \( (?!\))"
           r"|[\"'](?:commandNotSent|commandCarriedOut|notSentNoticeChanged)\b")
# The signals' declarations in the bridge's own header.
DECLARATION = re.compile(r"(?:^|[;{}:] )void (?:commandNotSent|commandCarriedOut|notSentNoticeChanged) \( ?$")

BYPASS_EXAMPLES = [
    ("src/bridge/osc/Own.cpp", 'void B::f() { emit commandNotSent(QStringLiteral("NEXT"), why); }\n'),
    ("src/bridge/qlab/Own.cpp", "void B::f() { emit self->commandCarriedOut(name); }\n"),
    ("src/bridge/manager/Own.cpp", "void M::f() { QMetaObject::invokeMethod(b, \"commandNotSent\"); }\n"),
    ("src/bridge/osc/Wired.cpp",
     "void B::f()\n{\n    connect(m_peer, &Peer::failed, this, [this] { emit commandNotSent(m_name, tr(\"down\")); });\n}\n"),
    ("src/bridge/osc/Quote.cpp", "void B::f() { const char q = '\"'; emit commandCarriedOut(name); }\n"),
]

CLEAN_EXAMPLES = [
    ("src/bridge/manager/Listen.cpp",
     "void M::f()\n{\n    connect(b, &KalderDAWBridge::commandNotSent, this, &M::onNotSent);\n"
     "    connect(b, &KalderDAWBridge::notSentNoticeChanged, this, &M::notSentNoticeChanged);\n"
     "    emit notSentNoticeChanged();\n}\n"),
]


def find(code):
    out = []
    for m in re.finditer(PATTERN, code.text):
        if code.rel == "src/bridge/KalderDAWBridge.h" and DECLARATION.search(code.text[max(0, m.start() - 60):m.end()]):
            continue
        out.append((code.line(m.start()), m.group(0)))
    return out
