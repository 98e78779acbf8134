#!/usr/bin/env python3
"""zip_plugins.py PLUGINS OUTPUT: packs every DLL under PLUGINS (sub-folders kept: Quillet's two
variants share one file name) into OUTPUT. Entries carry a fixed time and no extra fields, so the
same DLLs always give the same zip, whatever the files' access times."""
import os
import sys
import zipfile


def main(plugins, output):
    dlls = sorted(
        os.path.relpath(os.path.join(folder, name), plugins)
        for folder, _, names in os.walk(plugins)
        for name in names
        if name.lower().endswith(".dll")
    )
    if not dlls:
        sys.exit(f"no DLLs under {plugins}")
    partial = output + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for dll in dlls:
            entry = zipfile.ZipInfo(dll.replace(os.sep, "/"), date_time=(2000, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(plugins, dll), "rb") as f:
                archive.writestr(entry, f.read())
    os.replace(partial, output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
