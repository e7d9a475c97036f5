/*
 * Builds test archives by running a short Python program. A fixed prelude of header and zip
 * helpers is put in front of the caller's recipe, and the joined text goes to the interpreter as
 * its -c argument with the output path after it, which the prelude reads back as out. The recipe
 * does the writing itself, and the caller learns from the process's end only whether it ran.
 */
#include "ArchiveRecipes.h"

#include "support/PythonProgram.h"

#include <QDebug>
#include <QProcess>

namespace {

// hdr fills its checksum last, summed while that field holds eight spaces, so a field set later
// would make the header invalid. In pax the length in front of a record counts its own digits: for
// path=ab the rest is 9 bytes, the first guess 10 gives 2 + 9 = 11, and 11 then holds.
const char PRELUDE[] = R"(
import sys, gzip, io, zipfile
out = sys.argv[1]
def num(v, w): return (b'%0*o' % (w - 1, v)) + b'\0'
def hdr(name, typ=b'0', size=0, mode=0o644, link=b'', major=0, minor=0, size_field=None):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = num(mode, 8); h[108:116] = num(0, 8); h[116:124] = num(0, 8)
    h[124:136] = size_field if size_field is not None else num(size, 12)
    h[136:148] = num(0, 12); h[156:157] = typ; h[157:157 + len(link)] = link
    h[257:265] = b'ustar\x0000'; h[329:337] = num(major, 8); h[337:345] = num(minor, 8)
    h[148:156] = b' ' * 8; h[148:156] = b'%06o\0 ' % sum(h)
    return bytes(h)
def pad(b): return b + b'\0' * (-len(b) % 512)
def pax(*records):
    body = b''
    for k, v in records:
        rec = b' %s=%s\n' % (k, v); n = len(rec) + 1
        while len(str(n)) + len(rec) != n: n = len(str(n)) + len(rec)
        body += str(n).encode() + rec
    return hdr(b'PaxHeader', b'x', len(body)) + pad(body)
def file(name, data): return hdr(name, b'0', len(data)) + pad(data)
hidden = (hdr(b'top/build.json', b'6') + hdr(b'top/null', b'3', major=1, minor=1) + hdr(b'top/loop', b'4', major=7)
          + file(b'top/filler', b'x' * 10))
end = b'\0' * 1024
base = hdr(b'top/', b'5', mode=0o755) + file(b'top/ok.txt', b'ok\n')
def write(stream): open(out, 'wb').write(gzip.compress(stream, 1))
def zmember(z, name, kind, mode, data):
    info = zipfile.ZipInfo(name); info.create_system = 3
    info.external_attr = ((kind | mode) << 16) | (0x10 if kind == 0o040000 else 0); z.writestr(info, data)
def zfile(z, name, data, mode=0o644): zmember(z, name, 0o100000, mode, data)
def zdir(z, name, mode=0o755): zmember(z, name, 0o040000, mode, b'')
def zlink(z, name, target): zmember(z, name, 0o120000, 0o777, target)
)";

} // namespace

bool runArchiveRecipe(const QString& recipe, const QString& outputPath)
{
    QProcess python;
    python.start(pythonProgram(), { QStringLiteral("-c"), QString::fromUtf8(PRELUDE) + recipe, outputPath });
    // A program that cannot start, runs longer than 120 seconds, crashes or exits with a nonzero
    // code counts as failed.
    const bool ran = python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    if (!ran)
        qWarning().noquote() << python.readAllStandardError();
    return ran;
}
