#!/usr/bin/env python3
"""Local test publisher: development signing keys, signed feed documents and an
HTTP server for feeds, packages and patches on 127.0.0.1.

Commands:
  keys DIR                       make a development root and signing key (once)
  sign --keys DIR IN OUT         JSON feed -> xz -> CMS SignedData (DER)
  demo-feed OUT --base-url URL [--self-builds B1,...]
                                 write the demo (public) feed JSON
  build-builtin --keys DIR --out-dir DIR --base-url URL
                                 keys + demo feed + signed document + root cert
  demo-site ROOT --keys DIR --base-url URL
                                 signed demo feeds and demo packages under ROOT
  demo-chain ROOT --base-url URL --tool ID --builds B1,B2,... [--ide-step]
                                 packages of the builds and patches between
                                 consecutive ones under ROOT, with their
                                 entries in ROOT/demo-chain.json
  serve --root DIR [--demo-keys DIR [--self-builds B1,...]] [--port N]
                                 serve a folder (prints "LISTENING <port>")

Only the Python standard library and the openssl and xz commands are used.
Private keys stay in the folder given to "keys" and never leave this machine.
"""

import argparse
import base64
import datetime
import email.utils
import gzip
import hashlib
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zipfile
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from account import AccountService  # noqa: E402
from statistics_service import StatisticsService  # noqa: E402

# Where the demo site keeps its feeds, as the program asks for them.
INTERNAL_FEED = "/feeds/v1/internal-feed.feed.xz.signed"
PUBLIC_FEED = "/ambrel/feeds/v1/public-feed.feed.xz.signed"
THIRDPARTY_FEED = "/ambrel/feeds/v1/thirdparty-feed.feed.xz.signed"
# The support page that the program's feedback commands open.
SUPPORT_PATH = "/ambrel-app-support"
SUPPORT_PAGE = (b"<!doctype html><html><head><meta charset=\"utf-8\"><title>Ambrel support (demo)</title></head>"
                b"<body><h1>Ambrel support</h1><p>The local test publisher's stand-in for the support page.</p></body></html>\n")

ROOT_SUBJECT = "/O=Halvorn Ambrel Development/CN=Halvorn Ambrel Development Root"
SIGNER_SUBJECT = "/O=Halvorn Ambrel Development/CN=Halvorn Ambrel Development Feed Signer"

# Extensions that strict chain verification (OpenSSL 3, X509_V_FLAG_X509_STRICT)
# and the S/MIME signing purpose require.
OPENSSL_CONFIG = """
[req]
distinguished_name = dn
prompt = no
[dn]
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""


def run(args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode("utf-8", "replace"))
        raise SystemExit("command failed: " + " ".join(args[:3]))
    return result.stdout


def make_keys(directory, bits=4096, days=3650):
    """Creates root.crt/root.key and signer.crt/signer.key in directory unless
    they are there already. The folder appears whole or not at all."""
    directory = os.path.abspath(directory)
    if all(os.path.exists(os.path.join(directory, n)) for n in ("root.crt", "signer.crt", "signer.key")):
        return directory
    parent = os.path.dirname(directory)
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".keys-", dir=parent)
    os.chmod(work, 0o700)
    try:
        config = os.path.join(work, "openssl.cnf")
        with open(config, "w") as f:
            f.write(OPENSSL_CONFIG)
        root_key, root_crt = os.path.join(work, "root.key"), os.path.join(work, "root.crt")
        signer_key, signer_crt = os.path.join(work, "signer.key"), os.path.join(work, "signer.crt")
        signer_csr = os.path.join(work, "signer.csr")
        run(["openssl", "req", "-config", config, "-x509", "-new", "-newkey", "rsa:%d" % bits, "-nodes",
             "-keyout", root_key, "-out", root_crt, "-days", str(days), "-sha512",
             "-subj", ROOT_SUBJECT, "-extensions", "root", "-set_serial", str(random_serial())])
        run(["openssl", "req", "-config", config, "-new", "-newkey", "rsa:%d" % bits, "-nodes",
             "-keyout", signer_key, "-out", signer_csr, "-subj", SIGNER_SUBJECT])
        run(["openssl", "x509", "-req", "-in", signer_csr, "-CA", root_crt, "-CAkey", root_key,
             "-set_serial", str(random_serial()), "-days", str(days), "-sha512",
             "-extfile", config, "-extensions", "signer", "-out", signer_crt])
        os.remove(signer_csr)
        os.remove(config)
        if os.path.exists(directory):
            shutil.rmtree(directory)
        os.rename(work, directory)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    return directory


def random_serial():
    return int.from_bytes(os.urandom(8), "big") >> 1 | 1


def compress(data):
    """One .xz stream with a CRC64 check and an 8 MiB LZMA2 dictionary."""
    return run(["xz", "--format=xz", "--check=crc64", "--lzma2=preset=6,dict=8MiB", "-c"], input=data)


def sign_bytes(keys, content, digest="sha512"):
    """CMS SignedData in DER with content embedded and the signer certificate
    carried in the document."""
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "content")
        with open(src, "wb") as f:
            f.write(content)
        return run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-md", digest,
                    "-signer", os.path.join(keys, "signer.crt"), "-inkey", os.path.join(keys, "signer.key"),
                    "-in", src])


def write_atomically(path, data, mode=0o644):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def sign_feed(keys, source, target, digest="sha512"):
    with open(source, "rb") as f:
        data = f.read()
    json.loads(data)  # refuse to sign something that is not JSON
    write_atomically(target, sign_bytes(keys, compress(data), digest))


# --- demo feed ---------------------------------------------------------------

DEMO_TOOLS = [
    ("demo-ide", "Demo IDE", "An integrated development environment for the demo language", (52, 120, 246)),
    ("demo-lite", "Demo Lite", "A lightweight editor for quick changes", (36, 170, 120)),
    ("demo-data", "Demo Data", "A database client and query console", (130, 80, 200)),
    ("demo-web", "Demo Web", "Tools for web front ends", (230, 120, 40)),
    ("demo-py", "Demo Py", "An environment for scripting languages", (240, 200, 40)),
    ("demo-go", "Demo Go", "An environment for compiled services", (40, 180, 220)),
    ("demo-rs", "Demo Rust", "An environment for systems programming", (200, 70, 50)),
    ("demo-cpp", "Demo C++", "An environment for native code", (60, 90, 160)),
    ("demo-mobile", "Demo Mobile", "Tools for mobile applications", (90, 200, 90)),
    ("demo-ops", "Demo Ops", "A console for infrastructure work", (120, 120, 120)),
    ("demo-notes", "Demo Notes", "A notebook for experiments", (220, 80, 150)),
    ("demo-sync", "Demo Sync", "Settings synchronisation helper", (20, 140, 140)),
]
DEMO_BUILDS = [("2025.3", 3, "253.4100.12"), ("2026.1", 4, "261.1200.7"), ("2026.1.1", 4, "261.2300.15")]


def svg_icon(rgb, size=32):
    """A small square icon in the tool's colour with a lighter frame."""
    light = tuple(min(255, c + 70) for c in rgb)
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" viewBox="0 0 {s} {s}">'
           '<rect width="{s}" height="{s}" fill="#{l}"/><rect x="3" y="3" width="{i}" height="{i}" fill="#{c}"/></svg>'
           ).format(s=size, i=size - 6, l="%02x%02x%02x" % light, c="%02x%02x%02x" % tuple(rgb))
    return "data:image/svg+xml;base64," + base64.b64encode(svg.encode("ascii")).decode("ascii")


PACKAGE_MTIME = 1767225600  # fixed, so packages (and the feed's sizes and digests) are the same on every build

LAUNCHER = """#!/bin/sh
# Launcher of a demo tool: says who it is and what it was given.
echo "%(name)s %(version)s (build %(build)s)"
for argument in "$@"; do echo "argument: $argument"; done
if [ -n "$AMBREL_DEMO_MARKER" ]; then
  printf '%%s %%s\\n' "%(id)s" "%(build)s" >> "$AMBREL_DEMO_MARKER"
fi
"""


# The launcher of a demo build of the program itself: the demo's stand-in for
# a newer build, not a build of the program. The program hands its own update
# over to it and ends; the stand-in says what it is, waits for that end and
# starts the program that ran (as the running process named it) again, shown
# or minimized as it was. The local publisher offers the build once only, so
# that the program started again does not take it again.
STAND_IN_LAUNCHER = """#!/bin/sh
echo "%(name)s %(version)s (build %(build)s) is the local publisher's stand-in for a newer build of the program:"
echo "it starts the program that ran before again."
for argument in "$@"; do echo "argument: $argument"; done
pid=
shown=
while [ $# -gt 0 ]; do
  case "$1" in
    --wait-for-pid) pid="$2"; shift ;;
    --minimize) shown=--minimize ;;
  esac
  shift
done
[ -n "$pid" ] || exit 0
program=$(readlink "/proc/$pid/exe") || { echo "The program that ran is gone: nothing to start again." >&2; exit 1; }
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
echo "Starting $program again"
exec "$program" $shown
"""

# The demo builds' runtime, at the path their entries name as "java_path". Its
# one job is the one the installer asks of a runtime: applying patches, run as
# "java -jar PATCH DIR". A demo patch is a tar.gz with "from.txt" (the build it
# applies to), "remove.txt" (files to delete, one per line) and "files/" (files
# to add or replace).
RUNTIME = """#!/bin/sh
if [ "$1" != "-jar" ] || [ $# -ne 3 ]; then
  echo "ERROR: this demo runtime only applies patches: -jar PATCH DIR" >&2
  exit 2
fi
patch=$2
dir=$3
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
if ! tar -xzf "$patch" -C "$work"; then
  echo "ERROR: unreadable patch $patch" >&2
  exit 1
fi
found=$(cat "$dir/build.txt" 2>/dev/null)
if [ "$found" != "$(cat "$work/from.txt")" ]; then
  echo "ERROR: the patch applies to build $(cat "$work/from.txt"), not to $found" >&2
  exit 3
fi
while IFS= read -r name; do
  case "$name" in
    "") ;;
    /*|*..*) echo "ERROR: refusing to remove $name" >&2; exit 4 ;;
    *) rm -f "$dir/$name" ;;
  esac
done < "$work/remove.txt"
# Tests stop here to see a build caught half-patched; the wait ends when the
# installer that started this process is gone.
if [ -n "$AMBREL_DEMO_PATCH_PAUSE" ]; then
  : > "$AMBREL_DEMO_PATCH_PAUSE"
  while kill -0 "$PPID" 2>/dev/null; do sleep 0.1; done
  exit 5
fi
if [ -d "$work/files" ]; then
  cp -R "$work/files/." "$dir/" || exit 1
fi
echo "Patched to build $(cat "$dir/build.txt")"
"""
RUNTIME_PATH = "runtime/bin/java"


def package_files(tool, build, stand_in=False):
    """(path, mode, bytes) of one demo build, under one top folder that
    extraction strips; with stand_in, the launcher is the demo's stand-in for
    a build of the program itself."""
    tool_id, name, _, _ = tool
    version, _, build_number = build
    top = "%s-%s" % (tool_id, build_number)
    values = {"id": tool_id, "name": name, "version": version, "build": build_number}
    info = json.dumps({"name": name, "version": version, "buildNumber": build_number}, indent=1).encode("utf-8")
    launcher = STAND_IN_LAUNCHER if stand_in else LAUNCHER
    return [
        (top + "/bin/%s.sh" % tool_id, 0o755, (launcher % values).encode("utf-8")),
        (top + "/build.txt", 0o644, build_number.encode("ascii") + b"\n"),
        (top + "/product-info.json", 0o644, info),
        (top + "/" + RUNTIME_PATH, 0o755, RUNTIME.encode("utf-8")),
    ]


def tar_gz(files):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as archive:
        folders = sorted({"/".join(path.split("/")[:i]) for path, _, _ in files for i in range(1, path.count("/") + 1)})
        for folder in folders:
            member = tarfile.TarInfo(folder)
            member.type, member.mode, member.mtime = tarfile.DIRTYPE, 0o755, PACKAGE_MTIME
            archive.addfile(member)
        for path, mode, data in files:
            member = tarfile.TarInfo(path)
            member.size, member.mode, member.mtime = len(data), mode, PACKAGE_MTIME
            archive.addfile(member, io.BytesIO(data))
    packed = io.BytesIO()
    with gzip.GzipFile(fileobj=packed, mode="wb", mtime=0, filename="") as f:
        f.write(raw.getvalue())
    return packed.getvalue()


def zip_bytes(files):
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, mode, data in files:
            member = zipfile.ZipInfo(path, date_time=time.gmtime(PACKAGE_MTIME)[:6])
            member.external_attr = (0o100000 | mode) << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(member, data)
    return packed.getvalue()


def demo_package(tool, build, os_word, stand_in=False):
    """(file name, bytes) of a demo package, or None where none is built."""
    files = package_files(tool, build, stand_in)
    stem = "%s-%s" % (tool[0], build[2])
    if os_word == "linux":
        return stem + ".tar.gz", tar_gz(files)
    if os_word == "windows":
        return stem + ".zip", zip_bytes(files)
    return None


# Demo tools that can also open the projects of other demo tools.
DOMINATES = {"demo-py": ["demo-lite"]}

# The one demo tool whose entries name no window class.
TOOL_WITHOUT_WINDOW_CLASS = "demo-ops"
# The one demo tool whose entries name no launch-script name.
TOOL_WITHOUT_SCRIPT_NAME = "demo-sync"


# The demo IDE's default JVM options by major version: the heap grows and one
# option changes from 2025.3 to 2026.1, so an update merges the user's file.
DEMO_IDE_VMOPTIONS = {
    "2025.3": ("-Xms128m\n-Xmx512m\n-XX:ReservedCodeCacheSize=240m\n-Ddemo.cache.mode=legacy",
               "-Xms128m\n-Xmx750m\n-XX:ReservedCodeCacheSize=240m\n-Ddemo.cache.mode=legacy"),
    "2026.1": ("-Xms128m\n-Xmx768m\n-XX:ReservedCodeCacheSize=512m\n-Ddemo.cache.mode=shared",
               "-Xms128m\n-Xmx1024m\n-XX:ReservedCodeCacheSize=512m\n-Ddemo.cache.mode=shared"),
}


def platform_data(tool_id, version=None):
    data = {"java_path": RUNTIME_PATH}
    if tool_id != TOOL_WITHOUT_WINDOW_CLASS:
        data["startup_wm_class"] = "halvorn-" + tool_id
    if tool_id == "demo-ide" and version:
        major = "2025.3" if version.startswith("2025") else "2026.1"
        data["vmoptions_content"], data["vmoptions_64bit_content"] = DEMO_IDE_VMOPTIONS[major]
        data["user_vmoptions_path"] = "%XDG_CONFIG_HOME%/HalvornDemo/DemoIDE/demo-ide64.vmoptions"
        # Where the demo IDE keeps its recent projects: <config>/Halvorn/DemoIDE<version>/options/recentProjects.xml.
        data["config"] = [{"directory": "DemoIDE*", "recent_projects_filename": "recentProjects.xml"}]
    if tool_id != TOOL_WITHOUT_SCRIPT_NAME:
        data["shell_script_name"] = tool_id
    return data


def demo_entry(base_url, tool, build, os_word, order, package=None):
    tool_id, name, description, rgb = tool
    version, major_order, build_number = build
    kind = {"linux": "tar.gz", "windows": "zip"}.get(os_word, "dmg")
    file_name = package[0] if package else "%s-%s.%s" % (tool_id, build_number, kind)
    entry_package = {
        "type": kind,
        "os": os_word,
        "url": "%s/packages/%s" % (base_url, file_name),
        "size": len(package[1]) if package else 0,
        "command": "bin/%s.sh" % tool_id,
        "strip_directories": 1,
    }
    if package:
        entry_package["checksums"] = [{"alg": "sha-256", "value": hashlib.sha256(package[1]).hexdigest()}]
    entry = {
        "id": tool_id,
        "version": version,
        "build": build_number,
        "name": name,
        "description": description,
        "icon_url": svg_icon(rgb),
        "order_value": order,
        "home_url": "%s/tools/%s" % (base_url, tool_id),
        "released": "2026-0%d-15" % major_order,
        "quality": {"name": "Release", "order_value": 100, "description": "Stable release"},
        "major_version": {"name": version.rsplit(".", 1)[0] if version.count(".") > 1 else version,
                          "order_value": major_order},
        "package": entry_package,
        "ostrand_platform": platform_data(tool_id, version),
    }
    # Each demo tool answers "halvorn://<its id>/..." addresses; the program
    # itself takes its own host.
    if tool_id != SELF_TOOL[0]:
        entry["activation"] = {"hosts": [tool_id]}
        if tool_id in DOMINATES:
            entry["activation"]["dominates"] = DOMINATES[tool_id]
    return entry


def sha256_checksums(data):
    return [{"alg": "sha-256", "value": hashlib.sha256(data).hexdigest()}]


def demo_patch(base_url, tool, old, new):
    """(file name, bytes, patch entry) of the patch from build old to build new:
    the files that differ, and the names that are gone."""
    def tree(build):
        return {path.split("/", 1)[1]: (mode, data) for path, mode, data in package_files(tool, build)}
    before, after = tree(old), tree(new)
    changed = [(name, mode, data) for name, (mode, data) in sorted(after.items()) if before.get(name) != (mode, data)]
    removed = sorted(set(before) - set(after))
    files = [("from.txt", 0o644, old[2].encode("ascii") + b"\n"),
             ("remove.txt", 0o644, "".join(name + "\n" for name in removed).encode("utf-8"))]
    files += [("files/" + name, mode, data) for name, mode, data in changed]
    data = tar_gz(files)
    file_name = "%s-%s-to-%s.patch" % (tool[0], old[2], new[2])
    promised = [name for name in ("build.txt", "bin/%s.sh" % tool[0]) if name in after]
    entry = {
        "application_id": tool[0],
        "from_build": old[2],
        "to_build": new[2],
        "os": "linux",
        "type": "ostrand_patch",
        "url": "%s/packages/%s" % (base_url, file_name),
        "size": len(data),
        "checksums": sha256_checksums(data),
        "command": ["%JAVA_PATH%", "-jar", "%PATCH_FILE%", "%INSTALL_DIRECTORY%"],
        "asserts": {
            "stop_words": {"stdout": [], "stderr": ["ERROR", "Exception"]},
            "checksums": [{"file": name, "size": len(after[name][1]), "checksums": sha256_checksums(after[name][1])}
                          for name in promised],
        },
    }
    return file_name, data, entry


# A post-install step of the demo IDE: the installed build runs twice with
# "update" against a copy of its configuration folder and a new system
# folder, the second time with an extra option, as IDE plugin updates do.
DEMO_IDE_STEP = {
    "id": "ostrand.plugins.update",
    "required": False,
    "ostrand": {
        "temporary_copy_directories": [{"name": "orva.config.path"}],
        "temporary_new_directories": [{"name": "orva.system.path"}],
        "additional_vmoptions_content": "-Ddemo.plugins.update=true",
    },
    "commands": [
        {"arguments": ["update", "$TEMP"]},
        {"arguments": ["update", "--again"], "ostrand": {"additional_vmoptions_content": "-Ddemo.second.run=true"}},
    ],
}


def demo_chain(root, base_url, tool_id, build_numbers, ide_step=False):
    """Linux packages of the given builds of one demo tool and the patches
    between consecutive builds, under root; returns their entries. With
    ide_step the newest build gets the demo IDE's post-install step and the
    default configuration folder it copies."""
    base_url = base_url.rstrip("/")
    tool = next((t for t in DEMO_TOOLS if t[0] == tool_id), (tool_id, tool_id, "A demo tool", (90, 90, 90)))
    builds = [(number, 4, number) for number in build_numbers]
    entries, patches = [], []
    for build in builds:
        package = demo_package(tool, build, "linux")
        write_atomically(os.path.join(root, "packages", package[0]), package[1])
        entries.append(demo_entry(base_url, tool, build, "linux", 0, package))
    if ide_step:
        entries[-1]["post_install"] = {"steps": [DEMO_IDE_STEP]}
        entries[-1]["ostrand_platform"]["default_config_directories"] = {
            "orva.config.path": "$XDG_CONFIG_HOME/HalvornDemo/DemoIDEConfig"}
    for old, new in zip(builds, builds[1:]):
        file_name, data, entry = demo_patch(base_url, tool, old, new)
        write_atomically(os.path.join(root, "packages", file_name), data)
        patches.append(entry)
    document = {"feed_generation_time": generation_time(), "entries": entries, "patches": patches}
    write_atomically(os.path.join(root, "demo-chain.json"), json.dumps(document, indent=1).encode("utf-8"))
    return document


def generation_time():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


# The program's own entries: a demo build of it prints its arguments like any
# demo tool, which shows the hand-over of a self-update.
SELF_TOOL = ("Ambrel", "Halvorn Ambrel", "The program itself", (70, 70, 90))


def demo_feeds(base_url, self_builds=()):
    """The demo site: {feed path: feed object} and {package file name: bytes}.
    The public feed is also what the build embeds as the release feed. Builds
    of the program itself are listed only when asked for."""
    base_url = base_url.rstrip("/")
    packages = {}

    def entry(tool, build, os_word, order):
        package = demo_package(tool, build, os_word, stand_in=tool is SELF_TOOL)
        if package:
            packages[package[0]] = package[1]
        return demo_entry(base_url, tool, build, os_word, order, package)

    public = []
    for order, tool in enumerate(DEMO_TOOLS[:10]):
        for build in DEMO_BUILDS:
            public.append(entry(tool, build, "linux", order * 10))
    # Entries of the other platforms ride along, as in a real feed.
    public.append(entry(DEMO_TOOLS[0], DEMO_BUILDS[-1], "windows", 0))
    public.append(entry(DEMO_TOOLS[0], DEMO_BUILDS[-1], "mac", 0))
    for number in self_builds:
        public.append(entry(SELF_TOOL, (number, 4, number), "linux", 0))
    # Patches from each build to the next and from the oldest to the newest,
    # so that both a chain and a direct patch lead to the latest build.
    patches = []
    for tool in DEMO_TOOLS[:10]:
        for old, new in list(zip(DEMO_BUILDS, DEMO_BUILDS[1:])) + [(DEMO_BUILDS[0], DEMO_BUILDS[-1])]:
            file_name, data, patch = demo_patch(base_url, tool, old, new)
            packages[file_name] = data
            patches.append(patch)
    thirdparty = [entry(DEMO_TOOLS[10], build, "linux", 100) for build in DEMO_BUILDS]
    internal = [entry(DEMO_TOOLS[11], build, "linux", 110) for build in DEMO_BUILDS]
    now = generation_time()
    feeds = {
        PUBLIC_FEED: {"feed_generation_time": now, "entries": public, "patches": patches},
        THIRDPARTY_FEED: {"feed_generation_time": now, "entries": thirdparty},
        INTERNAL_FEED: {"feed_generation_time": now, "entries": internal},
    }
    return feeds, packages


def demo_feed(base_url, self_builds=()):
    return demo_feeds(base_url, self_builds)[0][PUBLIC_FEED]


def build_demo_site(keys, root, base_url, self_builds=()):
    """Signed feeds and packages under root, as the publisher lays them out.
    With builds of the program itself, the public feed without them waits
    beside it (AFTER_SELF_UPDATE) for the server to put it in place once the
    program has taken one."""
    keys = make_keys(keys)
    feeds, packages = demo_feeds(base_url, self_builds)
    for name, data in packages.items():
        write_atomically(os.path.join(root, "packages", name), data)
    def write_feed(path, feed):
        document = sign_bytes(keys, compress(json.dumps(feed, indent=1).encode("utf-8")))
        write_atomically(os.path.join(root, *path.strip("/").split("/")), document)
    for path, feed in feeds.items():
        write_feed(path, feed)
    if self_builds:
        write_feed(PUBLIC_FEED + AFTER_SELF_UPDATE, demo_feeds(base_url)[0][PUBLIC_FEED])


# The suffix of the public feed that the server serves once the program has
# fetched a build of itself.
AFTER_SELF_UPDATE = ".after-self-update"


def is_self_package(path):
    return path.startswith("/packages/%s-" % SELF_TOOL[0])


def build_builtin(keys, out_dir, base_url):
    keys = make_keys(keys)
    feed = json.dumps(demo_feed(base_url), indent=1).encode("utf-8")
    write_atomically(os.path.join(out_dir, "release.feed.xz.signed"), sign_bytes(keys, compress(feed)))
    with open(os.path.join(keys, "root.crt"), "rb") as f:
        write_atomically(os.path.join(out_dir, "feed-ca.crt"), f.read())


# --- HTTP server ---------------------------------------------------------------

DROP_LINGER_SECONDS = 0.3


class Faults:
    """Faults per request path, read from a JSON file on every request so a
    test can switch them while the server runs. "*" matches every path.

      status: N            answer with this status (304 without a body)
      retry_after: TEXT    with status: the answer's "Retry-After" header
      drop_after: N        send the headers of the whole body, N bytes, then close
                           (after a short linger, so that the client has taken
                           every byte sent and the cut is exactly at N)
      stall_ms: N          wait before answering
      slow_ms: N, chunk: N send the body in chunks with pauses between them
      wrong_content_range  answer a range request with a shifted Content-Range
      range_total: N       answer a range request with N as the Content-Range's
                           total length (as if the file had changed size)
      oversize: N          append N extra bytes to the body
      ignore_range         answer a range request with the whole body (200)
      stall_after_headers_ms: N  send the headers, then nothing for N ms, then close
      etag: TEXT           answer with this ETag instead of the file's own
      redirect: URL        answer with a redirect to URL (absolute, or a path
                           on this server); redirect_status: N (default 302)
      body: TEXT           (service endpoints) answer with this body instead
      times: N             apply the fault to the first N requests only
      range_only           with times: only requests with a Range header meet
                           (and count) this fault; the others are served as
                           they are (the network layer may repeat a cut
                           request whole on its own before the client resumes)
      then: {...}          with times: the fault of the requests after those N
                           (which may have a times and a then of its own)
    A table that changes starts its counts of times afresh.
    """

    def __init__(self, path):
        self.path = path
        self.used = {}
        self.text = None
        self.lock = threading.Lock()

    def for_path(self, request_path, ranged=False):
        if not self.path or not os.path.exists(self.path):
            return {}
        try:
            with open(self.path, "r") as f:
                text = f.read()
            table = json.loads(text)
        except (OSError, ValueError):
            return {}
        with self.lock:
            if text != self.text:
                self.text = text
                self.used = {}
        key = request_path if request_path in table else "*"
        fault = table.get(key) or {}
        # A "then" may count its own "times" in turn: each level counts the
        # requests that reached it.
        depth = 0
        while "times" in fault:
            if fault.get("range_only") and not ranged:
                return {}
            with self.lock:
                count = self.used.get((key, depth), 0)
                self.used[(key, depth)] = count + 1
            if count < int(fault["times"]):
                return fault
            fault = fault.get("then") or {}
            depth += 1
        return fault


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "AmbrelPublisher/1"
    sys_version = ""

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("publisher: " + (fmt % args) + "\n")

    def do_HEAD(self):
        self.answer(with_body=False)

    def do_GET(self):
        self.answer(with_body=True)

    def do_POST(self):
        self.answer(with_body=True)

    def record(self, path, note=None, body=None, fault=None):
        if not self.server.request_log:
            return
        entry = {"method": self.command, "path": path, "headers": dict(self.headers.items()),
                 "client_port": self.client_address[1]}
        if note is not None:
            entry["note"] = note
        if fault:
            entry["fault"] = fault
        if body is not None:
            entry["body"] = body.decode("utf-8", "replace")
        line = json.dumps(entry)
        with self.server.log_lock:
            with open(self.server.request_log, "a") as f:
                f.write(line + "\n")

    def resolve(self, path):
        relative = path.lstrip("/")
        parts = relative.split("/")
        if any(p in ("", ".", "..") for p in parts) or "\\" in relative or "\0" in relative:
            return None
        full = os.path.realpath(os.path.join(self.server.root, *parts))
        if not full.startswith(self.server.root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def send_plain(self, status, text=b"", extra=None, with_body=True):
        self.send_response(status)
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        if status in (HTTPStatus.NOT_MODIFIED, HTTPStatus.NO_CONTENT) or status < 200:
            self.end_headers()
            return
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        if with_body:
            self.wfile.write(text)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer_service(self, service, path, with_body):
        """The account and statistics services' endpoints; the request log
        notes the outcome, and keeps the bodies posted to the statistics."""
        body = self.read_body() if self.command == "POST" else b""
        kept = body if service is self.server.statistics and self.command == "POST" else None
        fault = self.server.faults.for_path(path)
        if "stall_ms" in fault:
            # Logged on arrival too, so a test knows the request is held.
            self.record(path, "stalling", kept)
            time.sleep(min(int(fault["stall_ms"]), 60000) / 1000.0)
        if "status" in fault:
            self.record(path, "fault", kept)
            self.send_plain(int(fault["status"]), b"fault\n", with_body=with_body)
            return
        if "redirect" in fault:
            self.record(path, "redirect", kept)
            self.send_plain(int(fault.get("redirect_status", 302)), b"", {"Location": fault["redirect"]}, with_body)
            return
        base_url = "http://127.0.0.1:%d" % self.server.server_address[1]
        status, headers, content, note = service.handle(
            self.command, path, urlsplit(self.path).query, self.headers, body, fault, base_url)
        if "body" in fault:
            content = fault["body"].encode("utf-8")
        if "oversize" in fault and service is self.server.statistics:
            content += b" " * int(fault["oversize"])
        self.record(path, note, kept)
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        if with_body:
            self.wfile.write(content)

    def answer(self, with_body):
        path = unquote(urlsplit(self.path).path)
        if AccountService.handles(path):
            self.answer_service(self.server.account, path, with_body)
            return
        # A document written into the served folder wins over the defaults.
        if StatisticsService.handles(path) and (self.command == "POST" or self.resolve(path) is None):
            self.answer_service(self.server.statistics, path, with_body)
            return
        if path == SUPPORT_PATH and self.command != "POST" and self.resolve(path) is None:
            self.record(path)
            self.send_response(HTTPStatus.OK)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(SUPPORT_PAGE)))
            self.end_headers()
            if with_body:
                self.wfile.write(SUPPORT_PAGE)
            return
        if self.command == "POST":
            self.record(path)
            self.read_body()
            self.send_plain(HTTPStatus.METHOD_NOT_ALLOWED, b"method not allowed\n")
            return
        fault = self.server.faults.for_path(path, ranged=self.headers.get("Range") is not None)
        # The fault each request met, so that a test can tell its requests apart.
        self.record(path, fault={k: v for k, v in fault.items() if k not in ("times", "then", "range_only")})
        if "stall_ms" in fault:
            time.sleep(min(int(fault["stall_ms"]), 60000) / 1000.0)
        if "status" in fault:
            extra = {"Retry-After": str(fault["retry_after"])} if "retry_after" in fault else None
            self.send_plain(int(fault["status"]), b"fault\n", extra, with_body=with_body)
            return

        if "redirect" in fault:
            self.send_plain(int(fault.get("redirect_status", 302)), b"", {"Location": fault["redirect"]}, with_body)
            return

        full = self.resolve(path)
        if full is None:
            self.send_plain(HTTPStatus.NOT_FOUND, b"not found\n", with_body=with_body)
            return
        stat = os.stat(full)
        size = stat.st_size
        mtime = int(stat.st_mtime)
        last_modified = email.utils.formatdate(mtime, usegmt=True)
        etag = fault.get("etag") or self.server.etag_of(full, stat)
        validators = {"Last-Modified": last_modified, "ETag": etag}

        if self.not_modified(etag, mtime):
            self.send_plain(HTTPStatus.NOT_MODIFIED, extra=validators)
            return

        status, headers = HTTPStatus.OK, dict(validators)
        headers["Accept-Ranges"] = "bytes"
        range_header = self.headers.get("Range")
        start, length = 0, size
        if range_header and not fault.get("ignore_range") and self.range_applies(etag, last_modified):
            span = parse_range(range_header, size)
            if span == "unsatisfiable":
                self.send_plain(HTTPStatus.REQUESTED_RANGE_NOT_SATISFIABLE, b"",
                                {"Content-Range": "bytes */%d" % size}, with_body)
                return
            if span is not None:
                start, end = span
                shown = start + 1 if fault.get("wrong_content_range") else start
                total = int(fault.get("range_total", size))
                headers["Content-Range"] = "bytes %d-%d/%d" % (shown, end, total)
                length = end + 1 - start
                status = HTTPStatus.PARTIAL_CONTENT
        extra = b"\0" * int(fault["oversize"]) if "oversize" in fault else b""

        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Type", content_type(full))
        self.send_header("Content-Length", str(length + len(extra)))
        self.end_headers()
        if not with_body:
            return
        if "stall_after_headers_ms" in fault:
            self.wfile.flush()
            time.sleep(min(int(fault["stall_after_headers_ms"]), 60000) / 1000.0)
            self.close_now()
            return
        with open(full, "rb") as f:
            if "drop_after" in fault:
                self.send_file(f, start, min(length, int(fault["drop_after"])))
                time.sleep(DROP_LINGER_SECONDS)
                self.close_now()
                return
            if "slow_ms" in fault:
                f.seek(start)
                body = f.read(length) + extra
                chunk = int(fault.get("chunk", 4096))
                for offset in range(0, len(body), chunk):
                    self.wfile.write(body[offset:offset + chunk])
                    self.wfile.flush()
                    time.sleep(min(int(fault["slow_ms"]), 10000) / 1000.0)
                return
            self.send_file(f, start, length)
        if extra:
            self.wfile.write(extra)
        if is_self_package(path) and start + length >= size:
            self.server.offer_self_update_once()

    def send_file(self, f, start, length):
        """Streams a span of the file without holding it in memory, so that
        large packages serve as fast as the disk and the socket allow."""
        self.wfile.flush()
        if length > 0:
            self.connection.sendfile(f, offset=start, count=length)

    def close_now(self):
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def not_modified(self, etag, mtime):
        if_none_match = self.headers.get("If-None-Match")
        if if_none_match is not None:
            tags = [t.strip() for t in if_none_match.split(",")]
            return etag in tags or "*" in tags
        since = self.headers.get("If-Modified-Since")
        if since:
            try:
                when = email.utils.parsedate_to_datetime(since)
            except (TypeError, ValueError):
                return False
            if when is None:
                return False
            return mtime <= int(when.timestamp())
        return False

    def range_applies(self, etag, last_modified):
        if_range = self.headers.get("If-Range")
        return if_range is None or if_range.strip() in (etag, last_modified)


def parse_range(header, size):
    """(start, end) of a single byte range, "unsatisfiable", or None to send
    the whole body (malformed or several ranges)."""
    if not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[len("bytes="):].strip().partition("-")
    try:
        if first == "":
            length = int(last)
            if length <= 0:
                return "unsatisfiable"
            return (max(0, size - length), size - 1) if size else "unsatisfiable"
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size:
        return "unsatisfiable"
    if start < 0 or end < start:
        return None
    return start, min(end, size - 1)


def content_type(path):
    if path.endswith(".json"):
        return "application/json"
    if path.endswith(".tar.gz"):
        return "application/gzip"
    if path.endswith(".zip"):
        return "application/zip"
    return "application/octet-stream"


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def offer_self_update_once(self):
        """Puts the public feed without the program's own builds in place,
        where the site has one (build_demo_site)."""
        feed = os.path.join(self.root, *PUBLIC_FEED.strip("/").split("/"))
        try:
            os.replace(feed + AFTER_SELF_UPDATE, feed)
        except FileNotFoundError:
            pass

    def etag_of(self, full, stat):
        """The file's content tag, computed once per file version (path, size,
        modification time), in chunks, so that a large package is hashed once
        and never read whole into memory."""
        key = (full, stat.st_size, stat.st_mtime_ns)
        with self.etag_lock:
            cached = self.etags.get(key)
        if cached:
            return cached
        digest = hashlib.sha256()
        with open(full, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        etag = '"%s"' % digest.hexdigest()[:32]
        with self.etag_lock:
            self.etags[key] = etag
        return etag


def watch_parent(parent):
    """Ends the server when the process that started it is gone, so a crashed
    test leaves nothing behind."""
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def serve(args):
    root = os.path.realpath(args.root)
    server = Server(("127.0.0.1", args.port), Handler)
    server.root = root
    server.faults = Faults(args.faults)
    server.account = AccountService()
    server.statistics = StatisticsService()
    server.etags = {}
    server.etag_lock = threading.Lock()
    server.request_log = args.request_log
    server.log_lock = threading.Lock()
    server.verbose = args.verbose
    if args.demo_keys:
        # The feeds name the packages by the address the server really has.
        build_demo_site(args.demo_keys, root, "http://127.0.0.1:%d" % server.server_address[1], self_builds(args))
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    print("LISTENING %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


def self_builds(args):
    return [number for number in args.self_builds.split(",") if number]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    keys = commands.add_parser("keys")
    keys.add_argument("dir")
    keys.add_argument("--bits", type=int, default=4096)

    sign = commands.add_parser("sign")
    sign.add_argument("--keys", required=True)
    sign.add_argument("--digest", default="sha512")
    sign.add_argument("input")
    sign.add_argument("output")

    demo = commands.add_parser("demo-feed")
    demo.add_argument("output")
    demo.add_argument("--base-url", required=True)
    demo.add_argument("--self-builds", default="", help="comma-separated builds of the program itself for the feed")

    builtin = commands.add_parser("build-builtin")
    builtin.add_argument("--keys", required=True)
    builtin.add_argument("--out-dir", required=True)
    builtin.add_argument("--base-url", required=True)

    srv = commands.add_parser("serve")
    srv.add_argument("--root", required=True)
    srv.add_argument("--port", type=int, default=0)
    srv.add_argument("--faults")
    srv.add_argument("--request-log")
    srv.add_argument("--demo-keys", help="lay out the signed demo site (feeds and packages) in the root first")
    srv.add_argument("--verbose", action="store_true")
    srv.add_argument("--self-builds", default="", help="comma-separated builds of the program itself for the demo public feed")

    chain = commands.add_parser("demo-chain")
    chain.add_argument("root")
    chain.add_argument("--base-url", required=True)
    chain.add_argument("--tool", required=True)
    chain.add_argument("--builds", required=True, help="comma-separated build numbers, oldest first")
    chain.add_argument("--ide-step", action="store_true", help="give the newest build the demo IDE's post-install step")

    site = commands.add_parser("demo-site")
    site.add_argument("root")
    site.add_argument("--keys", required=True)
    site.add_argument("--base-url", required=True)
    site.add_argument("--self-builds", default="", help="comma-separated builds of the program itself for the public feed")

    args = parser.parse_args()
    if args.command == "keys":
        print(make_keys(args.dir, args.bits))
    elif args.command == "sign":
        sign_feed(args.keys, args.input, args.output, args.digest)
    elif args.command == "demo-feed":
        write_atomically(args.output, json.dumps(demo_feed(args.base_url, self_builds(args)), indent=1).encode("utf-8"))
    elif args.command == "build-builtin":
        build_builtin(args.keys, args.out_dir, args.base_url)
    elif args.command == "demo-chain":
        demo_chain(args.root, args.base_url, args.tool, args.builds.split(","), args.ide_step)
    elif args.command == "demo-site":
        build_demo_site(args.keys, args.root, args.base_url, self_builds(args))
    elif args.command == "serve":
        serve(args)


if __name__ == "__main__":
    main()
