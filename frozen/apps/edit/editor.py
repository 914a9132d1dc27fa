"""The launcher's text editor: an editor window on an empty buffer."""
import edit

edit.edit()
