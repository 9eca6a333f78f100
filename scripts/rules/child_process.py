"""Every child process is made by process/ChildProcess, which gives it no input.

A child whose standard input is left open waits for an answer nobody gives:
unzip on a full disk asks "Continue? (y/n/^C)" and sat there until its time
limit. ChildProcess::create() sets the null device as the child's input, so
a QProcess made anywhere else, a process started past QProcess, or a site that
sets the child's input itself is a bypass."""
import _common

NAME = "child_process"
SUMMARY = "child processes are made only by process/ChildProcess, with no input"

HOMES = ["src/process/"]

PATTERN = "|".join([
    r"\bnew\s+QProcess\b",
    # A QProcess on the stack or as a member by value.
    r"\bQProcess\s+\w+\s*(;|\(|\{)",
    r"\bmake_(unique|shared)\s*<\s*QProcess\s*>",
    r"\bQProcess::(startDetached|execute)\b",
    r"\bsetStandardInputFile\s*\(",
    r"\b(fork|vfork|popen|system|posix_spawnp?)\s*\(",
    r"\bexec[lv]p?e?\s*\(",
])

ALLOWED = {}

ROUTED_PATTERN = r"\bChildProcess::create\s*\("

BYPASS_EXAMPLES = [
    ("src/daw/Example.cpp", "auto* process = new QProcess(this);\n"),
    ("src/app/shell/Example.cpp", "QProcess unzip;\nunzip.start(program, args);\n"),
    ("src/update/Example.cpp", "auto process = std::make_unique<QProcess>();\n"),
    ("src/update/firmware/Example.cpp", "QProcess::startDetached(program, arguments);\n"),
    ("src/bridge/Example.cpp", "process->setStandardInputFile(path);\n"),
    ("src/platform/Example.cpp", "FILE* out = popen(command, mode);\n"),
]


def check(root):
    return _common.scan_with_routes(root, PATTERN, HOMES, ALLOWED, ROUTED_PATTERN)
