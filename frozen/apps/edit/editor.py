"""The launcher's text editor: an editor window on an empty buffer, or on
the files named on the command line when run on its own."""
import sys

import edit
import ui

edit.edit(*(sys.argv[1:] if __name__ == '__main__' else ()))

if __name__ == '__main__':
    ui.run_standalone()
