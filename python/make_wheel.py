#!/usr/bin/python3
"""Writes the wheel of the quorlen1 package from its layout in the build tree.

    make_wheel.py PACKAGE_DIR DIST_INFO_DIR LICENSE FONT_LICENSE OUT_DIR

The wheel is for the Python that runs this (its version and platform): the
extension inside was built for it. File times come from SOURCE_DATE_EPOCH when
set, so that the same tree gives the same wheel."""
import base64
import hashlib
import os
import stat
import sys
import sysconfig
import time
import zipfile


def tag():
    py = "cp%d%d" % sys.version_info[:2]
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (py, py, platform)


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def main(package, dist_info, licence, font_licence, out):
    # The notices of the code compiled into the module, kept beside this script.
    third_party = os.path.join(os.path.dirname(os.path.abspath(__file__)), "THIRD-PARTY-python.txt")
    version = os.path.basename(dist_info.rstrip("/"))[len("quorlen1-"):-len(".dist-info")]
    wheel_tag = tag()
    files = []
    for name in sorted(os.listdir(package)):
        path = os.path.join(package, name)
        if name == "__pycache__" or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            files.append(("quorlen1/" + name, f.read()))
    info = "quorlen1-%s.dist-info/" % version
    for name in sorted(os.listdir(dist_info)):
        with open(os.path.join(dist_info, name), "rb") as f:
            files.append((info + name, f.read()))
    # Metadata 2.1: the licence files at the top of the .dist-info.
    for path, name in ((licence, "LICENSE"), (font_licence, "LICENSE-DejaVu.txt"),
                       (third_party, "THIRD-PARTY.txt")):
        with open(path, "rb") as f:
            files.append((info + name, f.read()))
    files.append((info + "WHEEL", ("Wheel-Version: 1.0\nGenerator: quorlen1 make_wheel.py\n"
                                   "Root-Is-Purelib: false\nTag: %s\n" % wheel_tag).encode()))
    record = "".join(record_line(n, d) + "\n" for n, d in files) + info + "RECORD,,\n"
    files.append((info + "RECORD", record.encode()))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    os.makedirs(out, exist_ok=True)
    target = os.path.join(out, "quorlen1-%s-%s.whl" % (version, wheel_tag))
    with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            entry = zipfile.ZipInfo(name, stamp)
            # A regular file's type bits with its mode, as unzip and pip read them.
            entry.external_attr = (stat.S_IFREG | (0o755 if name.endswith(".so") else 0o644)) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    os.replace(target + ".part", target)
    print(target)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
