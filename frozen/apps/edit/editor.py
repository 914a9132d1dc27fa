"""The launcher's text editor: an editor window on an empty buffer."""
import edit
import ui

edit.edit()

if __name__ == '__main__':
    ui.run_standalone()
