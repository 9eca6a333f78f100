"""Calls that only their home may make, held by the build (scripts/check-bans).

Each ban names the home that does the work, the symbols the linker sees for the
call in every spelling (C, C++ and Qt: an alias, a typedef, a subclass or a
template reaches the same symbol), what to call instead, and planted bypasses
that its self-test must see refused. An object outside the home that refers to
one of the symbols fails the build, unless the very line that makes the call
(the object's line tables name it, a header's line when the call is inlined
from one) carries the exception mark, at its end or on a line of its own above:

    code();  // rule-exception(<rule>): <why this site may>

A mark allows its line and no other: not a second call in the same file, nor a
file that includes the header it stands in. A new ban is one more entry here.
"""
import dataclasses
import re


@dataclasses.dataclass
class Ban:
    rule: str
    homes: tuple     # source paths (prefixes) that may make the call
    symbols: str     # regex over demangled undefined symbols (nm -C)
    words: tuple     # names a line spells the call with: scripts/check-rules refuses a mark on a line without one
    instead: str     # what to call instead
    planted: tuple = ()  # (name, C++ source) that must fail the build


# A marked call in a braced initializer (the check-bans self-test passes it as it stands).
BRACED = """#include <QDateTime>
#include <QList>
struct Seen
{
    QString id;
    QDateTime at;
};
void f(QList<Seen>& seen, const QString& id)
{
    // rule-exception(wall-clock): a date, stored
    seen.append({ id, QDateTime::currentDateTimeUtc() });
}
"""


def _exact(*names):
    return r"^(%s)$" % "|".join(names)


BANS = [
    Ban("replace-file", ("src/files/",),
        "|".join([
            _exact("rename", "renameat", "renameat2"),
            r"^std::filesystem::(__cxx11::)?(rename|copy|copy_file|copy_symlink)\(",
            r"^(QFile|QDir|QTemporaryFile)::rename\(",
            r"^QFile::copy\(",
            r"^QSaveFile::",
            # An inlined stream constructor leaves only its class's tables behind.
            r"^std::basic_(o|io)?fstream<.*>::(basic_\w*fstream|open)\(", r"^(VTT|vtable) for std::basic_(o)?fstream<",
            # The buffer under every fstream opens for writing as well.
            r"^std::basic_filebuf<.*>::open\(",
            # Cutting a file in place loses what it held on a crash, as a truncating open does.
            _exact("truncate", "truncate64", "ftruncate", "ftruncate64"), r"^QFile::resize\(",
            # With _FORTIFY_SOURCE an open with flags is called by its checked name.
            _exact("open", "open64", "openat", "openat64", "creat", "creat64", "__open_2", "__open64_2",
                   "__openat_2", "__openat64_2"),
        ]),
        ("rename", "renameat", "renameat2", "copy_file", "copy_symlink", "QSaveFile", "fstream", "ofstream",
         "filebuf", "openat", "creat", "open", "open64", "copy", "truncate", "ftruncate", "resize"),
        "write, replace or copy the file with ReplaceFile::write / ReplaceFile::copy (src/files/ReplaceFile.h)",
        (
            ("std_rename", "#include <cstdio>\nint f(const char* a, const char* b) { return std::rename(a, b); }\n"),
            ("c_rename", "#include <stdio.h>\nint f(const char* a, const char* b) { return ::rename(a, b); }\n"),
            ("qfile_rename", "#include <QFile>\nbool f(const QString& a, const QString& b)\n"
                             "{\n    QFile::remove(b);\n    return QFile::rename(a,\n        b);\n}\n"),
            ("qtemporaryfile_renamed_over", "#include <QTemporaryFile>\nbool f(const QString& target)\n{\n"
                                            "    QTemporaryFile tmp;\n    tmp.setAutoRemove(false);\n"
                                            "    return tmp.open() && tmp.write(\"x\") == 1 && tmp.rename(target);\n}\n"),
            ("qsavefile", "#include <QSaveFile>\nbool f(const QString& p)\n{\n    QSaveFile s(p);\n"
                          "    return s.open(QIODevice::WriteOnly) && s.commit();\n}\n"),
            ("qfile_copy", "#include <QFile>\nbool f(const QString& a, const QString& b) { return QFile::copy(a, b); }\n"),
            ("fstream_trunc", "#include <fstream>\nvoid f(const char* p)\n{\n"
                              "    std::fstream out(p, std::ios::out | std::ios::trunc);\n    out << 1;\n}\n"),
            ("ofstream", "#include <fstream>\nvoid f(const char* p) { std::ofstream(p) << 1; }\n"),
            ("filesystem_rename", "#include <filesystem>\nvoid f(const std::filesystem::path& a, "
                                  "const std::filesystem::path& b) { std::filesystem::rename(a, b); }\n"),
            ("posix_open_trunc", "#include <fcntl.h>\nint f(const char* p) { return ::open(p, O_WRONLY | O_TRUNC); }\n"),
            ("open_beside_marked_open", "#include <fcntl.h>\nint f(const char* p)\n{\n"
                                        "    // rule-exception(replace-file): appends; O_APPEND never truncates\n"
                                        "    const int log = ::open(p, O_WRONLY | O_APPEND);\n"
                                        "    return log + ::open(p, O_WRONLY | O_TRUNC);\n}\n"),
            ("filebuf", "#include <fstream>\nbool f(const char* p)\n{\n    std::filebuf out;\n"
                        "    return out.open(p, std::ios::out | std::ios::trunc);\n}\n"),
            ("ftruncate", "#include <unistd.h>\nint f(int fd) { return ftruncate(fd, 0); }\n"),
            ("qfile_resize", "#include <QFile>\nbool f(const QString& p)\n{\n    QFile file(p);\n"
                             "    return file.open(QIODevice::ReadWrite) && file.resize(0) && QFile::resize(p, 0);\n}\n"),
        )),
    Ban("outside-read", ("src/files/",),
        "|".join([
            r"^QIODevice::readAll\(\)", r"^QTextStream::readAll\(\)",
            # The allocating read sizes its buffer to the bound, not to what the file holds.
            r"^QIODevice::read\(long long\)",
            r"^QFileDevice::map\(",
            # C stdio opens for reading and writing alike: neither is bounded or checked.
            _exact("mmap", "mmap64", "fopen", "fopen64", "freopen", "freopen64", "fread", "fread_unlocked",
                   "__fread_chk", "__fread_unlocked_chk"),
            r"^std::basic_ifstream<.*>::(basic_ifstream|open)\(", r"^(VTT|vtable) for std::basic_ifstream<",
            r"^std::basic_filebuf<.*>::open\(",
            # A stream or reader handed a device reads as much as the device holds.
            r"^QTextStream::QTextStream\(QIODevice\*\)", r"^QTextStream::setDevice\(",
            r"^QXmlStreamReader::QXmlStreamReader\(QIODevice\*\)", r"^QXmlStreamReader::setDevice\(",
            r"^QDataStream::QDataStream\(QIODevice\*\)", r"^QDataStream::setDevice\(",
        ]),
        ("readAll", "mmap", "mmap64", "fopen", "freopen", "fread", "ifstream", "filebuf", "QTextStream",
         "QXmlStreamReader", "QDataStream", "setDevice", "read", "map"),
        "read the file with BoundedRead::readFile / BoundedRead::read and a bound (src/files/BoundedRead.h); "
        "write it with ReplaceFile::write (src/files/ReplaceFile.h)",
        (
            ("readall", "#include <QFile>\nQByteArray f(QFile& file) { return file.readAll(); }\n"),
            ("read_size", "#include <QFile>\nQByteArray f(QFile& file) { return file.read(file.size()); }\n"),
            ("mmap", "#include <sys/mman.h>\nvoid* f(int fd, unsigned long n) "
                     "{ return mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0); }\n"),
            ("qfile_map", "#include <QFile>\nuchar* f(QFile& file) { return file.map(0, file.size()); }\n"),
            ("text_stream", "#include <QFile>\n#include <QTextStream>\n"
                            "QString f(QFile& file)\n{\n    QTextStream in(&file);\n    return in.readAll();\n}\n"),
            ("xml_on_device", "#include <QFile>\n#include <QXmlStreamReader>\n"
                              "bool f(QFile& file) { QXmlStreamReader xml(&file); return xml.readNext(); }\n"),
            ("c_fopen", "#include <cstdio>\nstd::FILE* f(const char* p) { return std::fopen(p, \"rb\"); }\n"),
            ("filebuf_read", "#include <fstream>\nbool f(const char* p) { std::filebuf in; return in.open(p, std::ios::in); }\n"),
        )),
    Ban("child-process", ("src/process/",),
        "|".join([
            r"^QProcess::QProcess\(",
            r"^QProcess::(setInputChannelMode|setStandardInputFile|setStandardOutputProcess|startDetached|execute)\(",
            _exact("fork", "vfork", "popen", "system", "posix_spawn", "posix_spawnp", "execl", "execle", "execlp",
                   "execv", "execve", "execvp", "execvpe", "fexecve", "clone", "clone3"),
        ]),
        ("QProcess", "setInputChannelMode", "setStandardInputFile", "setStandardOutputProcess", "startDetached",
         "fork", "vfork", "popen", "posix_spawn", "posix_spawnp", "execl", "execle", "execlp", "execv", "execve",
         "execvp", "execvpe", "fexecve", "system", "execute", "clone"),
        "make the process with ChildProcess::create() (src/process/ChildProcess.h), which gives it no input",
        (
            ("new_qprocess", "#include <QProcess>\nQProcess* f(QObject* p) { return new QProcess(p); }\n"),
            ("shared_create", "#include <QProcess>\n#include <QSharedPointer>\n"
                              "QSharedPointer<QProcess> f() { return QSharedPointer<QProcess>::create(); }\n"),
            ("subclass", "#include <QProcess>\nclass Unzip : public QProcess\n{\npublic:\n"
                         "    using QProcess::QProcess;\n};\nQObject* f() { return new Unzip; }\n"),
            ("forwarded_input", "#include <QProcess>\nvoid f(QProcess& p) "
                                "{ p.setInputChannelMode(QProcess::ForwardedInputChannel); }\n"),
            ("start_detached", "#include <QProcess>\nbool f(const QString& p) "
                               "{ return QProcess::startDetached(p, {}); }\n"),
            ("popen", "#include <cstdio>\nstd::FILE* f(const char* c) { return popen(c, \"r\"); }\n"),
            ("std_system", "#include <cstdlib>\nint f(const char* c) { return std::system(c); }\n"),
            ("system_beside_marked_system", "#include <cstdlib>\nint f(const char* c)\n{\n"
                                            "    const int system = 0; // rule-exception(child-process): a name only\n"
                                            "    return system + std::system(c);\n}\n"),
        )),
    Ban("own-files", ("src/files/",),
        "|".join([
            # By a path, each follows a link there: the user's file or folder behind it changes mode or goes.
            _exact("chmod", "fchmodat", "lchmod"),
            r"^QFile::setPermissions\(QString const&",
            r"^QDir::removeRecursively\(",
            r"^std::filesystem::(__cxx11::)?(remove_all|permissions)\(",
        ]),
        ("chmod", "fchmodat", "lchmod", "setPermissions", "removeRecursively", "remove_all", "permissions"),
        "chmod or remove the program's own files with OwnPath::setPermissions / OwnPath::remove "
        "(src/files/OwnPath.h), which never follow a link",
        (
            ("qfile_set_permissions", "#include <QFile>\nbool f(const QString& p)\n"
                                      "{ return QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner); }\n"),
            ("remove_recursively", "#include <QDir>\nbool f(const QString& p) { return QDir(p).removeRecursively(); }\n"),
            ("posix_chmod", "#include <sys/stat.h>\nint f(const char* p) { return ::chmod(p, 0700); }\n"),
            ("filesystem_remove_all", "#include <filesystem>\n"
                                      "auto f(const std::filesystem::path& p) { return std::filesystem::remove_all(p); }\n"),
        )),
    Ban("wall-clock", ("src/platform/hostclock/",),
        "|".join([
            r"^QDateTime::current\w*\(", r"^QTime::currentTime\(", r"^QDate::currentDate\(",
            r"^std::chrono::(_V2::)?system_clock::now\(", r"^std::filesystem::__file_clock::now\(",
            r"^std::chrono::(utc|tai|gps)_clock::now\(",
            # With 64-bit time on 32-bit systems glibc names them __*64.
            _exact("time", "gettimeofday", "clock_gettime", "clock_gettime64", "ftime", "timespec_get",
                   "__time64", "__gettimeofday64", "__clock_gettime64", "__timespec_get64"),
            # The wall clock's own home: each caller says which date it shows or stores.
            r"^WallClock::(nowUtc|nowLocal|msecsSinceEpoch)\(",
        ]),
        ("currentDateTime", "currentDateTimeUtc", "currentMSecsSinceEpoch", "currentSecsSinceEpoch", "currentTime",
         "currentDate", "system_clock", "high_resolution_clock", "file_clock", "gettimeofday", "clock_gettime",
         "timespec_get", "nowUtc", "nowLocal", "msecsSinceEpoch", "time", "now", "ftime"),
        "take a duration or an age from the steady clock (HostClock::monotonicUs, QElapsedTimer); for a date "
        "shown or stored call WallClock (src/platform/hostclock/WallClock.h) and mark the line with which date",
        (
            ("qdatetime_now", "#include <QDateTime>\nqint64 f() { return QDateTime::currentMSecsSinceEpoch(); }\n"),
            ("high_resolution_clock", "#include <chrono>\nlong long f()\n{\n    return std::chrono::"
                                      "high_resolution_clock::now().time_since_epoch().count();\n}\n"),
            ("clock_gettime", "#include <time.h>\nlong f()\n{\n    timespec ts {};\n"
                              "    clock_gettime(CLOCK_REALTIME, &ts);\n    return ts.tv_sec;\n}\n"),
            ("c_time", "#include <ctime>\nlong f() { return std::time(nullptr); }\n"),
            ("gettimeofday", "#include <sys/time.h>\nlong f() { timeval t {}; gettimeofday(&t, nullptr); "
                             "return t.tv_sec; }\n"),
            ("qtime_now", "#include <QTime>\nint f() { return QTime::currentTime().msecsSinceStartOfDay(); }\n"),
            ("time_beside_marked_word", "#include <ctime>\nlong f(long time)\n{\n"
                                        "    const long stored = time; // rule-exception(wall-clock): a date, stored\n"
                                        "    return stored + std::time(nullptr);\n}\n"),
            # GCC gives a call in a braced initializer the body's closing brace: each such line needs its mark.
            ("braced_beside_marked_braced", BRACED.replace("    seen.append({ id, QDateTime::currentDateTimeUtc() });\n",
                                                           "    seen.append({ id, QDateTime::currentDateTimeUtc() });\n" * 2)),
            # PLANT_HEADER's marked line allows its own call, not one of a file that includes it.
            ("beside_marked_header", "#include \"StoredClock.h\"\n#include <QDateTime>\n"
                                     "qint64 f() { return storedNow() + QDateTime::currentMSecsSinceEpoch(); }\n"),
        )),
    Ban("url-text-redacted", ("src/logging/UrlRedaction.",),
        "|".join([
            # A signed URL carries its signature in the query and the user info: any of these texts can show it.
            r"^QUrl::(toString|toDisplayString|toEncoded|url|query|userInfo|userName|password|fragment|authority|"
            r"toStringList)\(",
            r"^QUrlQuery::(toString|query|queryItemValue|allQueryItemValues|queryItems)\(",
            r"^operator<<\(QDebug, QUrl const&\)",
        ]),
        ("toDisplayString", "toEncoded", "authority", "queryItemValue",
         "allQueryItemValues", "queryItems", "toString", "url", "query", "userInfo", "userName", "password",
         "fragment", "toStringList"),
        "turn the URL into text with UrlRedaction::forLog / UrlRedaction::requestFailure "
        "(src/logging/UrlRedaction.h)",
        (
            ("url_to_string", "#include <QUrl>\n#include <QDebug>\nvoid f(const QUrl& signedUrl)\n{\n"
                              "    qWarning() << \"Download failed:\" << signedUrl.toString();\n}\n"),
            ("url_streamed", "#include <QUrl>\n#include <QDebug>\nvoid f(const QUrl& feed) { qInfo() << feed; }\n"),
            ("url_query", "#include <QUrl>\nQString f(const QUrl& target) { return target.query(); }\n"),
            ("to_string_beside_marked_one", "#include <QUrl>\n#include <QDebug>\nQString f(const QUrl& signedUrl)\n{\n"
                                            "    // rule-exception(url-text-redacted): handed on, never shown\n"
                                            "    const QString handed = signedUrl.toString();\n"
                                            "    qWarning() << \"failed:\" << signedUrl.toString();\n"
                                            "    return handed;\n}\n"),
            ("query_beside_marked_word", "#include <QUrl>\nQString f(const QUrl& signedUrl, const QString& query)\n{\n"
                                         "    const QString kept = query; // rule-exception(url-text-redacted): a name\n"
                                         "    return kept + signedUrl.query();\n}\n"),
        )),
]

# A project header for the plants: its marked line allows the call inlined from it, in any includer.
PLANT_HEADER = """#pragma once
#include <QDateTime>
inline qint64 storedNow()
{
    return QDateTime::currentMSecsSinceEpoch(); // rule-exception(wall-clock): a date, stored
}
"""


def ban_of(rule):
    return next((ban for ban in BANS if ban.rule == rule), None)
