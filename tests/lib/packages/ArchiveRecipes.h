#pragma once

#include "../bench/support/TreeManifest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Archives made byte by byte by a few lines of Python, for the shapes that
// tools will not write. The prelude gives the recipe:
//   hdr(name, typ=b'0', size=0, mode=0o644, link=b'', major=0, minor=0, size_field=None)
//     one ustar header block (size_field: the raw 12 bytes of its size field)
//   pad(data), pax((key, value), ...), file(name, data)
//   base: a folder "top/" and a file "top/ok.txt"; end: the two zero blocks
//   hidden: 2,560 bytes of headers for a FIFO "top/build.json", a character
//     device 1,1, a block device 7,0 and a small file
//   write(stream): writes the stream gzip-compressed to the output file
//   zfile(z, name, data, mode=0o644), zdir(z, name, mode=0o755),
//   zlink(z, name, target): a member of the zipfile.ZipFile z as a Unix
//     zip tool writes it, the name taken as it is
//   out: the output file's path
// Returns whether the recipe ran.
bool runArchiveRecipe(const QString& recipe, const QString& outputPath);

// The manifest of an unpacked tree, as the package bench compares them.
using bench::treeManifest;
