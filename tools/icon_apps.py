"""Run icon_atlas on the launcher's apps: every app of its folders (those
of uichrome.FOLDERS and of absent.FOLDER_APPS), the files and the settings.

usage: icon_apps.py ICON_ATLAS OUT.py THEME UICHROME.py ABSENT.py

The folders are read from the two modules' source as literal tables, so any
formatting of the Python reads the same; a table that is missing or not a
literal stops the build with its name.
"""
import ast
import subprocess
import sys


def literal(path, name):
    with open(path, encoding='utf-8') as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == name for t in node.targets):
            try:
                return ast.literal_eval(node.value)
            except ValueError:
                break
    sys.exit('icon_apps: %s: no literal table %s' % (path, name))


def main():
    atlas, out, theme, chrome, absent = sys.argv[1:6]
    apps = ['files', 'settings']
    for title, names in literal(chrome, 'FOLDERS') + literal(absent, 'FOLDER_APPS'):
        apps += ['%s:%s' % (title, n) for n in names]
    sys.exit(subprocess.call([atlas, out, theme] + apps))


if __name__ == '__main__':
    main()
