"""A generated file is written only when its bytes change, so the build
does not redo what depends on it; it is written beside and renamed, so a
build stopped midway leaves the old file or the new one."""
import os


def write_if_changed(path, data):
    if isinstance(data, str):
        data = data.encode('utf-8')
    try:
        with open(path, 'rb') as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path + '.tmp', 'wb') as f:
        f.write(data)
    os.replace(path + '.tmp', path)
