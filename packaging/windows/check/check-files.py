#!/usr/bin/python3
"""Checks the Windows resource files and a linked executable with icoutils, without Windows.

    check-files.py SOURCE-ROOT LINKED-EXE WORK-DIR

- the icon file holds the ten images (16, 32, 48 at 4, 8, 32 bits; 128 at 32 bits)
  and its 128-pixel image is the application icon of images/icon.png;
- the executable holds the icon group IDI_ICON1 with the same images, the
  manifest as committed and a version resource;
- the manifest says what Windows needs to know about the program.
"""

import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from PIL import Image, ImageChops

EXPECTED_ICONS = sorted([(16, 4), (16, 8), (16, 32), (32, 4), (32, 8), (32, 32),
                         (48, 4), (48, 8), (48, 32), (128, 32)])

failures = 0


def check(ok, what):
    global failures
    print("%s %s" % ("ok  " if ok else "FAIL", what))
    if not ok:
        failures += 1


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def icon_list(path):
    """(width, bits) of every image of an .ico, as icotool reads them; a non-square image shows as (0, 0)."""
    images = []
    for line in run("icotool", "-l", path).splitlines():
        width = int(re.search(r"--width=(\d+)", line).group(1))
        height = int(re.search(r"--height=(\d+)", line).group(1))
        bits = int(re.search(r"--bit-depth=(\d+)", line).group(1))
        images.append((width, bits) if width == height else (0, 0))
    return sorted(images)


def check_icon_file(root, work):
    ico = os.path.join(root, "packaging/windows/norvane-desk.ico")
    check(icon_list(ico) == EXPECTED_ICONS,
          "norvane-desk.ico holds 16, 32, 48 px at 4, 8, 32 bits and 128 px at 32 bits")
    extracted = os.path.join(work, "icon-128.png")
    run("icotool", "-x", "--width=128", "--bit-depth=32", "-o", extracted, ico)
    from_ico = Image.open(extracted).convert("RGBA")
    artwork = Image.open(os.path.join(root, "images/icon.png")).convert("RGBA")
    # Fully transparent pixels may carry any colour; compare premultiplied.
    same = from_ico.size == artwork.size and ImageChops.difference(
        Image.alpha_composite(Image.new("RGBA", artwork.size, (0, 0, 0, 255)), from_ico),
        Image.alpha_composite(Image.new("RGBA", artwork.size, (0, 0, 0, 255)), artwork)).getbbox() is None
    check(same, "the 128-pixel image of norvane-desk.ico is images/icon.png "
                "(run packaging/windows/make-icon.sh after changing the artwork)")


def check_executable(root, exe, work):
    listing = run("wrestool", "-l", exe)
    icons = len(re.findall(r"--type=3 ", listing))
    check("--type=14 --name='IDI_ICON1'" in listing, "executable has the icon group named IDI_ICON1")
    check(icons == 10, "executable has 10 icon images (has %d)" % icons)
    check(re.search(r"--type=16 --name=1 ", listing) is not None, "executable has a version resource")
    check(re.search(r"--type=24 --name=1 ", listing) is not None, "executable has the manifest as resource 1")

    group = os.path.join(work, "group.ico")
    run("wrestool", "-x", "--type=14", "--name=IDI_ICON1", "-o", group, exe)
    check(icon_list(group) == EXPECTED_ICONS, "IDI_ICON1 read back from the executable holds the ten images")

    manifest = os.path.join(work, "manifest.xml")
    run("wrestool", "-x", "--type=24", "--name=1", "--raw", "-o", manifest, exe)
    with open(manifest, "rb") as linked, \
            open(os.path.join(root, "packaging/windows/norvane-desk.exe.manifest"), "rb") as committed:
        check(linked.read() == committed.read(), "the linked manifest is the committed one")


def check_manifest(root):
    asm1 = "{urn:schemas-microsoft-com:asm.v1}"
    asm3 = "{urn:schemas-microsoft-com:asm.v3}"
    tree = ElementTree.parse(os.path.join(root, "packaging/windows/norvane-desk.exe.manifest"))
    assembly = tree.getroot()
    check(assembly.tag == asm1 + "assembly" and assembly.get("manifestVersion") == "1.0",
          "manifest is an assembly manifest 1.0")
    identity = assembly.find(asm1 + "assemblyIdentity")
    check(identity is not None and identity.get("name") == "norvane-desk"
          and identity.get("version") == "1.1.0.0" and identity.get("processorArchitecture") == "X86"
          and identity.get("type") == "win32",
          "assembly identity norvane-desk 1.1.0.0 X86")
    description = assembly.find(asm1 + "description")
    check(description is not None and description.text == "Norvane - Orvelle",
          "description \"Norvane - Orvelle\"")
    level = assembly.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                          % (asm3, asm3, asm3, asm3))
    check(level is not None and level.get("level") == "asInvoker" and level.get("uiAccess") == "false",
          "requested execution level asInvoker without UI access")
    dependencies = [d for d in assembly.findall("%sdependency/%sdependentAssembly/%sassemblyIdentity"
                                                % (asm1, asm1, asm1))]
    controls = [d for d in dependencies if d.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1 and controls[0].get("version") == "6.0.0.0"
          and controls[0].get("publicKeyToken") == "6595b64144ccf1df"
          and controls[0].get("processorArchitecture") in ("X86", "*"),
          "depends on Microsoft.Windows.Common-Controls 6.0.0.0")


def main():
    root, exe, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    check_icon_file(root, work)
    check_executable(root, exe, work)
    check_manifest(root)
    print("file check: %d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
